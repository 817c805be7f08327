// The depth bound on JSON that enters from outside.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/json_depth.hpp"

using meridot::json_depth_within;
using meridot::kMaxJsonDepth;

TEST(JsonDepth, CountsOpenArraysAndObjectsOnly) {
  // n opening brackets followed by n closing ones give depth n; arrays(3) is "[[[]]]".
  auto arrays = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  std::string objects;
  // Each "{\"k\":" opens one object, so with the number at the bottom the text is exactly
  // kMaxJsonDepth deep.
  for (std::size_t i = 0; i < kMaxJsonDepth; ++i) objects += "{\"k\":";
  objects += "1" + std::string(kMaxJsonDepth, '}');
  struct Case {
    const char* name;
    std::string text;
    bool within;
  };
  // The million-bracket case expects an answer rather than a stack overflow. The unclosed run must
  // fail as soon as the count passes the limit, without waiting for the text to end.
  const Case cases[] = {
      {"a number", "1", true},
      {"at the limit", arrays(kMaxJsonDepth), true},
      {"objects at the limit", objects, true},
      {"one past the limit", arrays(kMaxJsonDepth + 1), false},
      {"far past it, without recursion", arrays(1000000), false},
      {"past it, then cut off", std::string(100000, '['), false},
      {"brackets inside strings do not count", "[\"" + std::string(1000, '[') + "\"]", true},
      {"wide but shallow", "[[],[],[]]", true},
      {"siblings do not add up", '[' + arrays(kMaxJsonDepth - 1) + ',' + arrays(kMaxJsonDepth - 1) + ']', true},
      {"not JSON is left to the parser", "{\"a\": ", true},
  };
  for (const auto& c : cases) EXPECT_EQ(json_depth_within(c.text), c.within) << c.name;
  // The second argument replaces kMaxJsonDepth: depth 3 passes a limit of 3, and depth 4 fails it.
  EXPECT_TRUE(json_depth_within(arrays(3), 3));
  EXPECT_FALSE(json_depth_within(arrays(4), 3));
}

TEST(JsonDepth, NamesTheTopLevelMemberThatHoldsTheDeepValue) {
  using meridot::json_too_deep;
  // Depth 4 on its own, already one past the limit of 3 used below; inside a top-level object it
  // reaches 5.
  const std::string deep = std::string(4, '[') + std::string(4, ']');
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> key;
  };
  const Case cases[] = {
      {"a member", "{\"a\":1,\"value\":" + deep + "}", "value"},
      {"the first of two deep members", "{\"first\":" + deep + ",\"second\":" + deep + "}", "first"},
      {"after a shallow member", "{\"shallow\":[[1]],\"deep\":{\"x\":" + deep + "}}", "deep"},
      {"keys further in do not count", "{\"outer\":{\"inner\":" + deep + "}}", "outer"},
      {"an escaped key, as it reads", "{\"a\\u0062\":" + deep + "}", "ab"},
      {"a top level that is a list", "[{\"value\":" + deep + "}]", std::nullopt},
  };
  for (const auto& c : cases) {
    // The result is truthy when the text is too deep. Its key names the top-level member as
    // decoded, or is empty when the top level is an array.
    auto found = json_too_deep(c.text, 3);
    ASSERT_TRUE(found) << c.name;
    EXPECT_EQ(found->key, c.key) << c.name;
  }
  // The object plus two brackets make depth 3, which equals the limit, so nothing is reported.
  EXPECT_FALSE(json_too_deep("{\"value\":[[1]]}", 3));
}
