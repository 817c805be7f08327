// The store service: the file's text, loading damaged and missing files, shared handles, the
// commands' answers, automatic and end-of-run saves, and saves that fail half-way.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "app/run.hpp"
#include "captured_log.hpp"
#include "core/json_depth.hpp"
#include "services/store.hpp"
#include "service_harness.hpp"

using namespace meridot;
using namespace meridot::testing;
using namespace std::chrono_literals;
using store::StoreCommands;

namespace {

// A serialisation failure is reported as a test failure and yields an empty string, so the
// comparison that follows fails too instead of reading an empty result.
std::string text_of(const Json& j) {
  auto t = store::to_text(j);
  EXPECT_TRUE(t.ok()) << t.error();
  return t.ok() ? *t : std::string();
}

// Nested arrays around a number: depth levels.
std::string nested(std::size_t depth) { return std::string(depth, '[') + "1" + std::string(depth, ']'); }

}  // namespace

TEST(StoreText, MatchesTheFileFormat) {
  struct Case {
    const char* name;
    Json entries;
    std::string text;
  };
  const Case cases[] = {
      {"empty store", Json::object(), "{}"},
      {"only an empty history", {{"history", Json::array()}}, "{\n  \"history\": []\n}"},
      {"empty object and arrays nested",
       {{"x", Json::array({Json::array(), Json::object(), Json::array({1, "два"})})}},
       "{\n  \"x\": [\n    [],\n    {},\n    [\n      1,\n      \"два\"\n    ]\n  ]\n}"},
      {"escapes",
       {{"s", "q\"b\\s/\b\f\n\r\t\x01\x1f\x7f"}},
       "{\n  \"s\": \"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\"\n}"},
      {"Cyrillic stays UTF-8", {{"адрес", "г. Москва — ул. Ленина"}}, "{\n  \"адрес\": \"г. Москва — ул. Ленина\"\n}"},
      {"integers and fractions",
       {{"a", 0}, {"b", -42}, {"c", 18446744073709551615ull}, {"d", 0.1}, {"e", -2.5}, {"f", 1718000000000}},
       "{\n  \"a\": 0,\n  \"b\": -42,\n  \"c\": 18446744073709551615,\n  \"d\": 0.1,\n  \"e\": -2.5,\n"
       "  \"f\": 1718000000000\n}"},
      {"true false null", {{"t", true}, {"f", false}, {"n", nullptr}}, "{\n  \"f\": false,\n  \"n\": null,\n  \"t\": true\n}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text_of(c.entries), c.text);
    EXPECT_EQ(Json::parse(text_of(c.entries)), c.entries);
  }
}

// Each expected text must read back to exactly the same double, so the writer must choose a
// shortest form that round-trips. Exponents keep a sign and two digits, as in 1e-07. The smallest
// subnormal and the largest finite double are included.
TEST(StoreText, FractionsAreShortestAndReadBackExactly) {
  const std::pair<double, const char*> cases[] = {
      {0.1, "0.1"},     {0.3, "0.3"},       {1.0 / 3, "0.3333333333333333"},
      {87.5, "87.5"},   {-123.456, "-123.456"}, {1e-7, "1e-07"},
      {5e-324, "5e-324"}, {1.7976931348623157e308, "1.7976931348623157e+308"},
  };
  for (const auto& [d, expected] : cases) {
    std::string text = text_of({{"v", d}});
    EXPECT_EQ(text, std::string("{\n  \"v\": ") + expected + "\n}");
    EXPECT_EQ(std::strtod(expected, nullptr), d) << expected;
  }
}

// Invalid UTF-8 is refused, not repaired. The message must start with the fixed prefix and fit on
// one line.
TEST(StoreText, InvalidUtf8FailsToSerialize) {
  auto t = store::to_text({{"s", std::string("\xff\xfe")}});
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().rfind("Failed to serialize store. ", 0), 0u) << t.error();
  EXPECT_EQ(t.error().find('\n'), std::string::npos);
}

namespace {

// A clock the test moves by hand: the timer's thread sees the time only when advance() gives it.
class ManualClock final : public store::TimerClock {
 public:
  // The time moves only through advance(), starting from a default-constructed time_point.
  time_point now() const override {
    std::lock_guard lock(mu_);
    return now_;
  }

  // Called on the timer's thread with the timer's lock held. It records which condition variable
  // and mutex to notify, counts the wait and wakes advance(). It then sleeps on cv and ignores the
  // deadline, so only a notify from advance() moves the timer's thread on.
  void wait(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::optional<time_point>) override {
    {
      std::lock_guard own(mu_);
      timer_cv_ = &cv;
      timer_mu_ = lock.mutex();
      ++waits_;
    }
    waited_.notify_all();
    cv.wait(lock);
  }

  // Marks the timer's thread as gone, so an advance() in progress or a later one returns instead
  // of waiting for a wait that will never come.
  void ended() override {
    {
      std::lock_guard own(mu_);
      ended_ = true;
    }
    waited_.notify_all();
  }

  // Moves the time on and returns once the timer's thread has acted on it: it has run what fell due
  // and waits again, or it has ended.
  void advance(std::chrono::milliseconds by) {
    std::unique_lock own(mu_);
    now_ += by;
    // Until the timer's thread has waited once, there is no condition variable to notify.
    waited_.wait(own, [this] { return timer_mu_ || ended_; });
    if (ended_) return;
    std::mutex* timer_mu = timer_mu_;
    std::condition_variable* timer_cv = timer_cv_;
    // mu_ is released before the timer's lock is taken, because wait() takes mu_ while holding the
    // timer's lock. Holding both in the other order could deadlock.
    own.unlock();
    std::size_t next_wait;
    {
      // Under the timer's lock its thread is waiting or will look at the time afresh.
      std::lock_guard timer(*timer_mu);
      // The timer's thread is either inside cv.wait, having released this lock, so the notify
      // reaches it, or it is not yet waiting and will read the new time before it does.
      timer_cv->notify_all();
      std::lock_guard again(mu_);
      // The count is read while the timer's lock is held. The wait the timer's thread records
      // after acting on the new time is therefore the next one; for example, 3 waits so far means
      // advance() returns at 4.
      next_wait = waits_ + 1;
    }
    own.lock();
    waited_.wait(own, [&] { return waits_ >= next_wait || ended_; });
  }

