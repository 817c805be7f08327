// Path scopes: the file service's and the opener's path tests over a temporary folder tree.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "call_scope.hpp"

namespace fs = std::filesystem;
using namespace meridot;
using meridot::testing::scope_for;

namespace {

// root/
//   home/                              $HOME
//     .local/share/ru.rovalis.meridot/ $APPLOCALDATA (EBWebView/ inside), logs/ $APPLOG
//     .cache/ru.rovalis.meridot/       $APPCACHE
//   config/ru.rovalis.meridot/         $APPCONFIG = $APPDATA
//   Загрузки/                          $DOWNLOAD (link-out, dangling, link-docs inside)
//   Documents/ Desktop/                $DOCUMENT $DESKTOP
//   tmp-real/  tmp -> tmp-real         $TEMP (named through the link)
//   outside/
class PathScope : public ::testing::Test {
 protected:
  // mkdtemp fills in the template in place; canonical then removes any links in the temporary
  // folder's own path, so expected values compare equal to comparable_path results, which resolve
  // links.
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "meridot-scope-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root = fs::canonical(tmpl).string();
    // Creates the tree drawn above; create_directories also makes every parent folder.
    for (auto d : {"home/.local/share/ru.rovalis.meridot/EBWebView/Default",
                   "home/.local/share/ru.rovalis.meridot/logs", "home/.cache/ru.rovalis.meridot",
                   "config/ru.rovalis.meridot", "Загрузки/reports", "Documents", "Desktop", "tmp-real", "outside"})
      fs::create_directories(at(d));
    // Gives link-docs.pdf an existing target.
    std::ofstream(at("Documents/existing.pdf")) << "pdf";
    // $TEMP is named through this link, so scope checks must follow it to tmp-real.
    fs::create_directory_symlink(at("tmp-real"), at("tmp"));
    fs::create_directory_symlink(at("outside"), at("Загрузки/link-out"));
    // Points at outside/new.pdf, which is never created, so the link dangles.
    fs::create_symlink(at("outside/new.pdf"), at("Загрузки/dangling.pdf"));
    fs::create_symlink(at("Documents/existing.pdf"), at("Загрузки/link-docs.pdf"));

    folders.home = at("home");
    folders.download = at("Загрузки");
    folders.document = at("Documents");
    folders.desktop = at("Desktop");
    // Set to the link, not to tmp-real.
    folders.temp = at("tmp");
    folders.app_config = folders.app_data = at("config/ru.rovalis.meridot");
    folders.app_local_data = at("home/.local/share/ru.rovalis.meridot");
    folders.app_cache = at("home/.cache/ru.rovalis.meridot");
    folders.app_log = at("home/.local/share/ru.rovalis.meridot/logs");
  }
  void TearDown() override { fs::remove_all(root); }

  // A plain join with no normalisation, so "..", trailing slashes and links reach the functions
  // under test exactly as written.
  std::string at(std::string_view rel) const { return root + "/" + std::string(rel); }

  // Uses the fs.write_file scope and honours picked paths.
  bool writable(const std::string& path) const {
    return isPathAllowed(path, scope_for("fs.write_file"), picked, folders);
  }
  // Uses the open_path scope with no "with"; picked paths are not consulted.
  bool openable(const std::string& path) const {
    return isOpenerPathAllowed(path, std::nullopt, scope_for("opener.open_path"), folders);
  }

  std::string root;
  Folders folders;
  PickedPaths picked;
};

struct Case {
  std::string rel;
  bool allowed;
};

}  // namespace

