#pragma once
// The key-value store service: stores bound to JSON files, handed to the document as handles, saved
// on request, automatically after a quiet spell, and once more at the end of the run.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/bridge.hpp"
#include "core/folders.hpp"
#include "core/resources.hpp"

namespace meridot::store {

using Millis = std::chrono::milliseconds;
inline constexpr Millis kDefaultAutoSave{100};

// The file text of a store: two-space indent, nested keys in byte order, UTF-8 unescaped, no final
// line feed. Fails with "Failed to serialize store. " and the reason.
Result<std::string> to_text(const Json& entries);

// What reading a store file found. A missing or empty file holds nothing; a damaged or unreadable
// one is kept beside before the first save replaces it.
struct FileRead {
  enum class State { Missing, Loaded, Damaged, Unreadable };
  State state = State::Missing;
  Json entries = Json::object();  // the file's entries when Loaded
  std::string reason;             // why it did not load
};
FileRead read_store_file(const std::filesystem::path& file);

// Replaces file with text through a temporary file beside it (safe_files.hpp): the old content stays
// whole until the new one is complete; a link is written where it points. Missing folders are made
// 0700, a new file 0600, and an existing file loses its group and other bits. Fails with the
// system's description of the error.
Result<void> write_atomically(const std::filesystem::path& file, std::string_view text);

// The suffix of the name a file that did not load is kept under: ".damaged-20260101T120000Z".
std::string kept_suffix(FileRead::State state, std::chrono::system_clock::time_point at);

using FileWriter = std::function<Result<void>(const std::filesystem::path&, std::string_view)>;

// One open store. All access is under its own lock; a save holds the lock while it writes.
class Store final : public Resource {
 public:
  Store(std::filesystem::path file, Json defaults, std::optional<Millis> auto_save, FileWriter writer);

  const std::filesystem::path& file() const { return file_; }
  std::optional<Millis> auto_save() const { return auto_save_; }

  void merge(const Json& entries);  // entries read from the file, over the defaults
  // The file was there but did not load: the first save keeps it beside before replacing it.
  void keep_before_save(FileRead::State state, std::string reason);
  std::optional<Json> get(const std::string& key) const;
  void set(const std::string& key, Json value);
  bool remove(const std::string& key);
  void clear();
  void reset();  // back to the defaults
  Json entries() const;
  Result<void> save() const;

 private:
  const std::filesystem::path file_;
  const Json defaults_;
  const std::optional<Millis> auto_save_;
  const FileWriter writer_;
  mutable std::mutex mu_;
  Json entries_;
  mutable std::optional<std::pair<FileRead::State, std::string>> keep_;  // a file that did not load
};

// The time a Debouncer keeps and the waits of its thread: the steady clock in the program, a clock of
// their own in tests.
class TimerClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~TimerClock() = default;
  virtual time_point now() const = 0;
  // Parks the timer's thread on cv, whose lock it holds, until due (without one: until notified); it
  // may come back early.
  virtual void wait(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                    std::optional<time_point> due) = 0;
  // The timer's thread has ended.
  virtual void ended() {}
};

std::shared_ptr<TimerClock> steady_timer_clock();

// Runs a job once a delay has passed without the job being armed again; on a thread of its own.
class Debouncer {
 public:
  explicit Debouncer(std::shared_ptr<TimerClock> clock = steady_timer_clock());
  ~Debouncer();
  Debouncer(const Debouncer&) = delete;
  Debouncer& operator=(const Debouncer&) = delete;

  // Starts, or restarts, the timer of key.
  void arm(const void* key, Millis delay, std::function<void()> job);
  void cancel(const void* key);
  // Drops every pending job and joins the thread.
  void stop();

 private:
  struct Pending {
    TimerClock::time_point due;
    std::function<void()> job;
  };
  void loop();

  const std::shared_ptr<TimerClock> clock_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<const void*, Pending> pending_;
  bool stopping_ = false;
  std::thread thread_;
};

// The store commands over a resource table. Stores are keyed by their resolved file.
class StoreCommands {
 public:
  StoreCommands(Folders folders, ResourceTable& resources, FileWriter writer = write_atomically,
                std::shared_ptr<TimerClock> clock = steady_timer_clock());
  ~StoreCommands();

  // store.load and store.save; the other commands act on the open store that `rid` names.
  Reply load(const Invocation& inv);
  Reply save(const Invocation& inv);

  void register_on(Dispatcher& d);
  // Cancels pending automatic saves and saves every open store once; failures are only logged.
  void save_all();

 private:
  Result<std::shared_ptr<Store>> store_of(const Invocation& inv) const;
  void changed(const std::shared_ptr<Store>& store);

  const Folders folders_;
  ResourceTable& resources_;
  const FileWriter writer_;
  std::mutex mu_;  // the registry below
  std::map<std::string, std::uint32_t> by_file_;
  std::vector<std::uint32_t> loaded_;
  Debouncer timer_;
};

}  // namespace meridot::store
