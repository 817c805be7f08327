// The file service: the `path` header, the scope test with picked paths, replacing files, and the
// failure texts.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>

#include "core/scope.hpp"
#include "services/fs.hpp"
#include "service_harness.hpp"

using namespace meridot;
using namespace meridot::testing;

namespace {

// What the document's encodeURIComponent makes of a path.
std::string encode_component(const std::string& s) {
  // Alphanumerics and these marks pass through, and every other byte becomes %XX in upper case.
  // Each byte of a multi-byte UTF-8 character is escaped on its own, so "/a b" becomes "%2Fa%20b".
  // isalnum is called on an unsigned char, so only ASCII letters and digits count in the default C
  // locale.
  static const std::string keep = "-_.!~*'()";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || keep.find(static_cast<char>(c)) != std::string::npos) {
      out += static_cast<char>(c);
    } else {
      // Four bytes hold the percent sign, two hex digits and the terminator.
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// Each test gets its own temporary folder with the app's folders below it, an empty set of picked
// paths and a bridge. SetUp registers the file commands on the bridge's dispatcher before any call
// is made.
class FileService : public ::testing::Test {
 protected:
  void SetUp() override {
    commands.register_on(bridge.dispatcher());
    fs::create_directories(folders.document);
    fs::create_directories(tmp / "outside");
  }

  // Sends the content as raw bytes with a percent-encoded path header and an empty options header,
  // as the document sends a write.
  Reply write(const std::string& key, const std::string& path, const std::string& content) {
    return bridge.call_raw(key, bytes_of(content), {{"path", encode_component(path)}, {"options", "{}"}});
  }

  // Members are built in the order they are declared. folders needs tmp to exist, and commands
  // holds folders and picked, so this order must be kept.
  TempDir tmp;
  Folders folders = folders_under(tmp.path());
  PickedPaths picked;
  TestBridge bridge;
  files::FileCommands commands{folders, picked};
};

}  // namespace

// The header is percent-decoded first, and a file URL is then reduced to its local path, whatever
// the case of the scheme and with or without localhost. The file URL's own escapes are decoded a
// second time, so "%D0%9E" inside it becomes a Cyrillic letter.
TEST(FilePathHeader, DecodesToTheLocalPath) {
  struct Case {
    std::string header;
    std::string path;
  };
  const Case cases[] = {
      {encode_component("/home/u/Документы/Отчёт 50 04.pdf"), "/home/u/Документы/Отчёт 50 04.pdf"},
      {"/plain/path.csv", "/plain/path.csv"},
      {"%2Fa%20b%zz%2", "/a b%zz%2"},  // malformed escapes stay as they are
      {encode_component("file:///home/u/%D0%9E%D1%82%D1%87%D1%91%D1%82%201.pdf"), "/home/u/Отчёт 1.pdf"},
      {encode_component("file://localhost/tmp/a.csv"), "/tmp/a.csv"},
      {encode_component("FILE:/tmp/b.csv"), "/tmp/b.csv"},
  };
  for (const auto& c : cases) {
    auto p = files::header_path(c.header);
    ASSERT_TRUE(p.ok()) << c.header << ": " << p.error();
    EXPECT_EQ(*p, c.path) << c.header;
  }
  // a lone byte, an overlong form, a surrogate, and a file URL whose own escapes are cut short
  for (const std::string& bad : std::vector<std::string>{"/tmp/%FF.pdf", "/tmp/%C0%AF", "/tmp/%ED%A0%80",
                                                          encode_component("file:///tmp/%E2%82")}) {
    auto p = files::header_path(bad);
    ASSERT_FALSE(p.ok()) << bad;
    EXPECT_EQ(p.error(), "path is not a valid UTF-8");
  }
}

// A raw call's payload is taken as it is. A JSON call must carry an array of integers from 0 to
// 255, and anything else fails with one text.
TEST(FilePayload, RawBytesOrAListOfNumbers) {
  Invocation raw;
  raw.raw = true;
  raw.payload = {0, 1, 255};
  EXPECT_EQ(*files::payload_bytes(raw), (Bytes{0, 1, 255}));

  Invocation list;
  list.args = Json::array({37, 80, 68, 70});
  EXPECT_EQ(*files::payload_bytes(list), (Bytes{'%', 'P', 'D', 'F'}));

  for (Json bad : {Json::object(), Json::array({1, 256}), Json::array({-1}), Json::array({"a"}), Json::array({1.5})}) {
    Invocation inv;
    inv.args = bad;
    auto r = files::payload_bytes(inv);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), "unexpected invoke body");
  }
}

