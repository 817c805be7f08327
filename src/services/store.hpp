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
#include "core/resources.hpp"
#include "platform/platform.hpp"

namespace meridot::store {

using Millis = std::chrono::milliseconds;
inline constexpr Millis kDefaultAutoSave{100};

// The file text of a store: two-space indent, nested keys in byte order, UTF-8 unescaped, no final
// line feed. Fails with "Failed to serialize store. " and the reason.
Result<std::string> to_text(const Json& entries);

// The entries of a store file; an empty object when the file is missing, unreadable, not JSON or
// not a JSON object.
Json read_entries(const std::filesystem::path& file);

// Replaces file with text: creates the folder with its parents, writes a temporary file beside the
// target, flushes it to disk and renames it over the target, so the old content stays whole until
// the new one is complete. Fails with the system's description of the error.
Result<void> write_atomically(const std::filesystem::path& file, std::string_view text);

using FileWriter = std::function<Result<void>(const std::filesystem::path&, std::string_view)>;

// One open store. All access is under its own lock; a save holds the lock while it writes.
class Store final : public Resource {
 public:
  Store(std::filesystem::path file, Json defaults, std::optional<Millis> auto_save, FileWriter writer);

  const std::filesystem::path& file() const { return file_; }
  std::optional<Millis> auto_save() const { return auto_save_; }

  void merge(const Json& entries);  // entries read from the file, over the defaults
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
};

// Runs a job once a delay has passed without the job being armed again; on a thread of its own.
class Debouncer {
 public:
  using Clock = std::chrono::steady_clock;
  Debouncer();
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
    Clock::time_point due;
    std::function<void()> job;
  };
  void loop();

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<const void*, Pending> pending_;
  bool stopping_ = false;
  std::thread thread_;
};

// The store commands over a resource table. Stores are keyed by their resolved file.
class StoreCommands {
 public:
  StoreCommands(platform::Folders folders, ResourceTable& resources, FileWriter writer = write_atomically);
  ~StoreCommands();

  Reply load(const Invocation& inv);
  Reply get(const Invocation& inv);
  Reply set(const Invocation& inv);
  Reply remove(const Invocation& inv);
  Reply save(const Invocation& inv);
  Reply has(const Invocation& inv);
  Reply keys(const Invocation& inv);
  Reply values(const Invocation& inv);
  Reply entries(const Invocation& inv);
  Reply length(const Invocation& inv);
  Reply clear(const Invocation& inv);
  Reply reset(const Invocation& inv);

  void register_on(Dispatcher& d);
  // Cancels pending automatic saves and saves every open store once; failures are only logged.
  void save_all();

 private:
  Result<std::shared_ptr<Store>> store_of(const Invocation& inv) const;
  void changed(const std::shared_ptr<Store>& store);

  const platform::Folders folders_;
  ResourceTable& resources_;
  const FileWriter writer_;
  std::mutex mu_;  // the registry below
  std::map<std::string, std::uint32_t> by_file_;
  std::vector<std::uint32_t> loaded_;
  Debouncer timer_;
};

}  // namespace meridot::store
