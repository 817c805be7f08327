/*
 * Builds the host's log on spdlog: each line is written to the console and to one private file in
 * the application's log folder. Each line is stamped in UTC and names its target and level. The
 * file never grows past its bound: when the next line would pass it, the file is deleted and
 * started afresh, so only one file is kept. The info, warn, error and record calls go through
 * whatever default logger is installed, and the log service installs this one during its setup.
 */
#include "services/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iterator>

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "config/app_config.hpp"
#include "services/safe_files.hpp"
#include "services/service.hpp"

namespace meridot::log {
namespace {

constexpr std::string_view kTarget = "meridot::log";

// Levels below info fall to TRACE, and critical shares ERROR with err.
std::string_view level_name(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::critical:
    case spdlog::level::err: return "ERROR";
    case spdlog::level::warn: return "WARN";
    case spdlog::level::info: return "INFO";
    case spdlog::level::debug: return "DEBUG";
    default: return "TRACE";
  }
}

std::string system_error() { return std::strerror(errno); }

// The default logger is cloned under the target's name so that the formatter prints the target in
// the logger-name field. The level check comes first so that a dropped line costs no clone.
void write(spdlog::level::level_enum level, std::string_view target, std::string_view message) {
  auto logger = spdlog::default_logger();
  if (!logger || !logger->should_log(level)) return;
  logger->clone(std::string(target))->log(level, spdlog::string_view_t(message.data(), message.size()));
}

}  // namespace

// A set clock_ overrides the message's own time, so tests get fixed stamps. Example: a warn from
// "meridot::http" at 14:05:09 UTC on the 3rd of March 2024 becomes
// "[2024-03-03][14:05:09][meridot::http][WARN] text".
void LineFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
  auto at = clock_ ? clock_() : msg.time;
  std::time_t secs = std::chrono::floor<std::chrono::seconds>(at).time_since_epoch().count();
  std::tm tm{};
  gmtime_r(&secs, &tm);
  fmt::format_to(std::back_inserter(dest), "[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}\n", tm.tm_year + 1900,
                 tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                 std::string_view(msg.logger_name.data(), msg.logger_name.size()), level_name(msg.level),
                 std::string_view(msg.payload.data(), msg.payload.size()));
}

std::unique_ptr<spdlog::formatter> LineFormatter::clone() const { return std::make_unique<LineFormatter>(clock_); }

KeepOneFileSink::KeepOneFileSink(std::string path, std::size_t max_bytes, std::FILE* errors)
    : path_(std::move(path)), max_bytes_(max_bytes), errors_(errors) {
  set_formatter_(std::make_unique<LineFormatter>());
}

KeepOneFileSink::~KeepOneFileSink() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::shared_ptr<KeepOneFileSink>> KeepOneFileSink::open(std::string path, std::size_t max_bytes,
                                                               std::FILE* errors) {
  std::shared_ptr<KeepOneFileSink> sink(new KeepOneFileSink(std::move(path), max_bytes, errors));
  // A file already at or past its bound when opened is replaced at once instead of being appended
  // to.
  if (auto r = sink->open_file(); !r) return fail("cannot open the log file " + sink->path_ + ": " + r.error());
  if (sink->size_ >= max_bytes) {
    if (auto r = sink->rotate(); !r) return fail("cannot replace the full log file " + sink->path_ + ": " + r.error());
  }
  return sink;
}

Result<void> KeepOneFileSink::open_file() {
  // O_APPEND keeps each write at the end even if the offset moves, and 0600 applies only when the
  // file is created.
  int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail(system_error());
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    auto e = system_error();
    ::close(fd);
    return fail(e);
  }
  // Clears the group and other bits of an existing file, keeping the owner's bits and the special
  // bits.
  if (st.st_mode & 077) ::fchmod(fd, st.st_mode & 07700);  // left open by an earlier version
  fd_ = fd;
  // size_ starts from what the file already holds, so the bound counts earlier runs' lines too.
  size_ = static_cast<std::size_t>(st.st_size);
  return {};
}

Result<void> KeepOneFileSink::rotate() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // A file already gone counts as removed. After a failed rotate fd_ stays -1, and the next record
  // tries to open the file again.
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) return fail(system_error());
  return open_file();
}

