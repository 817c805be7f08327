// The command bridge's own failures and handles, through the Dispatcher with small test handlers.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

#include "call_scope.hpp"
#include "core/bridge.hpp"
#include "core/resources.hpp"
#include "service_harness.hpp"

using namespace meridot;
using meridot::testing::kMainCaller;

namespace {

// A minimal resource kind holding a JSON object of values, which the store.get handler below
// reads.
struct TestStore : Resource {
  Json values = Json::object();
};
// A second resource kind with no content. Its handle is used to show that a live id of the wrong
// kind is refused.
struct FetchBody : Resource {};

class Bridge : public ::testing::Test {
 protected:
  // Registers three handlers. store.get looks up a TestStore by rid and answers [value, present],
  // passing any argument or lookup error through unchanged. resources.close closes a handle.
  // fs.write_file requires a raw payload with no JSON arguments and a path header that arrives
  // still percent-encoded, and echoes the payload back as bytes.
  void SetUp() override {
    dispatcher.add("store.get", [this](const Invocation& inv) -> Reply {
      auto rid = inv.arg<std::uint32_t>("rid");
      if (!rid) return std::move(rid).take_error();
      auto key = inv.arg<std::string>("key");
      if (!key) return std::move(key).take_error();
      auto store = resources.get<TestStore>(*rid);
      if (!store) return std::move(store).take_error();
      return Answer::of(Json::array({(*store)->values.value(*key, Json()), (*store)->values.contains(*key)}));
    });
    dispatcher.add("resources.close", [this](const Invocation& inv) -> Reply {
      auto rid = inv.arg<std::uint32_t>("rid");
      if (!rid) return std::move(rid).take_error();
      if (auto r = resources.close(*rid); !r) return std::move(r).take_error();
      return Answer::none();
    });
    dispatcher.add("fs.write_file", [](const Invocation& inv) -> Reply {
      if (!inv.raw || !inv.args.empty()) return fail("expected a raw payload");
      if (inv.header("path") != "%2Ftmp%2F%D0%BE%D1%82%D1%87%D1%91%D1%82.pdf") return fail("path header lost");
      return Answer::of_bytes(inv.payload);
    });
  }
  // Stops the pool's workers before the dispatcher and resource table declared after it are
  // destroyed, so no queued handler touches them afterwards.
  void TearDown() override { pool.stop(); }

  // Sends the arguments as the JSON body of a non-raw call from the main caller, with no headers.
  Reply call(std::string key, const Json& args) {
    std::string body = args.dump();
    return call(Call{std::move(key), kMainCaller, false, Bytes(body.begin(), body.end()), {}});
  }
  // Turns the callback-based dispatch into a blocking call. The reply fulfils a promise, and the
  // future waits for it, so the promise captured by reference outlives the callback.
  Reply call(Call c) {
    std::promise<Reply> p;
    auto f = p.get_future();
    dispatcher.dispatch(std::move(c), [&p](Reply r) { p.set_value(std::move(r)); });
    return f.get();
  }

  WorkerPool pool{2};
  Dispatcher dispatcher{permission_set(), pool};
  ResourceTable resources;
};

}  // namespace

// A handle resolves only to a live resource of the requested kind. A FetchBody id, a closed
// TestStore id and a never-issued id all fail with the same text, and closing an already closed id
// fails the same way.
TEST_F(Bridge, HandlesNameOneObjectOfOneKind) {
  auto store = std::make_shared<TestStore>();
  store->values["saveDir"] = "/home/u";
  const std::uint32_t store_rid = resources.add(store);
  const std::uint32_t body_rid = resources.add(std::make_shared<FetchBody>());
  const std::uint32_t closed_rid = resources.add(std::make_shared<TestStore>());
  ASSERT_TRUE(call("resources.close", {{"rid", closed_rid}}).ok());

  auto ok = call("store.get", {{"rid", store_rid}, {"key", "saveDir"}});
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->json, Json::array({"/home/u", true}));

  for (std::uint32_t rid : {body_rid, closed_rid, 999u}) {
    auto r = call("store.get", {{"rid", rid}, {"key", "saveDir"}});
    ASSERT_FALSE(r.ok()) << rid;
    EXPECT_EQ(r.error(), "The resource id " + std::to_string(rid) + " is invalid.");
  }
  auto again = call("resources.close", {{"rid", closed_rid}});
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "The resource id " + std::to_string(closed_rid) + " is invalid.");
}