 private:
  mutable std::mutex mu_;  // taken after the timer's own lock, never before it
  std::condition_variable waited_;
  time_point now_{};
  // Set by the timer's first wait; null until then.
  std::mutex* timer_mu_ = nullptr;
  std::condition_variable* timer_cv_ = nullptr;
  // Counts calls to wait(). advance() uses it to tell that the timer's thread has gone round once
  // more.
  std::size_t waits_ = 0;
  bool ended_ = false;
};

class StoreService : public ::testing::Test {
 protected:
  // Every test starts on the manual clock. Tests that need real time call start again with another
  // clock.
  void SetUp() override { start(clock); }

  // The commands over the given clock, in place of any earlier ones.
  void start(std::shared_ptr<store::TimerClock> timer_clock) {
    // The write hook records each write's time under mu and then delegates to write_atomically.
    // The time is recorded before the write, so failed writes are counted too. Replacing the
    // unique_ptr destroys any earlier commands.
    commands = std::make_unique<StoreCommands>(
        folders, resources,
        [this](const auto& file, auto text) {
          {
            std::lock_guard lock(mu);
            write_times.push_back(std::chrono::steady_clock::now());
          }
          return store::write_atomically(file, text);
        },
        std::move(timer_clock));
    commands->register_on(bridge.dispatcher());
  }

  // A relative "settings.json" ends up here, under app_data, as the save tests show.
  fs::path settings() const { return fs::path(folders.app_data) / "settings.json"; }

  int writes() {
    std::lock_guard lock(mu);
    return static_cast<int>(write_times.size());
  }

  std::chrono::steady_clock::time_point first_write() {
    std::lock_guard lock(mu);
    return write_times.at(0);
  }

  // Loads with an automatic save on and empty defaults. It returns the handle, or 0 after
  // recording the failure.
  std::uint32_t load(const std::string& path, Json options = {{"autoSave", true}, {"defaults", Json::object()}}) {
    auto r = bridge.call("store.load", {{"path", path}, {"options", options}});
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? r->json.get<std::uint32_t>() : 0;
  }

  // store.get answers a [value, found] pair, for example [null, false] for a key never set.
  Json get(std::uint32_t rid, const std::string& key) {
    auto r = bridge.call("store.get", {{"rid", rid}, {"key", key}});
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? r->json : Json();
  }

  void set(std::uint32_t rid, const std::string& key, Json value) {
    auto r = bridge.call("store.set", {{"rid", rid}, {"key", key}, {"value", std::move(value)}});
    EXPECT_TRUE(r.ok()) << r.error();
  }

  Reply save(std::uint32_t rid) { return bridge.call("store.save", {{"rid", rid}}); }

  TempDir tmp;
  // Declared after tmp because its initialiser reads tmp.path(). None of these folders exists
  // until a save makes it.
  Folders folders = folders_under(tmp.path());
  ResourceTable resources;
  TestBridge bridge;
  // Guards write_times, which the write hook fills from the pool's workers or the timer's thread
  // while the test reads it.
  std::mutex mu;
  std::vector<std::chrono::steady_clock::time_point> write_times;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  // Declared last, so it is destroyed before the clock, bridge and resource table it was built
  // over.
  std::unique_ptr<StoreCommands> commands;
};

}  // namespace

