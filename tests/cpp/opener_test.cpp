// The opener: scope refusals in process; launching in a child process whose desktop (XDG folders)
// holds test applications for PDF files and web links that write what they were given into a marker
// file. GIO caches its application lookups per process, hence the child.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "service_harness.hpp"
#include "services/service.hpp"

namespace fs = std::filesystem;
using namespace meridot;
using namespace meridot::testing;

namespace {

// The grants of the real set for the opener: open_path with the five user-folder paths, and the
// opener's global scope of mail, telephone and web URLs.
PermissionSet opener_set() {
  // The path grant points at command scope id 8, which is filled in below; the URL grant's id 0
  // gets no record here, so its URLs are judged by the global "opener" scope alone.
  PermissionSet set = grant({{"opener.open_path", 8}, {"opener.open_url", 0}});
  ScopeRecord user_folders;
  for (const char* p : {"$DOWNLOAD/**", "$DOCUMENT/**", "$DESKTOP/**", "$HOME/**", "$TEMP/**"})
    user_folders.allow.push_back({ScopeEntry::Kind::Path, p});
  // Stored under id 8 so that the open_path grant finds the five user-folder patterns; the record
  // has no deny list.
  set.command_scopes[8] = user_folders;
  ScopeRecord global;
  for (const char* u : {"mailto:*", "tel:*", "http://*", "https://*"})
    global.allow.push_back({ScopeEntry::Kind::Url, u});
  // Keyed by the service name, the part of a command key before the dot.
  set.global_scopes["opener"] = global;
  return set;
}

Folders folders_of_home(const std::string& home) {
  Folders f;
  f.home = home;
  f.download = home + "/Downloads";
  f.document = home + "/Documents";
  f.desktop = home + "/Desktop";
  f.temp = home + "/tmp";
  f.app_config = f.app_data = home + "/.config/ru.rovalis.meridot";
  f.app_local_data = home + "/.local/share/ru.rovalis.meridot";
  f.app_cache = home + "/.cache/ru.rovalis.meridot";
  f.app_log = f.app_local_data + "/logs";
  return f;
}

// The opener service on a dispatcher of its own.
struct OpenerHost {
  // Members are built in declaration order, so set and pool exist before d is made from them, and
  // resources, picked and pool exist before env; service is created by its default initializer
  // before the body runs.
  explicit OpenerHost(const Folders& folders)
      : set(opener_set()), d(set, pool), env{folders, resources, picked, pool, "meridot://localhost", "Meridot/0.1.2"} {
    // setup must run before register_commands; a failed setup is only recorded, and registration
    // still goes ahead.
    EXPECT_TRUE(service->setup(env).ok());
    service->register_commands(d);
  }
  PermissionSet set;
  WorkerPool pool{2};
  Dispatcher d;
  ResourceTable resources;
  PickedPaths picked;
  ServiceEnv env;
  std::unique_ptr<Service> service = make_opener_service();
};


// Re-reads the whole file on each call; a marker that does not exist yet gives an empty vector,
// because the stream fails and getline reads nothing.
std::vector<std::string> lines_of(const fs::path& p) {
  std::ifstream in(p);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Waits until the test applications have written count lines.
std::vector<std::string> wait_for_marker(const fs::path& marker, std::size_t count) {
  std::vector<std::string> lines;
  // Each poll re-reads the marker and keeps the latest read, so the caller gets whatever was there
  // at the end and checks the count itself.
  eventually([&] { return (lines = lines_of(marker)).size() >= count; }, std::chrono::seconds(15));
  return lines;
}

// A desktop of its own under root: home, XDG data and config folders, the two test applications.
struct TestDesktop {
  fs::path root;
  fs::path home() const { return root / "home"; }
  fs::path marker() const { return root / "marker.txt"; }

  // mkdtemp replaces the XXXXXX in place; its result becomes root.
  static TestDesktop create() {
    char tmpl[] = "/tmp/meridot-opener-XXXXXX";
    TestDesktop t{mkdtemp(tmpl)};
    fs::path apps = t.root / "data/applications";
    // The script appends its first argument to the marker as one line; printf '%s\n' keeps spaces,
    // colons and non-ASCII characters as given.
    write_file(t.root / "record.sh", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + t.marker().string() + "'\n");
    // Made executable so that the desktop entries can run it.
    chmod((t.root / "record.sh").c_str(), 0755);
    // %f hands the application a file path and %u a URL, so the marker shows exactly what the
    // launcher passed.
    write_file(apps / "meridot-test-viewer.desktop",
               "[Desktop Entry]\nType=Application\nName=Meridot test viewer\nExec=" + (t.root / "record.sh").string() +
                   " %f\nMimeType=application/pdf;\nNoDisplay=true\n");
    write_file(
        apps / "meridot-test-browser.desktop",
        "[Desktop Entry]\nType=Application\nName=Meridot test browser\nExec=" + (t.root / "record.sh").string() +
            " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\nNoDisplay=true\n");
    // A mimeapps.list under XDG_CONFIG_HOME makes the two test applications the defaults for PDF
    // files and http, https and mailto links.
    write_file(
        t.root / "config/mimeapps.list",
        "[Default Applications]\napplication/pdf=meridot-test-viewer.desktop\n"
        "x-scheme-handler/http=meridot-test-browser.desktop\nx-scheme-handler/https=meridot-test-browser.desktop\n"
        "x-scheme-handler/mailto=meridot-test-browser.desktop\n");
    // Only Documents is created, because the launch tests write their files there.
    fs::create_directories(t.home() / "Documents");
    return t;
  }

  // MERIDOT_OPENER_ROOT is how the child finds this root (see child_root); HOME and the XDG
  // folders point the child's desktop lookups into the tree, and XDG_DATA_DIRS is set explicitly
  // rather than inherited.
  std::map<std::string, std::string> env() const {
    return {{"MERIDOT_OPENER_ROOT", root.string()},
            {"HOME", home().string()},
            {"XDG_DATA_HOME", (root / "data").string()},
            {"XDG_CONFIG_HOME", (root / "config").string()},
            {"XDG_DATA_DIRS", "/usr/local/share:/usr/share"}};
  }

  // Runs the current test again in a child on this desktop; the child's assertions decide.
  void run_current_test() const {
    // The root is removed after the child ends; an EXPECT failure does not stop this function, so
    // removal happens whether or not the child passed.
    expect_child_passed(run_child_test(current_test(), env()));
    fs::remove_all(root);
  }
};

// Only meaningful in the child, where env() has set this variable.
fs::path child_root() { return g_getenv("MERIDOT_OPENER_ROOT"); }

// A failed ASSERT returns from this helper only, which skips the text check, but the calling test
// continues.
void expect_refused(const Reply& r, const std::string& text) {
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), text);
}

}  // namespace