// Each case gives either the exact error or, when it ends in ": ", a prefix that the real error
// must extend with some detail. The errors name the command without its "store." prefix, and a
// missing rid is reported before a missing key.
TEST_F(Bridge, MissingAndMistypedArguments) {
  const std::uint32_t rid = resources.add(std::make_shared<TestStore>());
  struct Case {
    Json args;
    std::string error;  // exact, or the expected beginning when it ends in ": "
  } cases[] = {
      {Json::object(), "command get missing required key rid"},
      {{{"key", "k"}}, "command get missing required key rid"},
      {{{"rid", rid}}, "command get missing required key key"},
      {{{"rid", "1"}, {"key", "k"}}, "invalid args `rid` for command `get`: "},
      {{{"rid", Json::array({1})}, {"key", "k"}}, "invalid args `rid` for command `get`: "},
      {{{"rid", rid}, {"key", 5}}, "invalid args `key` for command `get`: "},
      {{{"rid", rid}, {"key", nullptr}}, "invalid args `key` for command `get`: "},
  };
  for (const auto& c : cases) {
    auto r = call("store.get", c.args);
    ASSERT_FALSE(r.ok()) << c.args.dump();
    if (c.error.ends_with(": "))
      EXPECT_TRUE(r.error().starts_with(c.error) && r.error().size() > c.error.size()) << r.error();
    else
      EXPECT_EQ(r.error(), c.error);
    // Whatever detail is appended, argument errors must stay on one line.
    EXPECT_EQ(r.error().find('\n'), std::string::npos);
  }
}

// nlohmann's get<unsigned>() would turn true into 1, -1 into 4294967295 and 1.5 into 1.
TEST_F(Bridge, NumbersOfAnotherKindAreMistyped) {
  // The only live handle is 1, which is exactly what true or a truncated 1.5 would coerce to. A
  // failure therefore proves the type check and not a failed lookup.
  const std::uint32_t rid = resources.add(std::make_shared<TestStore>());
  ASSERT_EQ(rid, 1u);
  for (Json bad : {Json(true), Json(-1), Json(1.5)}) {
    auto r = call("store.get", {{"rid", bad}, {"key", "k"}});
    EXPECT_FALSE(r.ok()) << bad.dump();
    if (!r.ok()) {
      EXPECT_TRUE(r.error().starts_with("invalid args `rid` for command `get`: ")) << r.error();
    }
  }
}

// A body that is not a JSON object, or that nests deeper than 256 levels, is refused before the
// handler runs. The depth check comes first: an over-deep array at top level, or even an
// unterminated one, reports depth rather than "not JSON" or "expected a map". When the deep value
// sits under a top-level key, that key is named, and with an escaped quote in it the first such
// key is reported unescaped.
TEST_F(Bridge, BodiesThatAreNoArgumentMapAndArgumentsNestedTooDeep) {
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  const std::string too_deep = ": nested deeper than 256 levels";
  struct Case {
    std::string body, error;
  } cases[] = {
      {"not json", "invalid args for command `get`: not JSON"},
      {"{\"rid\":", "invalid args for command `get`: not JSON"},
      {"[1,2]", "invalid args for command `get`: expected a map"},
      {"\"text\"", "invalid args for command `get`: expected a map"},
      {deep, "invalid args for command `get`" + too_deep},
      {"[{\"value\":" + deep + "}]", "invalid args for command `get`" + too_deep},
      {"{\"rid\":1,\"value\":" + deep + "}", "invalid args `value` for command `get`" + too_deep},
      {"{\"shallow\":[[1]],\"value\":{\"inner\":" + deep + "}}", "invalid args `value` for command `get`" + too_deep},
      {"{\"value\":" + std::string(300, '['), "invalid args `value` for command `get`" + too_deep},
      {"{\"va\\\"lue\":" + deep + ",\"rid\":" + deep + "}", "invalid args `va\"lue` for command `get`" + too_deep},
  };
  for (const auto& c : cases) {
    auto r = call(Call{"store.get", kMainCaller, false, Bytes(c.body.begin(), c.body.end()), {}});
    ASSERT_FALSE(r.ok()) << c.body;
    EXPECT_EQ(r.error(), c.error) << c.body.substr(0, 40);
  }
  // An empty body prepares to an empty argument map instead of failing as invalid JSON.
  auto empty = dispatcher.prepare(Call{"store.get", kMainCaller, false, {}, {}});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->args, Json::object());
}

