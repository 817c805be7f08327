#pragma once
// Shared pieces of the service tests: a temporary folder, a folder record inside it, files, and a
// dispatcher over a given permission set that answers calls synchronously.

#include <sys/resource.h>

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

#include "core/bridge.hpp"
#include "core/permissions.hpp"
#include "core/worker_pool.hpp"
#include "platform/platform.hpp"

namespace meridot::testing {

namespace fs = std::filesystem;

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
inline platform::Folders folders_under(const fs::path& root) {
  platform::Folders f;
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

// Waits until pred holds or the timeout passes; true when it held.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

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

// A dispatcher over the program's permission set, called as the main window's document.
class TestBridge {
 public:
  TestBridge() : dispatcher_(permission_set(), pool_) {}

  Dispatcher& dispatcher() { return dispatcher_; }

  Reply call(const std::string& key, const Json& args) { return call_text(key, args.dump()); }

  // JSON arguments exactly as the document's text gives them.
  Reply call_text(const std::string& key, const std::string& body) {
    return dispatch(Call{key, Caller{"main", "main", true}, false, bytes_of(body), {}});
  }

  Reply call_raw(const std::string& key, Bytes body, std::map<std::string, std::string> headers) {
    return dispatch(Call{key, Caller{"main", "main", true}, true, std::move(body), std::move(headers)});
  }

  Reply dispatch(Call c) {
    std::promise<Reply> answer;
    auto done = answer.get_future();
    dispatcher_.dispatch(std::move(c), [&answer](Reply r) { answer.set_value(std::move(r)); });
    return done.get();
  }

 private:
  WorkerPool pool_{2};
  Dispatcher dispatcher_;
};

}  // namespace meridot::testing
