// The host's log: the line layout in UTC, the levels, keep-one rotation at 40000 bytes, write
// failures that keep the text for the next record, and the service's set-up.

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <sstream>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "services/log.hpp"
#include "services/service.hpp"
#include "service_harness.hpp"

using namespace meridot;
using namespace meridot::testing;

namespace {

// 2024-12-31 22:30:05 UTC: already 2025-01-01 in Moscow.
std::chrono::system_clock::time_point new_years_eve() {
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 11 give December 2024; timegm reads the
  // fields as UTC whatever TZ says.
  std::tm tm{};
  tm.tm_year = 124, tm.tm_mon = 11, tm.tm_mday = 31, tm.tm_hour = 22, tm.tm_min = 30, tm.tm_sec = 5;
  // The extra 999 ms stay within second 05, and the expected lines carry no fraction of a second.
  return std::chrono::system_clock::from_time_t(timegm(&tm)) + std::chrono::milliseconds(999);
}

// The prefix is 32 bytes: 12 for the date, 10 for the time, 3 for the target, 6 for the level and
// 1 for the space.
const std::string kPrefix = "[2024-12-31][22:30:05][t][INFO] ";

// A line of exactly n bytes with its line feed under target "t" at level Info.
std::string message_for_line(std::size_t n) { return std::string(n - kPrefix.size() - 1, 'm'); }
// n must be at least 33, the prefix and the line feed. line_of(60) is the 32-byte prefix, 27 'm'
// bytes and '\n'.
std::string line_of(std::size_t n) { return kPrefix + message_for_line(n) + "\n"; }

class Log : public ::testing::Test {
 protected:
  // The logger writes into folder, reads its time from a clock fixed at new_years_eve, copies each
  // line into console and reports write failures to errors.
  std::shared_ptr<spdlog::logger> open(std::FILE* errors = stderr) {
    auto lg = log::open_host_logger({folder.string(), [] { return new_years_eve(); },
                                     std::make_shared<spdlog::sinks::ostream_sink_mt>(console), errors});
    // A failed open records a test failure and returns nullptr.
    EXPECT_TRUE(lg.ok()) << lg.error();
    return lg.ok() ? *lg : nullptr;
  }

  std::string file_text() { return read_file(file); }
  // Earlier content of the given size, ending in a line feed.
  static std::string filler(std::size_t bytes) { return bytes ? std::string(bytes - 1, 'x') + "\n" : ""; }

  TempDir tmp;
  fs::path folder = tmp / "local" / "logs";
  fs::path file = folder / "Meridot.log";
  std::ostringstream console;
};

}  // namespace

// TZ is set three hours ahead of UTC, so a local-time layout would show 2025-01-01 and fail the
// comparison.
TEST_F(Log, LinesCarryTheUtcDateAndTimeTargetAndLevel) {
  ::setenv("TZ", "MSK-3", 1);
  ::tzset();
  auto lg = open();
  lg->info("started");
  lg->clone("meridot::store")->warn("save of settings.json failed: No space left on device");
  // The embedded line feed is written as it is, with no escaping.
  lg->clone("meridot::fs")->error("first\nsecond");
  // critical is shown with the ERROR level name.
  lg->critical("fatal");
  // debug and trace are below the threshold and reach neither the file nor the console.
  lg->debug("dropped");
  lg->trace("dropped");
  const std::string expected =
      "[2024-12-31][22:30:05][meridot][INFO] started\n"
      "[2024-12-31][22:30:05][meridot::store][WARN] save of settings.json failed: No space left on device\n"
      "[2024-12-31][22:30:05][meridot::fs][ERROR] first\nsecond\n"
      "[2024-12-31][22:30:05][meridot][ERROR] fatal\n";
  EXPECT_EQ(file_text(), expected);
  EXPECT_EQ(console.str(), expected);
  ::unsetenv("TZ");
  ::tzset();
}

TEST_F(Log, RotationKeepsOneFileOfAtMost40000Bytes) {
  const std::size_t n = 60;
  const std::string line = line_of(n), long_line = line_of(40100);
  struct Case {
    const char* name;
    std::size_t initial;  // bytes already in the file
    std::size_t first;    // bytes of the first record's line; the second has n
    std::string after_first, after_second;
  };
  // Case 2 starts at 39950 bytes, and 60 more would make 40010, so a new file begins. Case 3
  // reaches exactly 40000 and appends, then the second line starts a new file. An over-long line
  // fills an empty file, and the next record rotates.
  const Case cases[] = {
      {"a full file is replaced at start-up", 40000, n, line, line + line},
      {"a record that would pass the limit starts a new file", 40000 - n + 10, n, line, line + line},
      {"a record that reaches the limit exactly is appended", 40000 - n, n, filler(40000 - n) + line, line},
      {"an over-long line goes into an empty file whole", 0, 40100, long_line, line},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case rewrites the file, so no case depends on the one before.
    write_file(file, filler(c.initial));
    auto lg = open()->clone("t");
    lg->info(message_for_line(c.first));
    EXPECT_EQ(file_text(), c.after_first);
    lg->info(message_for_line(n));
    EXPECT_EQ(file_text(), c.after_second);
    // The logger is dropped before the file is removed, so the next case opens afresh.
    lg.reset();
    fs::remove(file);
  }
}

