/*
 * Serves the store.* commands. Each store is a JSON object of entries held in memory, read from a
 * path resolved under the application data folder and registered in the resource table under a
 * numeric id; saves go through a FileWriter. A command that changes a store arms the Debouncer
 * under that store's address; its one thread runs the automatic save once the store's delay has
 * passed. A later change pushes the save back, and an explicit save cancels it. A file that exists
 * but did not load is kept beside itself by the first save, and at the end of the run the timer
 * stops and every open store is saved.
 */
#include "services/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "core/json_fields.hpp"
#include "services/log.hpp"
#include "services/safe_files.hpp"
#include "services/service.hpp"

namespace meridot::store {
namespace {

namespace fs = std::filesystem;

// Target name for this file's log records.
constexpr std::string_view kTarget = "meridot::store";

// The values used when the options argument is missing: automatic save after the default delay, no
// defaults, and reuse of a store already open for the file.
struct LoadOptions {
  std::optional<Millis> auto_save = kDefaultAutoSave;
  Json defaults = Json::object();
  bool create_new = false;
};

// createNew is honoured; overrideDefaults and the named writer and reader are accepted and have no
// effect, since the only writer and reader are the default ones.
Result<LoadOptions> load_options(const Invocation& inv) {
  auto given = JsonFields::optional_argument(inv, "options", FieldWording::NamedWithin);
  if (!given) return std::move(given).take_error();
  LoadOptions o;
  if (!*given) return o;
  const JsonFields& options = **given;

  // true gives the default delay and false turns automatic saving off; a non-negative integer is a
  // delay in milliseconds, for example 500 gives 500 ms. Negative numbers and other types are
  // refused.
  if (const Json* a = options.given("autoSave")) {
    if (a->is_boolean()) {
      o.auto_save = a->get<bool>() ? std::optional(kDefaultAutoSave) : std::nullopt;
    } else if (a->is_number_unsigned() || (a->is_number_integer() && a->get<std::int64_t>() >= 0)) {
      o.auto_save = Millis(a->get<std::int64_t>());
    } else {
      return options.wrong_type("autoSave", *a, "a boolean or a number of milliseconds");
    }
  }
  // defaults must be a map when present; its entries seed the store and are what store.reset
  // returns to.
  auto defaults = options.given("defaults", JsonKind::Map);
  if (!defaults) return std::move(defaults).take_error();
  if (*defaults) o.defaults = **defaults;
  auto create_new = options.given_flag("createNew");
  if (!create_new) return std::move(create_new).take_error();
  o.create_new = create_new->value_or(false);
  return o;
}

// A relative path is joined under the application data folder; lexically_normal then folds "." and
// ".." by text alone, so "a/../b.json" becomes "<app_data>/b.json". The normalized string is also
// the key that load uses to share a store.
Result<fs::path> resolve(const Folders& folders, const std::string& path) {
  fs::path p(path);
  if (p.is_relative()) {
    if (folders.app_data.empty()) return fail("cannot determine the application data folder");
    p = fs::path(folders.app_data) / p;
  }
  return p.lexically_normal();
}

// Keeps a file that did not load beside itself. A file that is gone, a folder, and a file the save
// may not write (it fails and leaves the file alone) hold nothing a save could lose.
Result<void> keep_unloaded(const fs::path& file, FileRead::State state, const std::string& reason) {
  auto real = files::follow_links(file);
  struct stat st {};
  // Each of these cases counts as success, so the save goes on without keeping anything.
  if (!real || ::stat(real->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  if (::faccessat(AT_FDCWD, real->c_str(), W_OK, AT_EACCESS) != 0) return {};
  auto kept = files::keep_beside(*real, kept_suffix(state, std::chrono::system_clock::now()));
  // This failure stops the save before the writer runs, so the file that did not load is not
  // overwritten.
  if (!kept) return fail("cannot keep " + real->string() + " before replacing it: " + kept.error());
  log::warn(kTarget, file.string() + " did not load (" + reason + "); kept as " + kept->string());
  return {};
}

// Used where no caller waits for a result (automatic and end-of-run saves), so a failure is only
// logged.
void save_quietly(const Store& store, const char* when) {
  if (auto r = store.save(); !r)
    log::warn(kTarget, std::string(when) + " save of " + store.file().string() + " failed: " + r.error());
}

// --- the commands on an open store

// What a command on an open store answers, and whether it changed the store.
struct Outcome {
  Answer answer;
  // Tells the command wrapper in register_on to arm the automatic save.
  bool changed = false;
};
using OnStore = Result<Outcome> (*)(Store&, const Invocation&);

Result<Outcome> get_entry(Store& store, const Invocation& inv) {
  auto key = inv.arg<std::string>("key");
  if (!key) return std::move(key).take_error();
  auto value = store.get(*key);
  // The answer pairs the value with a found flag, so a stored null stays distinct from a missing
  // key.
  if (!value) return Outcome{Answer::of(Json::array({nullptr, false}))};
  return Outcome{Answer::of(Json::array({std::move(*value), true}))};
}

Result<Outcome> set_entry(Store& store, const Invocation& inv) {
  auto key = inv.arg<std::string>("key");
  if (!key) return std::move(key).take_error();
  auto value = inv.arg<Json>("value");
  if (!value) return std::move(value).take_error();
  store.set(*key, std::move(*value));
  return Outcome{Answer::none(), true};
}

Result<Outcome> delete_entry(Store& store, const Invocation& inv) {
  auto key = inv.arg<std::string>("key");
  if (!key) return std::move(key).take_error();
  bool removed = store.remove(*key);
  // Removing a missing key answers false and counts as no change, so no save is scheduled.
  return Outcome{Answer::of(removed), removed};
}

Result<Outcome> has_entry(Store& store, const Invocation& inv) {
  auto key = inv.arg<std::string>("key");
  if (!key) return std::move(key).take_error();
  return Outcome{Answer::of(store.get(*key).has_value())};
}

// The entries as a list, each entry as item makes it.
template <class Item>
Outcome listed(const Store& store, Item item) {
  Json out = Json::array();
  // A copy taken under the store's lock; the list is built without holding it, in the order that
  // items() gives.
  Json all = store.entries();
  for (const auto& [k, v] : all.items()) out.push_back(item(k, v));
  return Outcome{Answer::of(std::move(out))};
}

Result<Outcome> list_keys(Store& store, const Invocation&) {
  return listed(store, [](const std::string& k, const Json&) { return Json(k); });
}
Result<Outcome> list_values(Store& store, const Invocation&) {
  return listed(store, [](const std::string&, const Json& v) { return v; });
}
Result<Outcome> list_entries(Store& store, const Invocation&) {
  return listed(store, [](const std::string& k, const Json& v) { return Json::array({k, v}); });
}

Result<Outcome> count_entries(Store& store, const Invocation&) { return Outcome{Answer::of(store.entries().size())}; }

// clear empties the store and reset (below) returns it to its defaults; both count as a change,
// even on an empty store.
Result<Outcome> clear_entries(Store& store, const Invocation&) {
  store.clear();
  return Outcome{Answer::none(), true};
}

Result<Outcome> reset_entries(Store& store, const Invocation&) {
  store.reset();
  return Outcome{Answer::none(), true};
}

}  // namespace

// The suffix keep_unloaded uses; every state other than Unreadable is labelled "damaged". The
// stamp is UTC in the form YYYYMMDDTHHMMSSZ.
std::string kept_suffix(FileRead::State state, std::chrono::system_clock::time_point at) {
  std::time_t secs = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
  return std::string(state == FileRead::State::Unreadable ? ".unreadable-" : ".damaged-") + stamp;
}

// --- Store

Store::Store(fs::path file, Json defaults, std::optional<Millis> auto_save, FileWriter writer)
    : file_(std::move(file)),
      defaults_(std::move(defaults)),
      auto_save_(auto_save),
      writer_(std::move(writer)),
      entries_(defaults_) {}

void Store::merge(const Json& entries) {
  std::lock_guard lock(mu_);
  // Entries from the file overwrite the defaults key by key; defaults the file lacks stay.
  for (auto it = entries.begin(); it != entries.end(); ++it) entries_[it.key()] = it.value();
}

void Store::keep_before_save(FileRead::State state, std::string reason) {
  std::lock_guard lock(mu_);
  // Only the last reason given is kept; save acts on it once.
  keep_.emplace(state, std::move(reason));
}

std::optional<Json> Store::get(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return *it;
}

void Store::set(const std::string& key, Json value) {
  std::lock_guard lock(mu_);
  entries_[key] = std::move(value);
}

bool Store::remove(const std::string& key) {
  std::lock_guard lock(mu_);
  return entries_.erase(key) > 0;
}

void Store::clear() {
  std::lock_guard lock(mu_);
  entries_ = Json::object();
}

void Store::reset() {
  std::lock_guard lock(mu_);
  entries_ = defaults_;
}

Json Store::entries() const {
  std::lock_guard lock(mu_);
  return entries_;
}

Result<void> Store::save() const {
  std::lock_guard lock(mu_);
  // The text is made before anything is kept, so a store that cannot be serialized fails without
  // touching the file.
  auto text = to_text(entries_);
  if (!text) return std::move(text).take_error();
  if (keep_) {
    if (auto r = keep_unloaded(file_, keep_->first, keep_->second); !r) return r;
    // Cleared only after the keep succeeded, so a failed keep is tried again on the next save.
    keep_.reset();
  }
  // The writer runs under the store's lock, so changes made meanwhile wait for the save to finish.
  return writer_(file_, *text);
}

// --- Debouncer

namespace {

class SteadyTimerClock final : public TimerClock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  void wait(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::optional<time_point> due) override {
    // A spurious or early wake is harmless, because loop checks the due time again.
    if (due) cv.wait_until(lock, *due);
    else cv.wait(lock);
  }
};

}  // namespace

std::shared_ptr<TimerClock> steady_timer_clock() { return std::make_shared<SteadyTimerClock>(); }

Debouncer::Debouncer(std::shared_ptr<TimerClock> clock) : clock_(std::move(clock)), thread_([this] { loop(); }) {}

Debouncer::~Debouncer() { stop(); }

// At most one job per key: arming again replaces both the job and its due time, which pushes back
// a save that is already pending.
void Debouncer::arm(const void* key, Millis delay, std::function<void()> job) {
  {
    std::lock_guard lock(mu_);
    // After stop, new jobs are dropped.
    if (stopping_) return;
    pending_[key] = Pending{clock_->now() + delay, std::move(job)};
  }
  // Wakes the loop so it looks again for the earliest due time.
  cv_.notify_all();
}

void Debouncer::cancel(const void* key) {
  std::lock_guard lock(mu_);
  // A job the loop has already taken and is running is not affected.
  pending_.erase(key);
}

// Calling it again does nothing. Pending jobs are dropped and never run; the join waits for a job
// that is already running.
void Debouncer::stop() {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    stopping_ = true;
    pending_.clear();
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Debouncer::loop() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    if (pending_.empty()) {
      clock_->wait(cv_, lock, std::nullopt);
      continue;
    }
    auto next = pending_.begin();
    // A linear scan picks the job due first.
    for (auto it = pending_.begin(); it != pending_.end(); ++it)
      if (it->second.due < next->second.due) next = it;
    if (clock_->now() < next->second.due) {
      clock_->wait(cv_, lock, next->second.due);
      continue;
    }
    auto job = std::move(next->second.job);
    pending_.erase(next);
    // The job runs without the lock, so it can arm or cancel, and other threads can too, without a
    // deadlock.
    lock.unlock();
    job();
    lock.lock();
  }
  lock.unlock();
  // Called once, after the loop ends, with the lock released.
  clock_->ended();
}

// --- StoreCommands

StoreCommands::StoreCommands(Folders folders, ResourceTable& resources, FileWriter writer,
                             std::shared_ptr<TimerClock> clock)
    : folders_(std::move(folders)), resources_(resources), writer_(std::move(writer)), timer_(std::move(clock)) {}

// Stops and joins the timer thread before the other members are destroyed.
StoreCommands::~StoreCommands() { timer_.stop(); }

Result<std::shared_ptr<Store>> StoreCommands::store_of(const Invocation& inv) const {
  auto rid = inv.arg<std::uint32_t>("rid");
  if (!rid) return std::move(rid).take_error();
  return resources_.get<Store>(*rid);
}

void StoreCommands::changed(const std::shared_ptr<Store>& store) {
  auto delay = store->auto_save();
  if (!delay) return;
  // The job holds its own shared_ptr, so the store outlives a closed resource until the save has
  // run.
  timer_.arm(store.get(), *delay, [store] { save_quietly(*store, "automatic"); });
}

Reply StoreCommands::load(const Invocation& inv) {
  auto path = inv.arg<std::string>("path");
  if (!path) return std::move(path).take_error();
  auto options = load_options(inv);
  if (!options) return std::move(options).take_error();
  auto file = resolve(folders_, *path);
  if (!file) return std::move(file).take_error();

  // Held for the whole load, so two loads of one file cannot each create a store.
  std::lock_guard lock(mu_);
  // A store already open for the same normalized path is reused unless createNew is set, and only
  // while its id still holds a store; otherwise a new store takes over the path's entry.
  if (auto it = by_file_.find(file->string()); it != by_file_.end() && !options->create_new) {
    if (resources_.get<Store>(it->second)) return Answer::of(it->second);
  }
  auto store = std::make_shared<Store>(*file, options->defaults, options->auto_save, writer_);
  // Leftover temporary files are cleared before the read so they do not pile up beside the file.
  if (int n = files::remove_leftover_temporaries(*file); n > 0)
    log::info(kTarget, "removed " + std::to_string(n) + " temporary files that unfinished saves of " +
                           file->string() + " left");
  // The application data folder is made private only when the file sits directly in it.
  if (file->parent_path() == fs::path(folders_.app_data).lexically_normal()) files::make_private(file->parent_path());
  files::make_private(*file);
  FileRead read = read_store_file(*file);
  // A missing file leaves the store at its defaults. Any other state besides Loaded makes the
  // first save keep the file before replacing it.
  if (read.state == FileRead::State::Loaded) {
    store->merge(read.entries);
  } else if (read.state != FileRead::State::Missing) {
    // A damaged file is reported once, when the first save keeps it.
    if (read.state == FileRead::State::Unreadable)
      log::warn(kTarget, "cannot read " + file->string() + ": " + read.reason + "; the store starts from its defaults");
    store->keep_before_save(read.state, std::move(read.reason));
  }
  std::uint32_t rid = resources_.add(store);
  by_file_[file->string()] = rid;
  // Every id loaded here is listed for save_all; createNew adds a second id for the same file.
  loaded_.push_back(rid);
  return Answer::of(rid);
}

Reply StoreCommands::save(const Invocation& inv) {
  auto store = store_of(inv);
  if (!store) return std::move(store).take_error();
  // Any pending automatic save is cancelled, since this save writes the same entries.
  timer_.cancel(store->get());
  if (auto r = (*store)->save(); !r) {
    log::warn(kTarget, "save of " + (*store)->file().string() + " failed: " + r.error());
    return std::move(r).take_error();
  }
  return Answer::none();
}

void StoreCommands::register_on(Dispatcher& d) {
  d.add("store.load", [this](const Invocation& inv) { return load(inv); });
  d.add("store.save", [this](const Invocation& inv) { return save(inv); });
  // Commands that act on one open store; each is wrapped below to look up the store by rid and arm
  // the automatic save after a change.
  const std::pair<const char*, OnStore> on_store[] = {
      {"store.get", get_entry},         {"store.set", set_entry},        {"store.delete", delete_entry},
      {"store.has", has_entry},         {"store.keys", list_keys},       {"store.values", list_values},
      {"store.entries", list_entries},  {"store.length", count_entries}, {"store.clear", clear_entries},
      {"store.reset", reset_entries},
  };
  for (const auto& [key, command] : on_store)
    d.add(key, [this, command = command](const Invocation& inv) -> Reply {
      auto store = store_of(inv);
      if (!store) return std::move(store).take_error();
      auto done = command(**store, inv);
      if (!done) return std::move(done).take_error();
      if (done->changed) changed(*store);
      return std::move(done->answer);
    });
}

void StoreCommands::save_all() {
  // The timer stops first, so no automatic save runs alongside these saves; pending saves it drops
  // are covered by them.
  timer_.stop();
  std::vector<std::shared_ptr<Store>> open;
  {
    std::lock_guard lock(mu_);
    // Stores whose ids no longer hold a store are skipped. The saves run outside the lock.
    for (auto rid : loaded_)
      if (auto s = resources_.get<Store>(rid)) open.push_back(std::move(*s));
  }
  for (const auto& s : open) save_quietly(*s, "end-of-run");
}

}  // namespace meridot::store

namespace meridot {

// No file is touched until the document loads a store.
std::unique_ptr<Service> make_store_service() {
  // save_all becomes the service's end-of-run step.
  return std::make_unique<CommandService<store::StoreCommands>>(
      "store", [](ServiceEnv& env) { return std::make_unique<store::StoreCommands>(env.folders, env.resources); },
      &store::StoreCommands::save_all);
}

}  // namespace meridot