// All 256 byte values must pass through a raw call unchanged, and the headers must reach the
// handler as sent.
TEST_F(Bridge, RawPayloadOfEveryByteValueRoundTrips) {
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  Call c{"fs.write_file", kMainCaller, true, all,
         {{"path", "%2Ftmp%2F%D0%BE%D1%82%D1%87%D1%91%D1%82.pdf"}, {"options", "{}"}}};

  // prepare exposes what dispatch would decide: the command name without its service prefix, the
  // granted command scopes, and the global scope of the fs service.
  auto prepared = dispatcher.prepare(c);
  ASSERT_TRUE(prepared.ok()) << prepared.error();
  EXPECT_EQ(prepared->command, "write_file");
  EXPECT_EQ(prepared->scopes, std::vector<const ScopeRecord*>{&permission_set().command_scopes.at(6)});
  EXPECT_EQ(prepared->global_scope, &globalScope(permission_set(), "fs"));

  auto r = call(std::move(c));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->kind, Answer::Kind::Bytes);
  EXPECT_EQ(r->bytes, all);
}

// A command whose service has no global entries still gets a non-null global scope, whose allow
// list is empty.
TEST_F(Bridge, PreparedHttpCallsCarryTheirCommandScopeAndAnEmptyGlobalOne) {
  auto inv = dispatcher.prepare(Call{"http.fetch_send", kMainCaller, false, {}, {}});
  ASSERT_TRUE(inv.ok());
  EXPECT_EQ(inv->scopes, std::vector<const ScopeRecord*>{&permission_set().command_scopes.at(3)});
  ASSERT_NE(inv->global_scope, nullptr);
  EXPECT_TRUE(inv->global_scope->allow.empty());
}