// Each case gets its own folder, named after the case, and loads with the automatic save off.
// store.entries answers [key, value] pairs, which are rebuilt into an object. Anything that is not
// an object gives the defaults alone. An object is laid over the defaults, and the file's "base"
// wins over the default one.
TEST_F(StoreService, DamagedOrMissingFilesLoadAsTheDefaults) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    Json expected;
  };
  const Json defaults = {{"base", "d"}};
  const Case cases[] = {
      {"missing", std::nullopt, defaults},
      {"not JSON", "{\"base\": \"f\",", defaults},
      {"a JSON array", "[1, 2, 3]", defaults},
      {"a number", "42", defaults},
      {"empty", "", defaults},
      {"an object over the defaults", "{\"base\": \"f\", \"email\": \"a@b.ru\"}", {{"base", "f"}, {"email", "a@b.ru"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path file = tmp / c.name / "settings.json";
    if (c.file) write_file(file, *c.file);
    auto rid = load(file.string(), {{"autoSave", false}, {"defaults", defaults}});
    auto all = bridge.call("store.entries", {{"rid", rid}});
    ASSERT_TRUE(all.ok()) << all.error();
    Json entries = Json::object();
    for (const auto& kv : all->json) entries[kv[0].get<std::string>()] = kv[1];
    EXPECT_EQ(entries, c.expected);
    // A missing file stays missing, because loading writes nothing.
    if (c.file) EXPECT_EQ(read_file(file), *c.file) << "loading leaves the file alone";
    else EXPECT_FALSE(fs::exists(file));
  }
}

TEST_F(StoreService, TheFirstSaveReplacesADamagedFileAndKeepsItBeside) {
  struct Case {
    const char* name;
    std::string text;
  };
  // The "one level past the limit" case puts kMaxJsonDepth arrays inside an object, so its depth
  // is kMaxJsonDepth plus one.
  const std::string history = R"({"history": [{"cad": "50:04:0080501:6165", "at": 1718000000000}])";
  const Case cases[] = {
      {"a trailing comma", R"({"email": "a@b.ru", "history": [],})"},
      {"cut in half", history.substr(0, history.size() / 2)},
      {"UTF-16 text", std::string("\xff\xfe{\0\"\0a\0\"\0:\0 \0001\0}\0", 20)},
      {"an invalid UTF-8 byte", "{\"address\": \"\xd0\xb3. \xff\"}"},
      {"a JSON array", "[\"not\", \"an object\"]"},
      {"nested 60 000 levels", "{\"history\": " + std::string(60000, '[') + std::string(60000, ']') + "}"},
      {"one level past the limit", "{\"h\": " + std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']') + "}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path folder = tmp / c.name;
    fs::path file = folder / "settings.json";
    write_file(file, c.text);
    CapturedLog log;
    auto rid = load(file.string());
    // The defaults are empty here, so a damaged file leaves history absent: [null, false].
    EXPECT_EQ(get(rid, "history"), Json::array({nullptr, false}));
    set(rid, "history", Json::array());
    ASSERT_TRUE(save(rid).ok());
    // The damaged file is kept aside only once: a second save must not add another copy.
    ASSERT_TRUE(save(rid).ok());  // the second save keeps nothing more
    EXPECT_EQ(read_file(file), "{\n  \"history\": []\n}");

    auto names = names_in(folder);
    ASSERT_EQ(names.size(), 2u) << ::testing::PrintToString(names);
    EXPECT_EQ(names[0], "settings.json");
    // The kept copy's suffix is a UTC time, eight date digits, T, six time digits and Z, so the
    // folder holds exactly the new file and this copy.
    EXPECT_TRUE(std::regex_match(names[1], std::regex(R"(settings\.json\.damaged-\d{8}T\d{6}Z)"))) << names[1];
    EXPECT_EQ(read_file(folder / names[1]), c.text) << "the damaged file is kept byte for byte";
    // Exactly one warning is logged, and it names the kept copy so a user can find it.
    EXPECT_EQ(log.lines("warning"), 1) << log.text();
    EXPECT_NE(log.text().find(names[1]), std::string::npos) << log.text();
  }
}

// The reason appears in parentheses: a byte offset for text that does not parse, and the top-level
// type for a non-object. The file's content must never appear in the log.
TEST_F(StoreService, TheLogNamesWhyAFileDidNotLoadButNotWhatItHolds) {
  const std::pair<std::string, std::string> cases[] = {
      {"{\"key\": \"sk-live-0123456789", "not valid JSON at byte 28"},
      {"\"sk-live-0123456789\"", "the top level is string, not an object"},
  };
  for (const auto& [text, reason] : cases) {
    SCOPED_TRACE(text);
    // The two texts differ in length, so a folder named by the length keeps the cases apart.
    fs::path file = tmp / std::to_string(text.size()) / "settings.json";
    write_file(file, text);
    CapturedLog log;
    auto rid = load(file.string());
    ASSERT_TRUE(save(rid).ok());
    EXPECT_NE(log.text().find("(" + reason + ")"), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("sk-live"), std::string::npos) << log.text();
  }
}

// Only damaged content is kept aside. Missing, empty, whitespace-only and valid files are replaced
// without a copy and without a warning.
TEST_F(StoreService, MissingEmptyAndLoadedFilesAreNotKept) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"missing", std::nullopt}, {"empty", ""}, {"blank", " \n"}, {"an object", R"({"base": "f"})"}};
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    fs::path file = tmp / name / "settings.json";
    if (text) write_file(file, *text);
    CapturedLog log;
    auto rid = load(file.string());
    set(rid, "email", "a@b.ru");
    ASSERT_TRUE(save(rid).ok());
    EXPECT_EQ(names_in(file.parent_path()), std::vector<std::string>{"settings.json"});
    EXPECT_EQ(log.lines("warning"), 0) << log.text();
  }
}

// The load still succeeds, with the defaults and one warning carrying the strerror text. An
// explicit save then fails with exactly that text. save_all fails without a word, and the folder
// listing is unchanged: no kept copy and no temporary.
TEST_F(StoreService, AFolderOrALoopOfLinksInPlaceOfTheFileLoadsTheDefaultsAndFailsToSave) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    int error;
  };
  const Case cases[] = {
      {"a folder",
       [](const fs::path& f) {
         fs::create_directories(f);
         write_file(f / "inside", "x");
       },
       EISDIR},
      {"a loop of links",
       [](const fs::path& f) {
         fs::create_directories(f.parent_path());
         // settings.json points at other.json, which points back, so opening either one fails with
         // ELOOP.
         fs::create_symlink("other.json", f);
         fs::create_symlink("settings.json", f.parent_path() / "other.json");
       },
       ELOOP},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path file = tmp / c.name / "settings.json";
    c.make(file);
    auto before = names_in(file.parent_path());
    CapturedLog log;
    auto rid = load(file.string(), {{"autoSave", false}, {"defaults", {{"base", "d"}}}});
    EXPECT_EQ(get(rid, "base"), Json::array({"d", true}));
    EXPECT_EQ(log.lines("warning"), 1) << log.text();
    EXPECT_NE(log.text().find(std::strerror(c.error)), std::string::npos) << log.text();
    set(rid, "email", "a@b.ru");
    auto r = save(rid);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), std::strerror(c.error));
    commands->save_all();  // fails quietly
    EXPECT_EQ(names_in(file.parent_path()), before);
  }
}

