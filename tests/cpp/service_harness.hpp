#pragma once
// Test helpers: a dispatcher under a small permission set, calls as the main window makes them, and
// the test binary re-run as a child process with its own environment.

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "core/bridge.hpp"

namespace meridot::testing_support {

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

}  // namespace meridot::testing_support
