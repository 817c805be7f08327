#pragma once
// The fields of an object among a command's arguments: absent and null read as not given, each
// field's kind is checked, and a failure is the bridge's "invalid args `ARG` for command `CMD`: "
// text with the reason worded the way the service words it.

#include <optional>
#include <string>
#include <string_view>

#include "core/bridge.hpp"

namespace meridot {

// How a service words a field of the wrong kind (T the value's kind, E what was expected, F the
// field) and a missing one.
enum class FieldWording {
  Plain,        // "invalid type: T, expected E"; "missing field `F`"
  NamedBefore,  // "`F`: invalid type: T, expected E"; "`O`: missing field `F`", O naming the object
  NamedWithin,  // "invalid type for `F`: T, expected E"; "missing field `F`"
};

// The kinds a field is read as; a failure names them "a string", "a boolean", "a map", "a sequence".
enum class JsonKind { Text, Flag, Map, List };

class JsonFields {
 public:
  // The object that the argument `arg` holds; any other value fails with "invalid type: T, expected a map".
  static Result<JsonFields> argument(const Invocation& inv, std::string arg, FieldWording wording);
  // The same for an argument that may be absent or null, which gives nullopt.
  static Result<std::optional<JsonFields>> optional_argument(const Invocation& inv, std::string arg,
                                                             FieldWording wording);

  // An object inside this one (an element of a list field, say), read the same way; `name` stands for
  // it where a field it lacks is named.
  JsonFields inner(const Json& object, std::string name) const;

  // The field's value; nullptr when it is absent or null.
  const Json* given(std::string_view field) const;
  // The same, and a value that is given must be of kind.
  Result<const Json*> given(std::string_view field, JsonKind kind) const;
  // The field's value, which must be present (null is of the wrong kind) and of kind.
  Result<const Json*> required(std::string_view field, JsonKind kind) const;
  // value, read as field, must be of kind.
  Result<const Json*> of_kind(const Json& value, JsonKind kind, std::string_view field) const;

  // A text or a flag when given; a text that must be there.
  Result<std::optional<std::string>> given_text(std::string_view field) const;
  Result<std::optional<bool>> given_flag(std::string_view field) const;
  Result<std::string> required_text(std::string_view field) const;

  Error wrong_type(std::string_view field, const Json& value, std::string_view expected) const;
  Error missing(std::string_view field) const;

 private:
  JsonFields(const Invocation& inv, std::string arg, FieldWording wording, const Json& object, std::string name);

  const Invocation* inv_;
  std::string arg_;
  FieldWording wording_;
  const Json* object_;
  std::string name_;  // empty for the argument itself
};

}  // namespace meridot