// The relative, absolute and ./sub/.. spellings of one file all share one handle, so a change
// through one is seen through another. A different file, or createNew, gets a handle of its own.
TEST_F(StoreService, LoadsOfTheSameFileShareOneHandle) {
  auto first = load("settings.json");
  auto second = load(settings().string());  // the absolute form of the same file
  auto third = load("./sub/../settings.json");
  EXPECT_EQ(first, second);
  EXPECT_EQ(first, third);
  set(first, "email", "a@b.ru");
  EXPECT_EQ(get(second, "email"), Json::array({"a@b.ru", true}));

  auto other = load((tmp / "elsewhere.json").string());
  EXPECT_NE(other, first);
  auto fresh = load("settings.json", {{"createNew", true}});
  EXPECT_NE(fresh, first);
}

// A stored null is found ([null, true]), unlike a missing key. delete answers whether the key was
// there. keys lists "a" before "b" although "b" was set first.
TEST_F(StoreService, CommandsAnswerAsTheDocumentExpects) {
  auto rid = load("settings.json");
  EXPECT_EQ(get(rid, "never"), Json::array({nullptr, false}));
  set(rid, "nothing", nullptr);
  EXPECT_EQ(get(rid, "nothing"), Json::array({nullptr, true}));

  EXPECT_EQ(bridge.call("store.delete", {{"rid", rid}, {"key", "absent"}})->json, false);
  EXPECT_EQ(bridge.call("store.delete", {{"rid", rid}, {"key", "nothing"}})->json, true);
  EXPECT_EQ(get(rid, "nothing"), Json::array({nullptr, false}));

  set(rid, "b", 2);
  set(rid, "a", 1);
  EXPECT_EQ(bridge.call("store.has", {{"rid", rid}, {"key", "a"}})->json, true);
  EXPECT_EQ(bridge.call("store.keys", {{"rid", rid}})->json, Json::array({"a", "b"}));
  EXPECT_EQ(bridge.call("store.length", {{"rid", rid}})->json, 2);
  ASSERT_TRUE(bridge.call("store.clear", {{"rid", rid}}).ok());
  EXPECT_EQ(bridge.call("store.length", {{"rid", rid}})->json, 0);
}

// The error texts are checked exactly. autoSave accepts a boolean or a non-negative whole number
// of milliseconds: a string, -1 and 1.5 are each refused with their own wording. The handle 999 is
// never issued in this test.
TEST_F(StoreService, HandleAndArgumentFailures) {
  auto rid = load("settings.json");
  struct Case {
    const char* key;
    Json args;
    std::string error;
  };
  const Case cases[] = {
      {"store.get", {{"rid", 999}, {"key", "a"}}, "The resource id 999 is invalid."},
      {"store.get", {{"rid", rid}}, "command get missing required key key"},
      {"store.set", {{"rid", rid}, {"key", "a"}}, "command set missing required key value"},
      {"store.load", {{"path", "x.json"}, {"options", {{"autoSave", "soon"}}}},
       "invalid args `options` for command `load`: invalid type for `autoSave`: string \"soon\", expected a boolean "
       "or a number of milliseconds"},
      {"store.load", {{"path", "x.json"}, {"options", {{"autoSave", -1}}}},
       "invalid args `options` for command `load`: invalid type for `autoSave`: integer `-1`, expected a boolean "
       "or a number of milliseconds"},
      {"store.load", {{"path", "x.json"}, {"options", {{"autoSave", 1.5}}}},
       "invalid args `options` for command `load`: invalid type for `autoSave`: floating point `1.5`, expected a "
       "boolean or a number of milliseconds"},
      {"store.load", {{"path", "x.json"}, {"options", {{"defaults", Json::array()}}}},
       "invalid args `options` for command `load`: invalid type for `defaults`: sequence, expected a map"},
      {"store.load", {{"path", "x.json"}, {"options", {{"createNew", "yes"}}}},
       "invalid args `options` for command `load`: invalid type for `createNew`: string \"yes\", expected a boolean"},
      {"store.load", {{"path", "x.json"}, {"options", "fast"}},
       "invalid args `options` for command `load`: invalid type: string \"fast\", expected a map"},
      {"store.load", {{"path", 5}}, "invalid args `path` for command `load`: invalid type: integer `5`"},
  };
  for (const auto& c : cases) {
    auto r = bridge.call(c.key, c.args);
    ASSERT_FALSE(r.ok()) << c.key;
    EXPECT_EQ(r.error(), c.error);
  }
}

// Keys inside nested objects are also written in byte order, whatever order the document sent them
// in. Escaped quotes inside values stay escaped in the file.
TEST_F(StoreService, HistoryEntryKeysAreWrittenInByteOrder) {
  auto rid = load("settings.json");
  auto r = bridge.call_text("store.set",
                            R"({"rid":)" + std::to_string(rid) +
                                R"(,"key":"history","value":[{"status_label":"Норма","score":87.5,"level":"green",)"
                                R"("cad":"50:04:0080501:6165","at":1718000000000,"address":"г. Москва, ул. \"Ленина\""}]})");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(save(rid).ok());
  EXPECT_EQ(read_file(settings()),
            "{\n"
            "  \"history\": [\n"
            "    {\n"
            "      \"address\": \"г. Москва, ул. \\\"Ленина\\\"\",\n"
            "      \"at\": 1718000000000,\n"
            "      \"cad\": \"50:04:0080501:6165\",\n"
            "      \"level\": \"green\",\n"
            "      \"score\": 87.5,\n"
            "      \"status_label\": \"Норма\"\n"
            "    }\n"
            "  ]\n"
            "}");
}

// The default delay is 100 ms. At 99 ms nothing is written and not even the folder exists, because
// the folder is made only by the write itself, at 100 ms.
TEST_F(StoreService, FirstChangeCreatesTheFolderAndFileAfterTheDelay) {
  ASSERT_FALSE(fs::exists(folders.app_data));
  auto rid = load("settings.json");
  set(rid, "fingerprint", "3f2a");
  clock->advance(99ms);
  EXPECT_EQ(writes(), 0);
  EXPECT_FALSE(fs::exists(folders.app_data));
  clock->advance(1ms);
  EXPECT_EQ(writes(), 1);
  EXPECT_EQ(read_file(settings()), "{\n  \"fingerprint\": \"3f2a\"\n}");
}