TEST_F(PathScope, FileWritesStayInTheUserAndApplicationFolders) {
  const Case cases[] = {
      {"Загрузки/report.pdf", true},
      {"Загрузки/reports/new/deeper/report.pdf", true},
      {"Documents/existing.pdf", true},
      {"Desktop/table.csv", true},
      {"home/notes.txt", true},
      {"tmp/x.csv", true},
      {"tmp-real/x.csv", true},
      {"Загрузки", false},                     // "/**" admits what is below a folder, not the folder
      {"Загрузки/", false},
      {"Desktop", false},
      {"outside/report.pdf", false},
      {"report.pdf", false},
      {"Загрузки/../outside/report.pdf", false},
      {"Загрузки/not-yet/../../outside/report.pdf", false},
      {"Загрузки/link-out/report.pdf", false},  // a link in the parent that points out
      {"Загрузки/dangling.pdf", false},         // a link to a file that does not exist yet
      {"Загрузки/link-docs.pdf", true},         // a link into another admitted folder
      {"config/ru.rovalis.meridot", true},      // bare "$APPDATA"
      {"config/ru.rovalis.meridot/settings.json", true},
      {"config/ru.rovalis.meridot.bak", false},
      {"config", false},
      {"home/.local/share/ru.rovalis.meridot/settings.json", true},
      {"home/.local/share/ru.rovalis.meridot/EBWebView/Default/Cookies", false},  // deny before "$HOME/**"
      {"home/.local/share/ru.rovalis.meridot/logs/Meridot.log", true},
  };
  // Each case is judged on the full path; the message names the case that failed.
  for (const auto& c : cases) EXPECT_EQ(writable(at(c.rel)), c.allowed) << c.rel;
  // An empty path is refused.
  EXPECT_FALSE(writable(""));
  // Built with an explicit length of 20, so the NUL and the ".." steps after it stay in the
  // string; the path must be refused rather than read only up to the NUL.
  EXPECT_FALSE(writable(at("Documents/a.pdf") + std::string("\0/../../../outside/x", 20)));
}

// All five keys must admit Documents and refuse outside, so they share one path scope.
TEST_F(PathScope, EveryFsCommandWithAPathScopeSharesIt) {
  for (auto key : {"fs.open", "fs.write", "fs.write_file", "fs.write_text_file", "fs.read_file"}) {
    EXPECT_TRUE(isPathAllowed(at("Documents/a.pdf"), scope_for(key), picked, folders)) << key;
    EXPECT_FALSE(isPathAllowed(at("outside/a.pdf"), scope_for(key), picked, folders)) << key;
  }
  // Keys without a command scope reach the application folders alone.
  EXPECT_TRUE(isPathAllowed(at("config/ru.rovalis.meridot/a"), scope_for("fs.exists"), picked, folders));
  // fs.exists has no command scope, so only the global fs scope applies, and that does not reach
  // Documents.
  EXPECT_FALSE(isPathAllowed(at("Documents/a.pdf"), scope_for("fs.exists"), picked, folders));
}

TEST_F(PathScope, PickedPathsAdmitWritesButNotOpens) {
  const std::string saved = at("outside/Отчёт 50_04.pdf");
  EXPECT_FALSE(writable(saved));
  // Admits exactly this path; nearby names stay refused below.
  allowPickedPath(picked, saved);
  EXPECT_TRUE(writable(saved));
  // Differs only in the case of a Cyrillic letter, and is refused.
  EXPECT_FALSE(writable(at("outside/отчёт 50_04.pdf")));
  EXPECT_FALSE(writable(at("outside/other.pdf")));
  EXPECT_FALSE(openable(saved));

  // The recorded path is normalised, so the plain form matches it.
  allowPickedPath(picked, at("outside/sub/../table.csv"));  // matched again after normalisation
  EXPECT_TRUE(writable(at("outside/table.csv")));

  // A picked path does not override the WebView deny entry.
  allowPickedPath(picked, at("home/.local/share/ru.rovalis.meridot/EBWebView/Default/Cookies"));
  EXPECT_FALSE(writable(at("home/.local/share/ru.rovalis.meridot/EBWebView/Default/Cookies")));

  // Picked paths live in a PickedPaths object, and a fresh one admits nothing.
  PickedPaths after_restart;
  EXPECT_FALSE(isPathAllowed(saved, scope_for("fs.write_file"), after_restart, folders));
}

TEST_F(PathScope, OpenerOpensFromTheUserFoldersOnly) {
  const Case cases[] = {
      {"Загрузки/report.pdf", true},
      {"Documents/existing.pdf", true},
      {"Загрузки", false},
      {"outside/report.pdf", false},
      {"Загрузки/link-out/report.pdf", false},
      {"config/ru.rovalis.meridot/settings.json", false},
  };
  for (const auto& c : cases) EXPECT_EQ(openable(at(c.rel)), c.allowed) << c.rel;
  // Any "with" application makes an open refused, even for an admitted file.
  EXPECT_FALSE(isOpenerPathAllowed(at("Documents/existing.pdf"), std::string("evince"),
                                   scope_for("opener.open_path"), folders));
}

