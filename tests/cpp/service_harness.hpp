#pragma once
// Shared pieces of the service tests: a temporary folder, a folder record inside it, files, a
// dispatcher over the program's permission set or over a small one, calls as the main window makes
// them, and the test binary re-run as a child process with its own environment.

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/bridge.hpp"
#include "core/permissions.hpp"
#include "core/worker_pool.hpp"
#include "platform/platform.hpp"
#include "wait.hpp"

namespace meridot::testing {

namespace fs = std::filesystem;

// --- folders and files

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "meridot-test-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data()) ? fs::path(tmpl) : fs::path();
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& p) const { return path_ / p; }

 private:
  fs::path path_;
};

// The user's and the application's folders, all under root; none of them is created.
inline Folders folders_under(const fs::path& root) {
  Folders f;
  f.home = (root / "home").string();
  f.download = f.home + "/Downloads";
  f.document = f.home + "/Documents";
  f.desktop = f.home + "/Desktop";
  f.temp = (root / "tmp").string();
  f.app_config = f.home + "/.config/ru.rovalis.meridot";
  f.app_data = f.app_config;
  f.app_local_data = f.home + "/.local/share/ru.rovalis.meridot";
  f.app_cache = f.home + "/.cache/ru.rovalis.meridot";
  f.app_log = f.app_local_data + "/logs";
  return f;
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The names in a folder, sorted.
inline std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A file's or folder's permission bits.
inline fs::perms mode_of(const fs::path& p) { return fs::status(p).permissions() & fs::perms::mask; }

// Files this process writes may grow to at most limit bytes while it lives (a full disk, as far as
// the writer can tell); writes past it fail with EFBIG.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit r = saved_;
    r.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &r);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  void (*old_handler_)(int) = nullptr;
};

// --- calls

inline Caller main_window() { return Caller{"main", "main", true}; }

// A set granting each key to the main window, with the given command scope id when not zero.
inline PermissionSet grant(const std::map<std::string, std::uint64_t>& keys) {
  PermissionSet set;
  for (const auto& [key, scope] : keys) {
    CommandGrant g{{"main"}, {}, true, std::nullopt};
    if (scope != 0) g.scope = scope;
    set.granted[key] = {g};
  }
  return set;
}

inline Call json_call(const std::string& key, const Json& args) {
  Call c;
  c.key = key;
  c.caller = main_window();
  std::string body = args.dump();
  c.body.assign(body.begin(), body.end());
  c.headers["content-type"] = "application/json";
  return c;
}

// Dispatches and waits for the answer (handlers on the worker pool).
inline Reply call(Dispatcher& d, const std::string& key, const Json& args = Json::object()) {
  std::promise<Reply> done;
  auto answer = done.get_future();
  d.dispatch(json_call(key, args), [&done](Reply r) { done.set_value(std::move(r)); });
  if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return fail("no answer in 30 s");
  return answer.get();
}

// A dispatcher over the program's permission set, called as the main window's document.
class TestBridge {
 public:
  explicit TestBridge(unsigned workers = 2) : pool_(workers), dispatcher_(permission_set(), pool_) {}

  Dispatcher& dispatcher() { return dispatcher_; }

  Reply call(const std::string& key, const Json& args) { return call_text(key, args.dump()); }

  // JSON arguments exactly as the document's text gives them.
  Reply call_text(const std::string& key, const std::string& body) {
    return dispatch(Call{key, main_window(), false, bytes_of(body), {}});
  }

  Reply call_raw(const std::string& key, Bytes body, std::map<std::string, std::string> headers) {
    return dispatch(Call{key, main_window(), true, std::move(body), std::move(headers)});
  }

  Reply dispatch(Call c) {
    std::promise<Reply> answer;
    auto done = answer.get_future();
    dispatcher_.dispatch(std::move(c), [&answer](Reply r) { answer.set_value(std::move(r)); });
    return done.get();
  }

 private:
  WorkerPool pool_;
  Dispatcher dispatcher_;
};

// --- child processes

struct ChildRun {
  int status = -1;  // exit status, or -1 when the child did not run
  std::string output;
};

// Runs this test binary once more with only the named test and the environment changed as given
// (an empty value removes a variable).
inline ChildRun run_child_test(const std::string& test_name, const std::map<std::string, std::string>& env) {
  std::string filter = "--gtest_filter=" + test_name;
  std::vector<char*> argv{const_cast<char*>("/proc/self/exe"), filter.data(), nullptr};
  gchar** envp = g_get_environ();
  envp = g_environ_setenv(envp, "MERIDOT_CHILD_TEST", test_name.c_str(), TRUE);
  for (const auto& [name, value] : env)
    envp = value.empty() ? g_environ_unsetenv(envp, name.c_str())
                         : g_environ_setenv(envp, name.c_str(), value.c_str(), TRUE);
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint wait = 0;
  GError* error = nullptr;
  ChildRun run;
  if (g_spawn_sync(nullptr, argv.data(), envp, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err, &wait, &error)) {
    run.status = g_spawn_check_wait_status(wait, nullptr) ? 0 : (WIFEXITED(wait) ? WEXITSTATUS(wait) : 128);
    run.output = std::string(out ? out : "") + (err ? err : "");
  } else {
    run.output = error->message;
    g_error_free(error);
  }
  g_free(out);
  g_free(err);
  g_strfreev(envp);
  return run;
}

inline std::string current_test() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "." + info->name();
}

// The child ran exactly its one test, and it passed.
inline void expect_child_passed(const ChildRun& run) {
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("[  PASSED  ] 1 test."), std::string::npos) << run.output;
}

// True inside the child that run_child_test started for this test.
inline bool is_child_test(const std::string& test_name) {
  const char* v = g_getenv("MERIDOT_CHILD_TEST");
  return v && test_name == v;
}

}  // namespace meridot::testing

namespace meridot {
// The name under which tests written before the merge of the two harness headers reach it.
namespace testing_support = testing;
}  // namespace meridot