// With the steady clock the write must come at least 100 ms after the change.
TEST_F(StoreService, OnTheSteadyClockTheFirstChangeIsWrittenAfterTheDelay) {
  start(store::steady_timer_clock());
  auto rid = load("settings.json");
  auto before = std::chrono::steady_clock::now();
  set(rid, "fingerprint", "3f2a");
  ASSERT_TRUE(eventually([&] { return writes() == 1 && fs::exists(settings()); }));
  EXPECT_GE(first_write() - before, 100ms);
  EXPECT_EQ(read_file(settings()), "{\n  \"fingerprint\": \"3f2a\"\n}");
}

TEST_F(StoreService, ABurstOfChangesFoldsIntoOneWriteAfterTheLast) {
  auto rid = load("settings.json", {{"autoSave", 300}});
  for (int i = 0; i < 5; ++i) {
    set(rid, "n", i);
    clock->advance(20ms);
  }
  // The last change came 20 ms ago: its write is due 280 ms from now.
  clock->advance(279ms);
  EXPECT_EQ(writes(), 0);
  clock->advance(1ms);
  // Each change restarts the delay. The sets come at 0, 20, 40, 60 and 80 ms; the last one is due
  // at 380 ms, and the clock reaches 379 and then 380. The 600 ms that follow bring no second
  // write, because nothing has changed since.
  EXPECT_EQ(writes(), 1);
  clock->advance(600ms);
  EXPECT_EQ(writes(), 1);
  EXPECT_EQ(read_file(settings()), "{\n  \"n\": 4\n}");
}

TEST_F(StoreService, ExplicitSaveWritesAtOnceAndCancelsThePendingOne) {
  auto rid = load("settings.json", {{"autoSave", 200}});
  set(rid, "a", 1);
  ASSERT_TRUE(save(rid).ok());
  EXPECT_EQ(writes(), 1);
  EXPECT_EQ(read_file(settings()), "{\n  \"a\": 1\n}");
  // The explicit save has cancelled the pending automatic one, so going well past 200 ms adds no
  // write.
  clock->advance(600ms);
  EXPECT_EQ(writes(), 1);
}

TEST_F(StoreService, WithoutAutoSaveOnlyExplicitAndEndOfRunSavesWrite) {
  auto a = load("settings.json", {{"autoSave", false}});
  auto b = load((tmp / "second" / "other.json").string(), {{"autoSave", false}});
  auto blocked = load((tmp / "file" / "x.json").string(), {{"autoSave", false}});
  // The file is written after the load, where the blocked store's folder belongs, so its save
  // cannot make the folder.
  write_file(tmp / "file", "a file where a folder should be");
  set(a, "a", 1);
  set(b, "b", 2);
  set(blocked, "c", 3);
  clock->advance(400ms);
  EXPECT_EQ(writes(), 0);

  commands->save_all();  // the failed save of the blocked store is silent
  // All three stores are attempted, the blocked one included, because the hook counts a write
  // before it is tried. Only the two others reach their files.
  EXPECT_EQ(writes(), 3);
  EXPECT_EQ(read_file(settings()), "{\n  \"a\": 1\n}");
  EXPECT_EQ(read_file(tmp / "second" / "other.json"), "{\n  \"b\": 2\n}");
}

TEST_F(StoreService, EndOfRunSavesEveryOpenStoreOnce) {
  auto rid = load("settings.json");
  set(rid, "a", 1);  // an automatic save is pending
  commands->save_all();
  EXPECT_EQ(writes(), 1);
  EXPECT_EQ(read_file(settings()), "{\n  \"a\": 1\n}");
  clock->advance(300ms);
  // save_all also cancelled the pending automatic save, so the delay passing adds no second write.
  EXPECT_EQ(writes(), 1);
}

TEST_F(StoreService, ASaveThatRunsOutOfSpaceLeavesTheOldFileWhole) {
  const std::string old_text = "{\n  \"base\": \"https://old.example\"\n}";
  write_file(settings(), old_text);
  auto rid = load("settings.json", {{"autoSave", false}});
  set(rid, "history", std::string(4000, 'h'));
  // r starts as a success, so the assertion below holds only if the save inside the limit really
  // failed.
  Reply r = Answer::none();
  {
    // The limit is lifted when this block ends, so the retry below runs with room again.
    FileSizeLimit full(100);
    r = save(rid);
  }
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), std::strerror(EFBIG));
  EXPECT_EQ(read_file(settings()), old_text);
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(folders.app_data)) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<fs::path>{"settings.json"}) << "no temporary file is left behind";

  ASSERT_TRUE(save(rid).ok());  // with room again, the save goes through
  EXPECT_EQ(Json::parse(read_file(settings()))["history"], std::string(4000, 'h'));
}

TEST_F(StoreService, AFailedExplicitSaveFailsWithOneLine) {
  // With a file where home should be, no folder under it can be made. The error must still be one
  // non-empty line.
  write_file(tmp / "home", "a file where the home folder should be");
  auto rid = load("settings.json");
  set(rid, "a", 1);
  auto r = save(rid);
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().empty());
  EXPECT_EQ(r.error().find('\n'), std::string::npos);
}