// Handlers that throw, on the worker pool and on the dispatching thread: each call is answered once
// with the exception's text on one line, and the same single worker goes on serving.
TEST(BridgeGuards, AThrowingHandlerIsAnsweredWithItsTextAndTheBridgeGoesOn) {
  // One worker serves every call, so a worker lost or blocked by a throwing handler would stall
  // the t.ok call that follows each case.
  PermissionSet set = meridot::testing::grant({{"t.sync", 0}, {"t.async", 0}, {"t.ok", 0}});
  WorkerPool pool(1);
  Dispatcher d(set, pool);
  std::function<void()> sync_throw, async_throw;
  d.add("t.sync", [&](const Invocation&) -> Reply {
    sync_throw();
    return Answer::of("no throw");
  });
  d.add_async("t.async", [&](Invocation, ReplyFn) { async_throw(); });
  d.add("t.ok", [](const Invocation&) -> Reply { return Answer::of("still here"); });

  // Expected texts: the exception's what() with line breaks and control characters escaped, only
  // the prefix of the JSON library's message, and an empty entry for an empty what() or a thrown
  // int. An empty entry means the general "unknown exception" text naming the command.
  struct Case {
    const char* name;
    std::function<void()> thrower;
    std::string error;
  } cases[] = {
      {"runtime_error", [] { throw std::runtime_error("disk on fire"); }, "disk on fire"},
      {"text of two lines", [] { throw std::runtime_error("first\nsecond\r\x1b"); }, "first\\nsecond\\r\\u001b"},
      {"JSON type error", [] { (void)Json(5).get<std::string>(); }, "[json.exception.type_error.302] "},
      {"bad_alloc", [] { throw std::bad_alloc(); }, "std::bad_alloc"},
      {"empty what()", [] { throw std::runtime_error(""); }, ""},
      {"not an exception class", [] { throw 42; }, ""},
  };
  for (const auto& c : cases) {
    sync_throw = async_throw = c.thrower;
    for (const char* key : {"t.sync", "t.async"}) {
      const std::string general = std::string("command ") + key + " failed with an unknown exception";
      const std::string want = c.error.empty() ? general : c.error;
      auto r = meridot::testing::call(d, key);
      ASSERT_FALSE(r.ok()) << c.name << " " << key;
      // Texts ending in "] " are compared as prefixes, because the library message after its id is
      // not pinned down here.
      if (want.ends_with("] "))
        EXPECT_TRUE(r.error().starts_with(want)) << c.name << " " << key << ": " << r.error();
      else
        EXPECT_EQ(r.error(), want) << c.name << " " << key;
      // After each failure the same bridge must still answer a plain command, on both the
      // synchronous and the asynchronous path.
      auto after = meridot::testing::call(d, "t.ok");
      ASSERT_TRUE(after.ok()) << c.name << " " << key << ": " << after.error();
      EXPECT_EQ(after->json, "still here");
    }
  }
}

// An asynchronous handler that answers and then throws, or answers twice, is heard once.
TEST(BridgeGuards, AHandlerThatAnswersAndThenFailsIsHeardOnce) {
  PermissionSet set = meridot::testing::grant({{"t.answer_then_throw", 0}, {"t.answer_twice", 0}});
  WorkerPool pool(1);
  Dispatcher d(set, pool);
  d.add_async("t.answer_then_throw", [](Invocation, ReplyFn reply) {
    reply(Answer::of(1));
    throw std::runtime_error("late failure");
  });
  d.add_async("t.answer_twice", [](Invocation, ReplyFn reply) {
    reply(Answer::of(1));
    reply(fail("second answer"));
  });
  for (const char* key : {"t.answer_then_throw", "t.answer_twice"}) {
    std::atomic<int> answers{0};
    Json first;
    // Counts every delivery of the reply and keeps the first. Exactly one may arrive, and it must
    // be the successful answer rather than the later throw or the second reply.
    d.dispatch(meridot::testing::json_call(key, Json::object()), [&](Reply r) {
      if (answers++ == 0 && r.ok()) first = r->json;
    });
    EXPECT_EQ(answers.load(), 1) << key;
    EXPECT_EQ(first, 1) << key;
  }
}

// Every failure leaves the bridge on one line, whoever words it.
TEST(BridgeGuards, FailureTextsLeaveOnOneLine) {
  // Escaping applies whatever the source of the text: a synchronous handler's fail, an
  // asynchronous handler's reply, and the dispatcher's own refusal of an ungranted key, whose text
  // quotes the key.
  PermissionSet set = meridot::testing::grant({{"t.sync", 0}, {"t.async", 0}});
  WorkerPool pool(1);
  Dispatcher d(set, pool);
  d.add("t.sync", [](const Invocation&) -> Reply { return fail("forbidden path: /tmp/a\nb\tc"); });
  d.add_async("t.async", [](Invocation, ReplyFn reply) { reply(fail("Not allowed to open path /tmp/\r\nx")); });
  for (const auto& [key, want] : std::vector<std::pair<std::string, std::string>>{
           {"t.sync", "forbidden path: /tmp/a\\nb\\tc"},
           {"t.async", "Not allowed to open path /tmp/\\r\\nx"},
           {"t.refused\nkey", "Command t.refused\\nkey not allowed by ACL"},
       }) {
    auto r = meridot::testing::call(d, key);
    ASSERT_FALSE(r.ok()) << key;
    EXPECT_EQ(r.error(), want);
  }
}
