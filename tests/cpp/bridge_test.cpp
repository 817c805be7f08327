// The command bridge's own failures and handles, through the Dispatcher with small test handlers.

#include <gtest/gtest.h>

#include <future>

#include "call_scope.hpp"
#include "core/bridge.hpp"
#include "core/resources.hpp"

using namespace meridot;
using meridot::testing::kMainCaller;

namespace {

struct TestStore : Resource {
  Json values = Json::object();
};
struct FetchBody : Resource {};

class Bridge : public ::testing::Test {
 protected:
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
  void TearDown() override { pool.stop(); }

  Reply call(std::string key, const Json& args) {
    std::string body = args.dump();
    return call(Call{std::move(key), kMainCaller, false, Bytes(body.begin(), body.end()), {}});
  }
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
    EXPECT_EQ(r.error().find('\n'), std::string::npos);
  }
}

// Disabled until Invocation::arg stops converting: nlohmann's get<unsigned>() turns true into 1,
// -1 into 4294967295 and 1.5 into 1, so these reach the handler as valid handles.
TEST_F(Bridge, NumbersOfAnotherKindAreMistyped) {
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

TEST_F(Bridge, BodiesThatAreNoArgumentMap) {
  for (std::string body : {"not json", "[1,2]", "\"text\"", "{\"rid\":"}) {
    auto r = call(Call{"store.get", kMainCaller, false, Bytes(body.begin(), body.end()), {}});
    ASSERT_FALSE(r.ok()) << body;
    EXPECT_TRUE(r.error().starts_with("invalid args ")) << r.error();
  }
  auto empty = dispatcher.prepare(Call{"store.get", kMainCaller, false, {}, {}});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->args, Json::object());
}

TEST_F(Bridge, RawPayloadOfEveryByteValueRoundTrips) {
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  Call c{"fs.write_file", kMainCaller, true, all,
         {{"path", "%2Ftmp%2F%D0%BE%D1%82%D1%87%D1%91%D1%82.pdf"}, {"options", "{}"}}};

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

TEST_F(Bridge, PreparedHttpCallsCarryTheirCommandScopeAndAnEmptyGlobalOne) {
  auto inv = dispatcher.prepare(Call{"http.fetch_send", kMainCaller, false, {}, {}});
  ASSERT_TRUE(inv.ok());
  EXPECT_EQ(inv->scopes, std::vector<const ScopeRecord*>{&permission_set().command_scopes.at(3)});
  ASSERT_NE(inv->global_scope, nullptr);
  EXPECT_TRUE(inv->global_scope->allow.empty());
}
