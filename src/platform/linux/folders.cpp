// Linux folders and threads: XDG base folders joined with the application identifier, the user's
// folders from GLib, and a thread with an explicit stack size.

#include <pthread.h>

#include <algorithm>
#include <cstring>

#include <glib.h>

#include "platform/platform.hpp"

namespace meridot::platform {
namespace {

// Joins with one slash: "/home/u" and "Downloads" give "/home/u/Downloads".
std::string join(const std::string& a, std::string_view b) { return a + "/" + std::string(b); }

// GLib's folder is taken unless it is missing, empty, or the home folder itself; in those cases
// home joined with the fallback name is used.
std::string user_dir(GUserDirectory which, const std::string& home, std::string_view fallback) {
  const char* dir = g_get_user_special_dir(which);
  if (dir && *dir && home != dir) return dir;
  return join(home, fallback);
}

}  // namespace

// Fails only when GLib reports no home folder; the other base folders come from GLib without
// checks.
Result<Folders> known_folders(std::string_view identifier) {
  const char* home = g_get_home_dir();
  if (!home || !*home) return fail("cannot determine the home folder");
  Folders f;
  f.home = home;
  f.download = user_dir(G_USER_DIRECTORY_DOWNLOAD, f.home, "Downloads");
  f.document = user_dir(G_USER_DIRECTORY_DOCUMENTS, f.home, "Documents");
  f.desktop = user_dir(G_USER_DIRECTORY_DESKTOP, f.home, "Desktop");
  f.temp = g_get_tmp_dir();
  f.app_config = join(g_get_user_config_dir(), identifier);
  // Config and data share one folder; local data, cache and logs each have their own.
  f.app_data = f.app_config;
  f.app_local_data = join(g_get_user_data_dir(), identifier);
  f.app_cache = join(g_get_user_cache_dir(), identifier);
  f.app_log = join(f.app_local_data, "logs");
  return f;
}

// Runs body on a new thread with the requested stack and blocks until it finishes. The Job on this
// stack therefore outlives the thread that uses it.
Result<void> run_on_thread(std::size_t stack_bytes, const char* name, std::function<void()> body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // The stack size can be refused, for example when it is below the system minimum; the attribute
  // is released before failing.
  if (int e = pthread_attr_setstacksize(&attr, stack_bytes); e != 0) {
    pthread_attr_destroy(&attr);
    return fail(std::strerror(e));
  }
  struct Job {
    std::function<void()> body;
  } job{std::move(body)};
  pthread_t tid;
  int e = pthread_create(
      &tid, &attr,
      [](void* p) -> void* {
        static_cast<Job*>(p)->body();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (e != 0) return fail(std::strerror(e));
  std::string short_name(name);
  // Linux limits a thread name to 15 bytes plus the terminator, so the name is cut to fit; a
  // failure to set the name is ignored.
  short_name.resize(std::min<std::size_t>(short_name.size(), 15));
  pthread_setname_np(tid, short_name.c_str());
  pthread_join(tid, nullptr);
  return {};
}

}  // namespace meridot::platform