// The arguments' own object counts as one level. A value nested kMaxJsonDepth deep therefore
// totals one level past the limit and is refused, as are far deeper ones. kMaxJsonDepth - 1 is the
// deepest value accepted.
TEST_F(StoreService, DeepValuesFromThePageAreRefusedAndWhatPassesSurvivesASaveAndALoad) {
  auto rid = load("settings.json", {{"autoSave", false}});
  const std::string refused = "invalid args `value` for command `set`: nested deeper than " +
                              std::to_string(kMaxJsonDepth) + " levels";
  for (std::size_t depth : {kMaxJsonDepth, std::size_t{50000}, std::size_t{100000}}) {
    SCOPED_TRACE(depth);
    auto r = bridge.call_text("store.set",
                              R"({"rid":)" + std::to_string(rid) + R"(,"key":"history","value":)" + nested(depth) + "}");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), refused);
  }
  // The deepest value the arguments admit: the arguments' own map is one level.
  const std::string deepest = nested(kMaxJsonDepth - 1);
  auto r = bridge.call_text("store.set", R"({"rid":)" + std::to_string(rid) + R"(,"key":"history","value":)" + deepest + "}");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(get(rid, "history"), Json::array({Json::parse(deepest), true}));
  ASSERT_TRUE(save(rid).ok());

  // A second set of commands, built with the two-argument constructor and its own bridge over the
  // same folders, reads the saved file back as a later run would.
  StoreCommands later(folders, resources);
  TestBridge other;
  later.register_on(other.dispatcher());
  auto again = other.call("store.load", {{"path", "settings.json"}, {"options", {{"autoSave", false}}}});
  ASSERT_TRUE(again.ok()) << again.error();
  auto value = other.call("store.get", {{"rid", again->json}, {"key", "history"}});
  ASSERT_TRUE(value.ok()) << value.error();
  EXPECT_EQ(value->json, Json::array({Json::parse(deepest), true})) << "a saved file loads back";
}

// The settings file is a relative link into another folder. A save writes through to the target,
// and the link stays a link. The target's folder gets no leftover temporary. A dangling link loads
// empty, and its save creates the target.
TEST_F(StoreService, ALinkedSettingsFileIsSavedWhereItPoints) {
  fs::create_directories(folders.app_data);
  const fs::path dotfiles = tmp / "dotfiles";
  struct Case {
    const char* name;
    std::optional<std::string> target_text;  // none: the link dangles
    Json loaded;
  };
  const Case cases[] = {
      {"a link to a file", R"({"email": "a@b.ru"})", {{"email", "a@b.ru"}}},
      {"a dangling link", std::nullopt, Json::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = dotfiles / c.name / "meridot.json";
    const fs::path link = fs::path(folders.app_data) / (std::string(c.name) + ".json");
    fs::create_directories(target.parent_path());
    if (c.target_text) write_file(target, *c.target_text);
    fs::create_symlink(fs::relative(target, link.parent_path()), link);

    auto rid = load(link.string(), {{"autoSave", false}});
    auto all = bridge.call("store.entries", {{"rid", rid}});
    ASSERT_TRUE(all.ok());
    Json entries = Json::object();
    for (const auto& kv : all->json) entries[kv[0].get<std::string>()] = kv[1];
    EXPECT_EQ(entries, c.loaded);
    set(rid, "base", "https://b");
    ASSERT_TRUE(save(rid).ok());
    EXPECT_TRUE(fs::is_symlink(link)) << "the link stays a link";
    EXPECT_EQ(Json::parse(read_file(target))["base"], "https://b");
    EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"meridot.json"});
  }
}

// The first save makes app_data and its parent with owner-only access, and writes the file as
// owner read and write only.
TEST_F(StoreService, FoldersAndFilesArePrivate) {
  const auto owner = fs::perms::owner_all;
  const auto rw = fs::perms::owner_read | fs::perms::owner_write;
  // A first save makes the folder and its missing parents.
  auto rid = load("settings.json");
  set(rid, "email", "a@b.ru");
  ASSERT_TRUE(save(rid).ok());
  EXPECT_EQ(mode_of(folders.app_data), owner);
  EXPECT_EQ(mode_of(fs::path(folders.app_data).parent_path()), owner);
  EXPECT_EQ(mode_of(settings()), rw);

  // What an earlier version left open is closed when the store loads.
  TempDir other;
  Folders old = folders_under(other.path());
  write_file(fs::path(old.app_data) / "settings.json", R"({"email": "a@b.ru"})");
  // The folder and the file are set group- and world-readable here, and loading alone must tighten
  // them.
  fs::permissions(old.app_data, owner | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
  fs::permissions(fs::path(old.app_data) / "settings.json", rw | fs::perms::group_read | fs::perms::others_read);
  StoreCommands earlier(old, resources);
  TestBridge b;
  earlier.register_on(b.dispatcher());
  ASSERT_TRUE(b.call("store.load", {{"path", "settings.json"}}).ok());
  EXPECT_EQ(mode_of(old.app_data), owner);
  EXPECT_EQ(mode_of(fs::path(old.app_data) / "settings.json"), rw);
}

// Only names of the form settings.json.<16 hex digits>.tmp count as leftovers. An extra suffix, a
// non-hex middle, another base name, the kept damaged copy and 17 digits are all left alone. So is
// a temporary locked with flock, because its save is still running. The log reports the number
// removed.
TEST_F(StoreService, LoadingRemovesTheTemporariesOfUnfinishedSaves) {
  fs::create_directories(folders.app_data);
  const fs::path folder = folders.app_data;
  const std::vector<std::string> leftovers = {"settings.json.0123456789abcdef.tmp", "settings.json.fedcba9876543210.tmp"};
  const std::vector<std::string> others = {
      "settings.json.0123456789abcdef.tmp.bak", "settings.json.old.tmp", "other.json.0123456789abcdef.tmp",
      "settings.json.damaged-20260101T000000Z", "settings.json.00000000000000000.tmp",  // 17 digits
      "settings.json.aaaaaaaaaaaaaaaa.tmp",  // still being written: another process holds its lock
  };
  for (const auto& n : leftovers) write_file(folder / n, "{\n  \"half");
  for (const auto& n : others) write_file(folder / n, "x");
  // The lock is held on this descriptor until after the load and released by close.
  int busy = ::open((folder / others.back()).c_str(), O_RDONLY);
  ASSERT_GE(busy, 0);
  ASSERT_EQ(::flock(busy, LOCK_EX), 0);

  CapturedLog log;
  load("settings.json");
  ::close(busy);
  std::vector<std::string> expected = others;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(folder), expected);
  EXPECT_NE(log.text().find("removed 2 temporary files"), std::string::npos) << log.text();
}