// The second, shorter write must replace the whole file: no tail of the longer first version may
// remain.
TEST_F(FileService, APickedPathOutsideTheFoldersIsWrittenAndReplaced) {
  const std::string path = (tmp / "outside" / "Отчёт по участку 50_04.pdf").string();
  allowPickedPath(picked, path);
  ASSERT_TRUE(write("fs.write_file", path, "%PDF-1.7 a long first version").ok());
  auto r = write("fs.write_file", path, "%PDF short");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(read_file(path), "%PDF short");
  EXPECT_TRUE(r->json.is_null());
}

// The byte order mark and the CRLF line ends must reach the disk unchanged.
TEST_F(FileService, TextWithAByteOrderMarkIsWrittenAsGiven) {
  const std::string path = (tmp / "outside" / "пакет 2024.csv").string();
  allowPickedPath(picked, path);
  const std::string text = "\xEF\xBB\xBF" "Кадастровый номер;Балл\r\n50:04:0080501:6165;87,5\r\n";
  ASSERT_TRUE(write("fs.write_text_file", path, text).ok());
  std::string got = read_file(path);
  EXPECT_EQ(got, text);
  EXPECT_EQ(got.substr(0, 3), "\xEF\xBB\xBF");
}

// No path here is picked, so only the folders' scopes decide. A refused write must also leave no
// file behind.
TEST_F(FileService, TheCallsScopesDecideWithoutADialog) {
  fs::create_directories(fs::path(folders.document) / "Отчёты");
  fs::create_directories(fs::path(folders.app_data));
  fs::create_directories(fs::path(folders.app_local_data) / "EBWebView");
  fs::create_directories(tmp / "HOME");
  struct Case {
    std::string path;
    bool admitted;
  };
  const Case cases[] = {
      {folders.document + "/Отчёты/участок 1.pdf", true},       // the user folders' command scope
      {folders.app_data + "/export.csv", true},                  // the service's global scope
      {folders.app_local_data + "/EBWebView/Cookies", false},    // denied although $HOME/** covers it
      {(tmp / "outside" / "x.pdf").string(), false},
      {(tmp / "HOME" / "x.pdf").string(), false},                // beside the home folder, not in it
  };
  for (const auto& c : cases) {
    auto r = write("fs.write_file", c.path, "%PDF");
    if (c.admitted) {
      ASSERT_TRUE(r.ok()) << c.path << ": " << r.error();
      EXPECT_EQ(read_file(c.path), "%PDF");
    } else {
      ASSERT_FALSE(r.ok()) << c.path;
      EXPECT_EQ(r.error(), "forbidden path: " + c.path);
      EXPECT_FALSE(fs::exists(c.path));
    }
  }
}

