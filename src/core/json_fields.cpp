/*
 * Reads the fields of an object-valued command argument, with error texts tied to that argument.
 * argument and optional_argument check the map, inner narrows to a nested object under a display
 * name, and given, required and their text and flag forms test presence and kind. JsonFields keeps
 * pointers to the Invocation and the object, so it must not outlive them; wording_ picks how
 * wrong_type and missing phrase their errors.
 */
#include "core/json_fields.hpp"

namespace meridot {
namespace {

bool is_kind(const Json& value, JsonKind kind) {
  switch (kind) {
    case JsonKind::Text: return value.is_string();
    case JsonKind::Flag: return value.is_boolean();
    case JsonKind::Map: return value.is_object();
    case JsonKind::List: return value.is_array();
  }
  return false;
}

std::string_view kind_words(JsonKind kind) {
  switch (kind) {
    case JsonKind::Text: return "a string";
    case JsonKind::Flag: return "a boolean";
    case JsonKind::Map: return "a map";
    case JsonKind::List: return "a sequence";
  }
  return "a value";
}

std::string backticked(std::string_view name) { return "`" + std::string(name) + "`"; }

}  // namespace

JsonFields::JsonFields(const Invocation& inv, std::string arg, FieldWording wording, const Json& object,
                       std::string name)
    : inv_(&inv), arg_(std::move(arg)), wording_(wording), object_(&object), name_(std::move(name)) {}

Result<JsonFields> JsonFields::argument(const Invocation& inv, std::string arg, FieldWording wording) {
  auto it = inv.args.find(arg);
  if (it == inv.args.end()) return inv.missing_arg(arg);
  if (!it->is_object()) return inv.invalid_arg(arg, "invalid type: " + json_type_name(*it) + ", expected a map");
  return JsonFields(inv, std::move(arg), wording, *it, {});
}

Result<std::optional<JsonFields>> JsonFields::optional_argument(const Invocation& inv, std::string arg,
                                                                FieldWording wording) {
  auto it = inv.args.find(arg);
  // Absent and null both mean not given; any other non-map value still fails through argument.
  if (it == inv.args.end() || it->is_null()) return std::optional<JsonFields>();
  auto fields = argument(inv, std::move(arg), wording);
  if (!fields) return std::move(fields).take_error();
  return std::optional<JsonFields>(std::move(*fields));
}

// Shares the invocation, argument name and wording; only the object and its name change.
JsonFields JsonFields::inner(const Json& object, std::string name) const {
  return JsonFields(*inv_, arg_, wording_, object, std::move(name));
}

const Json* JsonFields::given(std::string_view field) const {
  auto it = object_->find(field);
  // Null counts as absent here, unlike in required.
  return it == object_->end() || it->is_null() ? nullptr : &*it;
}

Result<const Json*> JsonFields::given(std::string_view field, JsonKind kind) const {
  const Json* value = given(field);
  // An absent field succeeds with a null pointer; only a present field of the wrong kind fails.
  if (!value) return value;
  return of_kind(*value, kind, field);
}

Result<const Json*> JsonFields::required(std::string_view field, JsonKind kind) const {
  auto it = object_->find(field);
  // Null counts as present: {"path": null} fails with "invalid type: null, expected a string", not
  // as missing.
  if (it == object_->end()) return missing(field);
  return of_kind(*it, kind, field);
}

Result<const Json*> JsonFields::of_kind(const Json& value, JsonKind kind, std::string_view field) const {
  if (!is_kind(value, kind)) return wrong_type(field, value, kind_words(kind));
  return &value;
}

Result<std::optional<std::string>> JsonFields::given_text(std::string_view field) const {
  auto value = given(field, JsonKind::Text);
  if (!value) return std::move(value).take_error();
  if (!*value) return std::optional<std::string>();
  return std::optional<std::string>((*value)->get<std::string>());
}

Result<std::optional<bool>> JsonFields::given_flag(std::string_view field) const {
  auto value = given(field, JsonKind::Flag);
  if (!value) return std::move(value).take_error();
  if (!*value) return std::optional<bool>();
  return std::optional<bool>((*value)->get<bool>());
}

Result<std::string> JsonFields::required_text(std::string_view field) const {
  auto value = required(field, JsonKind::Text);
  if (!value) return std::move(value).take_error();
  return (*value)->get<std::string>();
}

Error JsonFields::wrong_type(std::string_view field, const Json& value, std::string_view expected) const {
  const std::string type = json_type_name(value), wanted = ", expected " + std::string(expected);
  switch (wording_) {
    case FieldWording::NamedBefore:
      // With arg "options", field "mode" and value 3 this yields "invalid args `options` for
      // command `X`: `mode`: invalid type: integer `3`, expected a string".
      return inv_->invalid_arg(arg_, backticked(field) + ": invalid type: " + type + wanted);
    case FieldWording::NamedWithin:
      return inv_->invalid_arg(arg_, "invalid type for " + backticked(field) + ": " + type + wanted);
    case FieldWording::Plain: break;
  }
  return inv_->invalid_arg(arg_, "invalid type: " + type + wanted);
}

Error JsonFields::missing(std::string_view field) const {
  const std::string text = "missing field " + backticked(field);
  // The object's name prefixes the text only under NamedBefore, and only for objects made by inner
  // with a non-empty name, since argument passes an empty one.
  if (wording_ == FieldWording::NamedBefore && !name_.empty())
    return inv_->invalid_arg(arg_, backticked(name_) + ": " + text);
  return inv_->invalid_arg(arg_, text);
}

}  // namespace meridot