// Runs in the parent, without a test desktop, so every call here must be refused before any
// launch.
TEST(Opener, RefusesPathsAndUrlsOutsideItsScopes) {
  char tmpl[] = "/tmp/meridot-opener-home-XXXXXX";
  std::string home = mkdtemp(tmpl);
  OpenerHost host(folders_of_home(home));
  expect_refused(call(host.d, "opener.open_path", {{"path", "/etc/hostname"}}),
                 "Not allowed to open path /etc/hostname");
  // The path lies inside $HOME, yet adding "with" is refused, and the refusal names the
  // application.
  expect_refused(call(host.d, "opener.open_path", {{"path", home + "/a.pdf"}, {"with", "evince"}}),
                 "Not allowed to open path " + home + "/a.pdf with evince");
  for (const std::string url :
       {"file:///etc/hostname", "javascript:alert(1)", "ftp://example.ru/a", "HTTPS://example.ru/"})
    expect_refused(call(host.d, "opener.open_url", {{"url", url}}), "Not allowed to open url " + url);
  expect_refused(call(host.d, "opener.open_url", {{"url", "https://example.ru/"}, {"with", "firefox"}}),
                 "Not allowed to open url https://example.ru/ with firefox");
  fs::remove_all(home);
}

TEST(Opener, ArgumentFailuresUseTheBridgeTexts) {
  // The home does not exist; argument errors are reported without touching any folder.
  OpenerHost host(folders_of_home("/nonexistent-home"));
  // No arguments at all: the missing required key is named.
  expect_refused(call(host.d, "opener.open_path"), "command open_path missing required key path");
  expect_refused(call(host.d, "opener.open_url", {{"url", 1}}),
                 "invalid args `url` for command `open_url`: invalid type: integer `1`");
  expect_refused(call(host.d, "opener.open_path", {{"path", "/x"}, {"with", true}}),
                 "invalid args `with` for command `open_path`: invalid type: boolean `true`");
}

TEST(OpenerLaunch, PlatformOpensFilesAndUrlsWithTheDefaultApplication) {
  // In the parent this builds a desktop and reruns the test in a child; only the child reaches the
  // platform calls below, which bypass the scopes.
  if (!is_child_test(current_test())) return TestDesktop::create().run_current_test();
  fs::path root = child_root();
  // Cyrillic letters, spaces and a colon check that the path reaches the viewer as one unchanged
  // argument.
  std::string report = (root / "home/Documents/Отчёт 50:04 от 1.pdf").string();
  write_file(report, "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
  ASSERT_TRUE(platform::open_path(report).ok());
  // Launching is asynchronous, so the test waits for the script's line instead of reading the
  // marker at once.
  auto lines = wait_for_marker(root / "marker.txt", 1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], report);

  // The query holds "&", which must reach the browser untouched rather than being split.
  ASSERT_TRUE(platform::open_url("https://rovalis.ru/docs?a=1&b=2").ok());
  lines = wait_for_marker(root / "marker.txt", 2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "https://rovalis.ru/docs?a=1&b=2");

  // A missing file must fail with a non-empty, single-line error.
  auto missing = platform::open_path((root / "home/Documents/нет такого.pdf").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_FALSE(missing.error().empty());
  EXPECT_EQ(missing.error().find('\n'), std::string::npos);
  // A relative path is refused.
  auto relative = platform::open_path("Documents/a.pdf");
  EXPECT_FALSE(relative.ok());
}

TEST(OpenerLaunch, ServiceOpensAdmittedPathsAndUrls) {
  // Runs in a child like the platform test, but through the dispatcher, so scope checks and launch
  // are exercised together.
  if (!is_child_test(current_test())) return TestDesktop::create().run_current_test();
  fs::path root = child_root();
  OpenerHost host(folders_of_home((root / "home").string()));
  std::string report = (root / "home/Documents/report 1.pdf").string();
  write_file(report, "%PDF-1.4\n");
  auto opened = call(host.d, "opener.open_path", {{"path", report}});
  ASSERT_TRUE(opened.ok()) << opened.error();
  // A successful open replies with JSON null.
  EXPECT_TRUE(opened->json.is_null());
  auto url = call(host.d, "opener.open_url", {{"url", "mailto:info@rovalis.ru"}});
  ASSERT_TRUE(url.ok()) << url.error();
  auto lines = wait_for_marker(root / "marker.txt", 2);
  // Sorted because the two launches may write their lines in either order.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{report, "mailto:info@rovalis.ru"}));
}