namespace {

ino_t inode_of(const fs::path& p) {
  struct stat st {};
  // 0 stands for no file, so the file's first appearance also counts as a change.
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

int temporaries_in(const fs::path& folder) {
  int n = 0;
  // A name that is just ".tmp" does not count.
  for (const auto& name : names_in(folder)) n += name.size() > 4 && name.ends_with(".tmp");
  return n;
}

}  // namespace

// A process killed while it saves: the file is always one whole save, a kill leaves at most one
// temporary file, and the next load removes it.
TEST(StoreKill, KilledSavesLeaveAWholeFileAndTheNextLoadRemovesTheirTemporaries) {
  // One body serves two roles: the child started by the loop below saves without end, and the
  // parent kills it and inspects what is left.
  const std::string self = testing_support::current_test();
  if (testing_support::is_child_test(self)) {
    // The child: saves as fast as it can, in sizes that take a while to write, until it is killed.
    Folders folders = folders_under(g_getenv("MERIDOT_KILL_ROOT"));
    ResourceTable resources;
    TestBridge bridge;
    StoreCommands commands(folders, resources);
    commands.register_on(bridge.dispatcher());
    auto rid = bridge.call("store.load", {{"path", "settings.json"}, {"options", {{"autoSave", false}}}})->json;
    for (int i = 0;; ++i) {
      if (i % 10 == 0) {
        // Every tenth pass the blob changes size, cycling from 300000 to 2100000 bytes; for
        // example, i = 30 gives 30 / 10 % 7 + 1 = 4, so 1200000. size records the blob's length
        // for the check after each kill.
        std::size_t size = static_cast<std::size_t>(i / 10 % 7 + 1) * 300000;
        (void)bridge.call("store.set", {{"rid", rid}, {"key", "blob"}, {"value", std::string(size, 'h')}});
        (void)bridge.call("store.set", {{"rid", rid}, {"key", "size"}, {"value", size}});
      }
      (void)bridge.call("store.save", {{"rid", rid}});
    }
  }

  TempDir root;
  const fs::path folder = folders_under(root.path()).app_data;
  const fs::path file = folder / "settings.json";
  // A fixed seed makes the random kill delays the same on every run.
  std::mt19937 random(12345);
  int kills = 0, left_behind = 0;
  for (int round = 0; round < 40; ++round) {
    std::string filter = "--gtest_filter=" + self;
    std::vector<char*> argv{const_cast<char*>("/proc/self/exe"), filter.data(), nullptr};
    gchar** envp = g_get_environ();
    envp = g_environ_setenv(envp, "MERIDOT_CHILD_TEST", self.c_str(), TRUE);
    envp = g_environ_setenv(envp, "MERIDOT_KILL_ROOT", root.path().c_str(), TRUE);
    // The inode is taken before the spawn, so a different one afterwards shows that the child has
    // put a new file in place.
    const ino_t before = inode_of(file);
    GPid pid = 0;
    GError* error = nullptr;
    bool spawned = g_spawn_async(nullptr, argv.data(), envp,
                                 GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr, nullptr,
                                 &pid, &error);
    g_strfreev(envp);
    ASSERT_TRUE(spawned) << error->message;
    // Once this child has put a save in place it saves without a pause. Odd rounds kill it at a
    // random moment, even ones as soon as a save's temporary file is seen.
    ASSERT_TRUE(eventually([&] { return inode_of(file) != before; }, std::chrono::seconds(30)));
    if (round % 2) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 80)(random)));
    } else {
      eventually([&] { return temporaries_in(folder) > 0; }, std::chrono::milliseconds(2000));
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    g_spawn_close_pid(pid);
    // The child must die by the signal. Exiting on its own would mean its endless save loop
    // stopped.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended on its own: " << status;
    ++kills;

    Json saved = Json::parse(read_file(file), nullptr, false);
    ASSERT_TRUE(saved.is_object()) << "after kill " << kills;
    // The blob's length must match the recorded size, which shows the file is one whole save and
    // not a mix of two.
    EXPECT_EQ(saved["blob"].get<std::string>().size(), saved["size"].get<std::size_t>()) << "one whole save";
    int tmp = temporaries_in(folder);
    // Each child's load clears the temporaries of earlier kills, so at most the latest kill's one
    // remains.
    EXPECT_LE(tmp, 1) << "the child's load removed the earlier kills' temporaries";
    left_behind += tmp;
  }
  // If no kill ever left a temporary, none landed mid-save and the checks above showed nothing.
  EXPECT_GT(left_behind, 0) << "no kill landed in a save; the test proves nothing";
  ::testing::Test::RecordProperty("temporaries_left_by_kills", left_behind);

  // A last load in this process must remove the final kill's temporary as well.
  ResourceTable resources;
  TestBridge bridge;
  StoreCommands commands(folders_under(root.path()), resources);
  commands.register_on(bridge.dispatcher());
  ASSERT_TRUE(bridge.call("store.load", {{"path", "settings.json"}}).ok());
  EXPECT_EQ(temporaries_in(folder), 0);
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"settings.json"});
}