// Control characters in a path are shown escaped, as \n, \r and \t. Each failure therefore stays
// on one line, and a path that contains "forbidden path: /etc" cannot pass for a second message.
TEST_F(FileService, FailureTexts) {
  const std::string missing_folder = (tmp / "outside" / "нет" / "a.csv").string();
  allowPickedPath(picked, missing_folder);
  // /dev/full can be opened, but a write to it fails with ENOSPC, which gives the "cannot write"
  // case.
  allowPickedPath(picked, "/dev/full");
  const std::string kept = (tmp / "outside" / "kept.csv").string();
  write_file(kept, "old content");
  allowPickedPath(picked, kept);

  struct Case {
    const char* name;
    Call call;
    std::string error;
  };
  // Makes a raw write call from the main window with the given headers and the bytes "data".
  auto raw = [](std::map<std::string, std::string> headers) {
    return Call{"fs.write_file", Caller{"main", "main", true}, true, bytes_of("data"), std::move(headers)};
  };
  const std::string refused_lines = (tmp / "outside" / "a\nforbidden path: /etc\r.pdf").string();
  const std::string picked_lines = (tmp / "outside" / "нет\n" / "b\t.csv").string();
  allowPickedPath(picked, picked_lines);
  // The folder part of these paths has no control characters, so it appears in the expected texts
  // as it is.
  const std::string outside_escaped = (tmp / "outside").string();
  const Case cases[] = {
      {"no path header", raw({{"options", "{}"}}), "missing file path"},
      {"refused path with line breaks", raw({{"path", encode_component(refused_lines)}}),
       "forbidden path: " + outside_escaped + "/a\\nforbidden path: /etc\\r.pdf"},
      {"cannot open, path with control characters", raw({{"path", encode_component(picked_lines)}}),
       "failed to open file at path: " + outside_escaped + "/нет\\n/b\\t.csv with error: " + std::strerror(ENOENT)},
      {"not UTF-8", raw({{"path", "%2Ftmp%2F%FF.csv"}}), "path is not a valid UTF-8"},
      {"cannot open", raw({{"path", encode_component(missing_folder)}}),
       "failed to open file at path: " + missing_folder + " with error: " + std::strerror(ENOENT)},
      {"cannot write", raw({{"path", "%2Fdev%2Ffull"}}),
       std::string("failed to write bytes to file at path: /dev/full with error: ") + std::strerror(ENOSPC)},
      {"JSON arguments in place of bytes",
       Call{"fs.write_text_file", Caller{"main", "main", true}, false, bytes_of("{\"a\":1}"),
            {{"path", encode_component(kept)}}},
       "unexpected invoke body"},
  };
  // Each call goes straight to the dispatcher, so the headers reach the service exactly as each
  // case built them.
  for (const auto& c : cases) {
    Reply r = bridge.dispatch(c.call);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
  EXPECT_EQ(read_file(kept), "old content") << "a call without bytes leaves the file alone";
}

// The limit is held only inside the block. The reads and the folder listing after it run without
// it.
TEST_F(FileService, AWriteThatRunsOutOfSpaceLeavesTheEarlierFileWhole) {
  const fs::path folder = tmp / "outside";
  const std::string path = (folder / "пакет.csv").string();
  allowPickedPath(picked, path);
  write_file(path, "the earlier table");
  Reply r = Answer::none();
  {
    FileSizeLimit full(100);
    r = write("fs.write_text_file", path, std::string(4000, 'x'));
  }
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "failed to write bytes to file at path: " + path + " with error: " + std::strerror(EFBIG));
  // The earlier content is still whole and no temporary file is left, which the test counts on to
  // show the bytes never reach the named file directly.
  EXPECT_EQ(read_file(path), "the earlier table");
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"пакет.csv"}) << "no temporary file is left";
}

// A replaced file keeps its mode, and a link is written through to the file it names rather than
// replaced. A dangling link gets its target created with owner read and write and read for group
// and others.
TEST_F(FileService, AReplacedFileKeepsItsLinksAndMode) {
  const fs::path out = tmp / "outside";
  fs::create_directories(out / "real");
  const auto rw = fs::perms::owner_read | fs::perms::owner_write;
  const auto rw_r = rw | fs::perms::group_read;
  auto old_file = [](const fs::path& p, fs::perms mode) {
    write_file(p, "old");
    fs::permissions(p, mode);
  };
  struct Case {
    const char* name;
    fs::path called, lands;  // the path the call names, the file the bytes land in
    std::function<void()> make;
    fs::perms mode;  // of the written file
  };
  const Case cases[] = {
      {"a plain file keeps its mode", out / "plain.pdf", out / "plain.pdf", [&] { old_file(out / "plain.pdf", rw_r); },
       rw_r},
      {"an absolute link writes its target", out / "abs.pdf", out / "real" / "abs.pdf",
       [&] {
         old_file(out / "real" / "abs.pdf", rw);
         fs::create_symlink(out / "real" / "abs.pdf", out / "abs.pdf");
       },
       rw},
      {"a chain of relative links writes its end", out / "chain.pdf", out / "real" / "chain.pdf",
       [&] {
         old_file(out / "real" / "chain.pdf", rw_r);
         fs::create_symlink("chain.pdf", out / "real" / "middle.pdf");
         fs::create_symlink("real/middle.pdf", out / "chain.pdf");
       },
       rw_r},
      {"a dangling link gets its target made", out / "dangling.pdf", out / "real" / "new.pdf",
       [&] { fs::create_symlink("real/new.pdf", out / "dangling.pdf"); }, rw_r | fs::perms::others_read},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    // Whether the named path is a link is recorded before the write, so the check after it shows
    // the link was not turned into a regular file.
    bool link = fs::is_symlink(c.called);
    allowPickedPath(picked, c.called.string());
    auto r = write("fs.write_file", c.called.string(), "%PDF new");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(fs::is_symlink(c.called), link);
    EXPECT_EQ(read_file(c.lands), "%PDF new");
    EXPECT_EQ(mode_of(c.lands), c.mode);
  }
  // The folder still holds the middle link and every target, and no temporary file is left beside
  // them.
  EXPECT_EQ(names_in(out / "real"), (std::vector<std::string>{"abs.pdf", "chain.pdf", "middle.pdf", "new.pdf"}));
}

