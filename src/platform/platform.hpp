#pragma once
// The platform seam: everything the host needs from the operating system and its web view.
// One backend per platform (platform/linux/ here); the rest of the host is plain C++.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/folders.hpp"
#include "core/log_sink.hpp"
#include "core/result.hpp"

namespace meridot {
struct AppContext;
class Dispatcher;
}  // namespace meridot

namespace meridot::platform {

// The per-user folders of the application with this identifier.
Result<Folders> known_folders(std::string_view identifier);

// Runs body on a new named thread with the given stack size and waits for it to finish.
Result<void> run_on_thread(std::size_t stack_bytes, const char* name, std::function<void()> body);

// Protected per-user storage of one secret text under an entry name.
Result<std::optional<std::string>> secret_get(std::string_view entry);
Result<void> secret_set(std::string_view entry, std::string_view secret);  // empty secret removes the entry

// Hands a file or URL to the system's default application; returns once the request was taken.
Result<void> open_path(const std::string& path);
Result<void> open_url(const std::string& url);

// The desktop's proxies for a URL, best first, as URIs ("direct://", "http://host:port", "socks5://…").
// Blocks while the answer is worked out; call it off the main thread.
Result<std::vector<std::string>> system_proxies(const std::string& url);

// Native save-file dialog owned by the main window, shown without waiting for it; main thread only
// (other threads go through post_to_main). done is called on the main thread with the chosen path,
// or nullopt when the user cancelled.
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};
struct SaveDialogRequest {
  std::optional<std::string> title;
  std::optional<std::string> start_folder;
  std::optional<std::string> file_name;
  std::vector<FileFilter> filters;
  bool can_create_directories = true;
};
using SaveDialogDone = std::function<void(Result<std::optional<std::string>>)>;
void show_save_dialog(SaveDialogRequest request, SaveDialogDone done);

// Shows a message dialog owned by the main window without waiting for it; main thread only.
void show_message_dialog(std::string title, std::string text);

// Creates the window event loop on the main thread; before any service is set up.
Result<void> init_event_loop();

// Opens the main window on the embedded bundle and runs the loop until the window is closed.
// init_scripts run in every document before its own scripts.
struct WindowRun {
  AppContext* context = nullptr;
  Dispatcher* dispatcher = nullptr;
  std::string web_data_folder;  // the web view's data folder
  std::vector<std::string> init_scripts;
  LogSink log;  // the window's records: refused navigations, failed link hand-overs, web process ends
};
Result<void> run_main_window(WindowRun run);

// Calls fn on the main thread, the one that runs the main loop; from any thread. On that thread
// inside the loop fn runs at once; anywhere else, or before the loop runs, it is queued, and the
// loop runs the queued calls in the order queued.
void post_to_main(std::function<void()> fn);

}  // namespace meridot::platform