TEST_F(PathScope, FoldersThatThePlatformCannotNameAdmitNothing) {
  folders.download.clear();
  folders.home.clear();
  EXPECT_FALSE(writable(at("Загрузки/report.pdf")));
  EXPECT_TRUE(writable(at("Documents/report.pdf")));
}

// Folders whose names differ only in letter case are two folders here, one folder where the file
// system folds A-Z; a Cyrillic letter in another case never matches.
TEST_F(PathScope, LetterCaseCountsAsTheFileSystemCountsIt) {
  // Case variants are created as real, distinct folders, so the exact comparison sees existing
  // paths that differ only in case.
  for (auto d : {"HOME", "Home/sub", "DOCUMENTS", "загрузки"}) fs::create_directories(at(d));
  std::ofstream(at("DOCUMENTS/existing.pdf")) << "another file";
  struct Row {
    std::string rel;
    bool exact, folded;
  } writes[] = {
      {"HOME/x.txt", false, true},
      {"Home/sub/x.txt", false, true},
      {"DOCUMENTS/report.pdf", false, true},
      {"DOCUMENTS/existing.pdf", false, true},
      {"Documents/REPORT.PDF", true, true},
      {"загрузки/report.pdf", false, false},
      {"ЗАГРУЗКИ/report.pdf", false, false},
      {"home/.local/share/ru.rovalis.meridot/EBWebView/Default/Cookies", false, false},
      {"home/.local/share/ru.rovalis.meridot/ebwebview/Default/Cookies", true, false},  // another folder, or the denied one
      {"CONFIG/ru.rovalis.meridot/settings.json", false, true},
  };
  // Each row is checked under both comparison modes and under the default, which must agree with
  // Exact here.
  const auto write = scope_for("fs.write_file");
  for (const auto& r : writes) {
    EXPECT_EQ(isPathAllowed(at(r.rel), write, picked, folders, NameCase::Exact), r.exact) << r.rel;
    EXPECT_EQ(isPathAllowed(at(r.rel), write, picked, folders, NameCase::FoldAscii), r.folded) << r.rel;
    EXPECT_EQ(writable(at(r.rel)), r.exact) << "this platform compares names exactly: " << r.rel;
  }
  // The same check for opens, with its own expectations per mode.
  Row opens[] = {
      {"HOME/x.txt", false, true},
      {"DOCUMENTS/existing.pdf", false, true},
      {"Documents/EXISTING.pdf", true, true},
      {"загрузки/report.pdf", false, false},
  };
  const auto open = scope_for("opener.open_path");
  for (const auto& r : opens) {
    EXPECT_EQ(isOpenerPathAllowed(at(r.rel), std::nullopt, open, folders, NameCase::Exact), r.exact)
        << r.rel;
    EXPECT_EQ(isOpenerPathAllowed(at(r.rel), std::nullopt, open, folders, NameCase::FoldAscii), r.folded)
        << r.rel;
    EXPECT_EQ(openable(at(r.rel)), r.exact) << r.rel;
  }
}

TEST_F(PathScope, ComparableFormResolvesLinksAndDots) {
  // ".." is applied after the link is resolved, so the result is tmp-real/b.csv.
  EXPECT_EQ(comparable_path(at("tmp/a/../b.csv")), at("tmp-real/b.csv"));
  EXPECT_EQ(comparable_path(at("Загрузки/link-out/x/")), at("outside/x"));
  EXPECT_EQ(comparable_path(at("Загрузки/dangling.pdf")), at("outside/new.pdf"));
  // Even a path under the dangling link's missing file keeps its extra component after the link is
  // resolved.
  EXPECT_EQ(comparable_path(at("Загрузки/dangling.pdf/x")), at("outside/new.pdf/x"));
  EXPECT_EQ(comparable_path(at("Загрузки/link-docs.pdf")), at("Documents/existing.pdf"));
}

TEST(PathScopeTexts, RefusalTexts) {
  // The refusal text carries the path unchanged, including non-ASCII characters.
  EXPECT_EQ(path_refusal("/srv/Отчёт.pdf").text, "forbidden path: /srv/Отчёт.pdf");
  EXPECT_EQ(opener_path_refusal("/srv/a.pdf", std::nullopt).text, "Not allowed to open path /srv/a.pdf");
  EXPECT_EQ(opener_path_refusal("/srv/a.pdf", std::string("evince")).text,
            "Not allowed to open path /srv/a.pdf with evince");
}