// A file already at 40000 bytes counts as full and is emptied at open, even when nothing is
// logged.
TEST_F(Log, AFullFileIsDeletedAtStartUpBeforeAnyRecord) {
  write_file(file, filler(40000));
  auto lg = open();
  EXPECT_EQ(fs::file_size(file), 0u);
}

TEST_F(Log, AFailedWriteIsReportedAndItsTextWrittenWithTheNextRecord) {
  const std::size_t n_bytes = 60;
  write_file(file, filler(100));
  char* reported_text = nullptr;
  std::size_t reported_size = 0;
  std::FILE* errors = ::open_memstream(&reported_text, &reported_size);  // in memory, beyond the size limit
  ASSERT_NE(errors, nullptr);
  auto lg = open(errors)->clone("t");
  {
    // The 100-byte file plus this 60-byte line would reach 160 bytes, past the 120 given to full,
    // and the test expects this write to fail with EFBIG.
    FileSizeLimit full(120);
    lg->info(message_for_line(n_bytes));
  }
  // With the limit lifted, the held text is written before this record, so the file holds the
  // filler and then two lines.
  lg->info(message_for_line(n_bytes));
  EXPECT_EQ(file_text(), std::string(99, 'x') + "\n" + line_of(n_bytes) + line_of(n_bytes));

  lg.reset();
  std::fclose(errors);
  std::string reported(reported_text, reported_size);
  std::free(reported_text);
  // The report must begin with this text, contain the EFBIG message and carry the failed record's
  // target and level.
  EXPECT_EQ(reported.rfind("Error performing logging.", 0), 0u) << reported;
  EXPECT_NE(reported.find(std::strerror(EFBIG)), std::string::npos) << reported;
  EXPECT_NE(reported.find("[t][INFO]"), std::string::npos) << reported;
}

TEST_F(Log, ServiceSetUpCreatesTheFolderAndBecomesTheProcessLogger) {
  // setup replaces the process-wide default logger, so the previous one is restored afterwards for
  // the other tests.
  auto previous = spdlog::default_logger();
  Folders folders = folders_under(tmp.path());
  WorkerPool pool(1);
  ResourceTable resources;
  PickedPaths picked;
  ServiceEnv env{folders, resources, picked, pool, "meridot://localhost", "Meridot/0.1.2"};
  auto service = make_log_service();
  ASSERT_TRUE(service->setup(env).ok());
  log::warn("meridot::store", "automatic save failed");
  spdlog::debug("dropped");
  spdlog::set_default_logger(previous);

  std::string text = read_file(fs::path(folders.app_log) / "Meridot.log");
  // The start-up record, under target meridot::log, reads "Meridot 0.1.2" where the env holds
  // "Meridot/0.1.2".
  EXPECT_NE(text.find("][meridot::log][INFO] Meridot 0.1.2 starting\n"), std::string::npos) << text;
  EXPECT_NE(text.find("][meridot::store][WARN] automatic save failed\n"), std::string::npos) << text;
  // The threshold applies through the default logger too, so spdlog::debug writes nothing.
  EXPECT_EQ(text.find("dropped"), std::string::npos);
}

TEST_F(Log, ServiceSetUpFailsWithOneLineWhenTheFolderCannotBeMade) {
  // A regular file at tmp/home blocks creating any folder beneath that path, and the test expects
  // app_log to be among them.
  write_file(tmp / "home", "a file where the home folder should be");
  Folders folders = folders_under(tmp.path());
  WorkerPool pool(1);
  ResourceTable resources;
  PickedPaths picked;
  ServiceEnv env{folders, resources, picked, pool, "meridot://localhost", "Meridot/0.1.2"};
  auto r = make_log_service()->setup(env);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find(folders.app_log), std::string::npos) << r.error();
  // The failure must fit on one line.
  EXPECT_EQ(r.error().find('\n'), std::string::npos);
}

TEST_F(Log, TheFolderAndTheFileArePrivate) {
  const auto rw = fs::perms::owner_read | fs::perms::owner_write;
  // The mode rwxr-xr-x, which the later cases give to the folders.
  const auto open_folder = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec;
  struct Case {
    const char* name;
    std::function<void()> before;
  };
  const Case cases[] = {
      {"made afresh", [] {}},
      {"left open by an earlier version",
       [&] {
         write_file(file, filler(100));
         fs::permissions(file, rw | fs::perms::group_read | fs::perms::others_read);
         fs::permissions(folder, open_folder);
         fs::permissions(folder.parent_path(), open_folder);
       }},
      {"a full file started afresh",
       [&] {
         // A full file is replaced at start-up, so the replacement's mode must not carry over the
         // others-read bit.
         write_file(file, filler(40000));
         fs::permissions(file, rw | fs::perms::others_read);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the whole local tree, so each case creates its folders again.
    fs::remove_all(tmp / "local");
    c.before();
    auto lg = open();
    ASSERT_TRUE(lg);
    // Two 30000-byte lines pass 40000 bytes, so the second one starts a new file and that file's
    // mode is checked too.
    lg->info(message_for_line(30000));
    lg->info(message_for_line(30000));  // rotates
    // Both folders end owner-only and the file owner read-write, whatever modes they had before.
    EXPECT_EQ(mode_of(folder), fs::perms::owner_all);
    EXPECT_EQ(mode_of(folder.parent_path()), fs::perms::owner_all);
    EXPECT_EQ(mode_of(file), rw);
  }
}
