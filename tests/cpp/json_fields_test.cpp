// The field reader of argument objects: what counts as given, the kind checks, and the three wordings
// of its failures.

#include <gtest/gtest.h>

#include <functional>

#include "core/json_fields.hpp"

using namespace meridot;

namespace {

// The command name "cmd" is the one every expected failure quotes as `cmd`.
Invocation call_with(Json args) { return Invocation{.key = "svc.cmd", .command = "cmd", .args = std::move(args)}; }

// What a read gives, as text: the failure, "none" for a field not given, or the value.
std::string outcome(const Result<const Json*>& r) {
  // A failed read gives its message.
  if (!r) return r.error();
  // Success holds a pointer, and a null pointer means the field was not given.
  return *r ? (*r)->dump() : "none";
}

}  // namespace

TEST(JsonFields, ReadsGivenAndRequiredFieldsOfTheirKind) {
  const Invocation inv = call_with({{"opts",
                                     {{"text", "a"},
                                      {"flag", true},
                                      {"null", nullptr},
                                      {"list", {1, 2}},
                                      {"map", {{"inner", 5}}},
                                      {"number", 5}}}});
  // Reads inv.args["opts"] as a map; Plain gives the bare message after the common prefix.
  auto fields = JsonFields::argument(inv, "opts", FieldWording::Plain);
  ASSERT_TRUE(fields) << fields.error();
  const JsonFields& f = *fields;
  // Every failure about a field of opts starts with this prefix, naming the argument and the
  // command.
  const std::string invalid = "invalid args `opts` for command `cmd`: ";
  struct Case {
    const char* name;
    std::function<Result<const Json*>()> read;
    std::string want;
  };
  // given treats absent and null alike as not given and fails only on a wrong kind. required fails
  // on both, with "missing field" for absent and an invalid-type message for null.
  const Case cases[] = {
      {"a text", [&] { return f.given("text", JsonKind::Text); }, "\"a\""},
      {"a flag", [&] { return f.given("flag", JsonKind::Flag); }, "true"},
      {"a list", [&] { return f.required("list", JsonKind::List); }, "[1,2]"},
      {"a map", [&] { return f.required("map", JsonKind::Map); }, "{\"inner\":5}"},
      {"absent is not given", [&] { return f.given("absent", JsonKind::Text); }, "none"},
      {"null is not given", [&] { return f.given("null", JsonKind::Map); }, "none"},
      {"a number where a text belongs", [&] { return f.given("number", JsonKind::Text); },
       invalid + "invalid type: integer `5`, expected a string"},
      {"a text where a flag belongs", [&] { return f.given("text", JsonKind::Flag); },
       invalid + "invalid type: string \"a\", expected a boolean"},
      {"a map where a list belongs", [&] { return f.given("map", JsonKind::List); },
       invalid + "invalid type: map, expected a sequence"},
      {"a list where a map belongs", [&] { return f.given("list", JsonKind::Map); },
       invalid + "invalid type: sequence, expected a map"},
      {"a required field that is null", [&] { return f.required("null", JsonKind::Text); },
       invalid + "invalid type: null, expected a string"},
      {"a required field that is absent", [&] { return f.required("absent", JsonKind::Text); },
       invalid + "missing field `absent`"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.read()), c.want) << c.name;
  // given_text yields a result that holds an optional string; value_or falls back only when the
  // field was not given.
  EXPECT_EQ(f.given_text("text")->value_or("-"), "a");
  EXPECT_EQ(f.given_flag("flag")->value_or(false), true);
  EXPECT_FALSE(f.given_flag("absent")->has_value());
  // required_text fails with the same wording as a text read through given.
  EXPECT_EQ(f.required_text("number").error(), invalid + "invalid type: integer `5`, expected a string");
}

TEST(JsonFields, EachWordingNamesTheFieldItsOwnWay) {
  // opts holds the number 5 and items, a list whose only element is the map {"other":1}.
  const Invocation inv = call_with({{"opts", {{"number", 5}, {"items", {{{"other", 1}}}}}}});
  struct Case {
    FieldWording wording;
    std::string wrong_kind, missing, wrong_kind_inside, missing_inside;
  };
  // Wrong-kind messages differ in each wording. Missing-field messages are plain except under
  // NamedBefore inside a nested map, where the container's name comes first.
  const Case cases[] = {
      {FieldWording::Plain, "invalid type: integer `5`, expected a string", "missing field `absent`",
       "invalid type: integer `1`, expected a string", "missing field `name`"},
      {FieldWording::NamedBefore, "`number`: invalid type: integer `5`, expected a string", "missing field `absent`",
       "`other`: invalid type: integer `1`, expected a string", "`items`: missing field `name`"},
      {FieldWording::NamedWithin, "invalid type for `number`: integer `5`, expected a string",
       "missing field `absent`", "invalid type for `other`: integer `1`, expected a string", "missing field `name`"},
  };
  const std::string invalid = "invalid args `opts` for command `cmd`: ";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wrong_kind);
    auto f = JsonFields::argument(inv, "opts", c.wording);
    ASSERT_TRUE(f) << f.error();
    EXPECT_EQ(outcome(f->given("number", JsonKind::Text)), invalid + c.wrong_kind);
    EXPECT_EQ(outcome(f->required("absent", JsonKind::Text)), invalid + c.missing);
    // inner wraps a nested map under the name of its container, keeping the invocation's prefix
    // and the wording chosen above.
    const JsonFields item = f->inner(inv.args["opts"]["items"][0], "items");
    EXPECT_EQ(outcome(item.given("other", JsonKind::Text)), invalid + c.wrong_kind_inside);
    EXPECT_EQ(outcome(item.required("name", JsonKind::Text)), invalid + c.missing_inside);
  }
}

TEST(JsonFields, TheArgumentMustHoldAMap) {
  struct Case {
    Json args;
    std::string want;  // "map" when it reads, "none" when an optional argument is not given
    std::string want_optional;
  };
  const std::string invalid = "invalid args `opts` for command `cmd`: ";
  // An absent or null opts counts as not given for optional_argument, but fails for argument. The
  // absent case has its own wording, without the invalid-args prefix.
  const Case cases[] = {
      {{{"opts", Json::object()}}, "map", "map"},
      {Json::object(), "command cmd missing required key opts", "none"},
      {{{"opts", nullptr}}, invalid + "invalid type: null, expected a map", "none"},
      {{{"opts", "x"}}, invalid + "invalid type: string \"x\", expected a map",
       invalid + "invalid type: string \"x\", expected a map"},
      {{{"opts", Json::array()}}, invalid + "invalid type: sequence, expected a map",
       invalid + "invalid type: sequence, expected a map"},
  };
  for (const auto& c : cases) {
    const Invocation inv = call_with(c.args);
    auto required = JsonFields::argument(inv, "opts", FieldWording::Plain);
    EXPECT_EQ(required ? "map" : required.error(), c.want) << c.args.dump();
    auto optional = JsonFields::optional_argument(inv, "opts", FieldWording::Plain);
    // A failure gives its message; otherwise "map" or "none", depending on whether the optional
    // result holds a reader.
    EXPECT_EQ(!optional ? optional.error() : *optional ? "map" : "none", c.want_optional) << c.args.dump();
  }
}