// The program's own signal set-up, in a process of its own: without it the first write past the
// limit ends the process with SIGXFSZ.
TEST(StoreFileSizeLimit, ASavePastTheLimitFailsWithItsTextAndTheProcessGoesOn) {
  const std::string self = testing_support::current_test();
  if (testing_support::is_child_test(self)) {
    // Set up before the limit is lowered, so a write past the limit fails with EFBIG instead of
    // ending the child.
    prepare_process_signals();
    Folders folders = folders_under(g_getenv("MERIDOT_LIMIT_ROOT"));
    ResourceTable resources;
    TestBridge bridge;
    StoreCommands commands(folders, resources);
    commands.register_on(bridge.dispatcher());
    auto rid = bridge.call("store.load", {{"path", "settings.json"}, {"options", {{"autoSave", false}}}});
    ASSERT_TRUE(rid.ok()) << rid.error();
    ASSERT_TRUE(bridge.call("store.set", {{"rid", rid->json}, {"key", "history"}, {"value", std::string(4000, 'h')}}).ok());
    // The soft limit is 1000 bytes and the hard limit unlimited; the 4000-byte history cannot fit
    // under it.
    rlimit limit{1000, RLIM_INFINITY};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    auto saved = bridge.call("store.save", {{"rid", rid->json}});
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), std::strerror(EFBIG));
    commands.save_all();  // the end-of-run save fails quietly
    return;
  }
  TempDir root;
  const std::string old_text = "{\n  \"email\": \"a@b.ru\"\n}";
  const fs::path file = fs::path(folders_under(root.path()).app_data) / "settings.json";
  write_file(file, old_text);
  // The child must have run and passed its one test. The parent then checks that the old file
  // survived whole and that nothing was left beside it.
  testing_support::expect_child_passed(testing_support::run_child_test(self, {{"MERIDOT_LIMIT_ROOT", root.path()}}));
  EXPECT_EQ(read_file(file), old_text);
  EXPECT_EQ(names_in(file.parent_path()), std::vector<std::string>{"settings.json"});
}

// Run as a user who may not read the file (the test's process leaves root for that, as root reads
// everything). A file it may not write either stays as it is and every save fails; one it may write
// is kept beside before the first save replaces it.
TEST(StoreUnreadable, AFileThatCannotBeReadLoadsTheDefaultsAndIsNeverLost) {
  const std::string self = testing_support::current_test();
  struct Case {
    const char* name;
    fs::perms mode;
    std::optional<int> save_error;
  };
  const Case cases[] = {
      {"neither readable nor writable", fs::perms::none, EACCES},
      {"writable only", fs::perms::owner_write, std::nullopt},
  };
  const std::string old_text = "{\n  \"email\": \"a@b.ru\"\n}";
  constexpr uid_t kNobody = 65534;

  if (testing_support::is_child_test(self)) {
    if (::geteuid() == 0) {
      // The group is dropped first, because after setuid the process may no longer change its
      // group.
      ASSERT_TRUE(::setgid(kNobody) == 0 && ::setuid(kNobody) == 0);
    }
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      Folders folders = folders_under(fs::path(g_getenv("MERIDOT_UNREADABLE_ROOT")) / c.name);
      ResourceTable resources;
      TestBridge bridge;
      StoreCommands commands(folders, resources);
      commands.register_on(bridge.dispatcher());
      CapturedLog log;
      auto rid = bridge.call("store.load", {{"path", "settings.json"}, {"options", {{"autoSave", false}}}});
      ASSERT_TRUE(rid.ok()) << rid.error();
      // An unreadable file loads as the empty defaults, and the log carries the EACCES text.
      EXPECT_EQ(bridge.call("store.length", {{"rid", rid->json}})->json, 0);
      EXPECT_NE(log.text().find(std::strerror(EACCES)), std::string::npos) << log.text();
      ASSERT_TRUE(bridge.call("store.set", {{"rid", rid->json}, {"key", "base"}, {"value", "https://b"}}).ok());
      auto saved = bridge.call("store.save", {{"rid", rid->json}});
      if (c.save_error) {
        ASSERT_FALSE(saved.ok());
        EXPECT_EQ(saved.error(), std::strerror(*c.save_error));
      } else {
        EXPECT_TRUE(saved.ok()) << saved.error();
      }
    }
    return;
  }

  TempDir root;
  for (const auto& c : cases) {
    fs::path file = fs::path(folders_under(root / c.name).app_data) / "settings.json";
    write_file(file, old_text);
    fs::permissions(file, c.mode);
  }
  if (::geteuid() == 0) {
    // lchown changes links themselves rather than their targets. Once the whole tree and its root
    // belong to kNobody, the child may write the folders after it drops root.
    for (const auto& e : fs::recursive_directory_iterator(root.path()))
      ASSERT_EQ(::lchown(e.path().c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chown(root.path().c_str(), kNobody, kNobody), 0);
  }
  testing_support::expect_child_passed(testing_support::run_child_test(self, {{"MERIDOT_UNREADABLE_ROOT", root.path()}}));

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path folder = folders_under(root / c.name).app_data;
    auto names = names_in(folder);
    if (c.save_error) {
      EXPECT_EQ(names, std::vector<std::string>{"settings.json"});
      EXPECT_EQ(read_file(folder / "settings.json"), old_text);
    } else {
      ASSERT_EQ(names.size(), 2u) << ::testing::PrintToString(names);
      // The writable-only file is kept beside under an "unreadable-" suffix, not "damaged-", and
      // then replaced by the new save.
      EXPECT_TRUE(std::regex_match(names[1], std::regex(R"(settings\.json\.unreadable-\d{8}T\d{6}Z)"))) << names[1];
      EXPECT_EQ(read_file(folder / names[1]), old_text);
      EXPECT_EQ(Json::parse(read_file(folder / "settings.json"))["base"], "https://b");
    }
  }
}