// A leftover named after this file with a 16-hex-digit part and .tmp is removed by the next write
// of it. The other file's leftover and the ".copy.tmp" name do not have that form for this file,
// so they stay.
TEST_F(FileService, AWriteRemovesWhatAKilledWriteOfTheSameFileLeft) {
  const fs::path out = tmp / "outside";
  const std::string path = (out / "отчёт.pdf").string();
  allowPickedPath(picked, path);
  const std::vector<std::string> others = {"other.pdf.0123456789abcdef.tmp", "отчёт.pdf.copy.tmp", "отчёт.pdf"};
  write_file(out / "отчёт.pdf.0123456789abcdef.tmp", "%PDF half");
  for (const auto& n : others) write_file(out / n, "x");
  ASSERT_TRUE(write("fs.write_file", path, "%PDF whole").ok());
  std::vector<std::string> expected = others;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(out), expected);
  EXPECT_EQ(read_file(path), "%PDF whole");
}

// Writes of one file sent together, as the page may send them: each clears the leftovers of killed
// writes first, which must never take a temporary file that another write is still making.
TEST(FileServiceConcurrency, WritesOfOneFileSentTogetherAllSucceed) {
  TempDir tmp;
  Folders folders = folders_under(tmp.path());
  PickedPaths picked;
  TestBridge bridge(16);
  files::FileCommands commands{folders, picked};
  commands.register_on(bridge.dispatcher());
  const fs::path folder = tmp / "outside";
  fs::create_directories(folder);
  const std::string path = (folder / "пакет.csv").string();
  allowPickedPath(picked, path);
  // A leftover of a killed write is in place from the start, so every write of the first round
  // tries to clear it at the same time.
  write_file(folder / "пакет.csv.0123456789abcdef.tmp", "left by a killed write");
  write_file(folder / "other.csv", "another file");

  // Each content is 64 KiB of one letter followed by its index, so no two are alike. A file mixed
  // from two writes would match none of them.
  constexpr int kRounds = 20, kWrites = 48;
  std::vector<std::string> contents;
  for (int i = 0; i < kWrites; ++i)
    contents.push_back(std::string(64 * 1024, static_cast<char>('a' + i % 26)) + std::to_string(i));
  for (int round = 0; round < kRounds; ++round) {
    // Each write has its own promise, filled through its index by the reply callback. The round
    // waits for all of them before checking anything.
    std::vector<std::promise<Reply>> answers(kWrites);
    for (int i = 0; i < kWrites; ++i)
      bridge.dispatcher().dispatch(
          Call{"fs.write_file", main_window(), true, bytes_of(contents[i]), {{"path", encode_component(path)}}},
          [&answers, i](Reply r) { answers[i].set_value(std::move(r)); });
    std::vector<Reply> replies;
    for (auto& a : answers) replies.push_back(a.get_future().get());
    for (int i = 0; i < kWrites; ++i)
      ASSERT_TRUE(replies[i].ok()) << "round " << round << ", write " << i << ": " << replies[i].error();
    std::string now = read_file(path);
    // The last write to finish decides the content; any one whole content passes.
    EXPECT_NE(std::find(contents.begin(), contents.end(), now), contents.end()) << "round " << round;
  }
  // After every round, the first leftover and every temporary file of the concurrent writes are
  // gone, and the unrelated file is untouched.
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"other.csv", "пакет.csv"}));
  EXPECT_EQ(read_file(folder / "other.csv"), "another file");
}