// Partial writes are resumed from the unwritten rest. On failure the rest stays in pending_ and
// goes out ahead of the next record's line.
Result<void> KeepOneFileSink::write_pending() {
  while (!pending_.empty()) {
    ssize_t n = ::write(fd_, pending_.data(), pending_.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_error());
    }
    size_ += static_cast<std::size_t>(n);
    pending_.erase(0, static_cast<std::size_t>(n));
  }
  return {};
}

void KeepOneFileSink::report(const std::string& record, const std::string& failure) {
  std::fprintf(errors_, "Error performing logging. Record: %s; failure: %s\n", record.c_str(), failure.c_str());
  std::fflush(errors_);
}

void KeepOneFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t line;
  formatter_->format(msg, line);
  pending_.append(line.data(), line.size());
  // The record shown in a failure report drops the line's trailing newline.
  std::string record(line.data(), line.size() > 0 ? line.size() - 1 : 0);

  if (fd_ < 0) {
    if (auto r = open_file(); !r) return report(record, "cannot open " + path_ + ": " + r.error());
  }
  // Checking size_ > 0 lets a single line longer than the bound still go into an empty file.
  // Example: with a bound of 1000, 990 bytes written and a 20-byte line, 1010 > 1000, so the file
  // restarts and then holds only those 20 bytes.
  if (size_ > 0 && size_ + pending_.size() > max_bytes_) {
    if (auto r = rotate(); !r) return report(record, "cannot start " + path_ + " afresh: " + r.error());
  }
  if (auto r = write_pending(); !r) report(record, "cannot write to " + path_ + ": " + r.error());
}

Result<std::shared_ptr<spdlog::logger>> open_host_logger(const LoggerSetup& setup) {
  if (setup.folder.empty()) return fail("cannot determine the log folder");
  if (auto r = files::create_private_folders(setup.folder); !r)
    return fail("cannot create the log folder " + setup.folder + ": " + r.error());
  // The log folder and the application's folder that holds it.
  files::make_private(setup.folder);
  // std::filesystem::path::parent_path of the folder is the application's folder.
  files::make_private(std::filesystem::path(setup.folder).parent_path());

  auto file = KeepOneFileSink::open(setup.folder + "/" + std::string(kFileName), kMaxFileBytes, setup.errors);
  if (!file) return std::move(file).take_error();
  spdlog::sink_ptr console = setup.console ? setup.console : std::make_shared<spdlog::sinks::stdout_sink_mt>();

  auto logger = std::make_shared<spdlog::logger>("meridot", spdlog::sinks_init_list{console, *file});
  // The logger's formatter replaces every sink's formatter, including the file sink's clockless
  // default, so both outputs carry the same stamps.
  logger->set_formatter(std::make_unique<LineFormatter>(setup.clock));
  // Debug and trace lines are dropped.
  logger->set_level(spdlog::level::info);
  return logger;
}

void info(std::string_view target, std::string_view message) { write(spdlog::level::info, target, message); }
void warn(std::string_view target, std::string_view message) { write(spdlog::level::warn, target, message); }
void error(std::string_view target, std::string_view message) { write(spdlog::level::err, target, message); }

void record(LogLevel level, std::string_view target, std::string_view message) {
  switch (level) {
    case LogLevel::Info: return info(target, message);
    case LogLevel::Warn: return warn(target, message);
    case LogLevel::Error: return error(target, message);
  }
}

}  // namespace meridot::log

namespace meridot {
namespace {

class LogService final : public Service {
 public:
  const char* name() const override { return "log"; }

  Result<void> setup(ServiceEnv& env) override {
    auto logger = log::open_host_logger({env.folders.app_log, {}, {}, stderr});
    if (!logger) return std::move(logger).take_error();
    // Lines logged before this call go to whatever default logger spdlog held before.
    spdlog::set_default_logger(*logger);
    log::info(log::kTarget, std::string(kProductName) + " " + std::string(kVersion) + " starting");
    return {};
  }

  // The log has no command the document may call.
  void register_commands(Dispatcher&) override {}
};

}  // namespace

std::unique_ptr<Service> make_log_service() { return std::make_unique<LogService>(); }

}  // namespace meridot
