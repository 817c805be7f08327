#include "core/bridge.hpp"

#include "core/json_depth.hpp"

namespace meridot {

std::optional<std::string> Invocation::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

std::string json_type_name(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (j.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + j.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + j.dump() + "`";
    case Json::value_t::string: return "string " + j.dump();
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

void Dispatcher::add(std::string key, SyncHandler h) { handlers_[std::move(key)] = Entry{std::move(h), {}}; }

void Dispatcher::add_async(std::string key, AsyncHandler h) {
  handlers_[std::move(key)] = Entry{{}, std::move(h)};
}

Result<Invocation> Dispatcher::prepare(Call call) const {
  auto grants = lookupGrants(set_, call.key, call.caller);
  if (!grants) return std::move(grants).take_error();

  Invocation inv;
  auto dot = call.key.find('.');
  inv.command = dot == std::string::npos ? call.key : call.key.substr(dot + 1);
  inv.key = std::move(call.key);
  inv.headers = std::move(call.headers);
  inv.raw = call.raw;
  inv.scopes = commandScopes(set_, *grants);
  inv.global_scope = &globalScope(set_, inv.key.substr(0, dot == std::string::npos ? 0 : dot));

  if (call.raw) {
    inv.payload = std::move(call.body);
  } else if (!call.body.empty()) {
    std::string_view text(reinterpret_cast<const char*>(call.body.data()), call.body.size());
    if (!json_depth_within(text))
      return fail("invalid args for command `" + inv.command + "`: nested deeper than " +
                  std::to_string(kMaxJsonDepth) + " levels");
    Json parsed = Json::parse(call.body.begin(), call.body.end(), nullptr, false);
    if (parsed.is_discarded()) return fail("invalid args for command `" + inv.command + "`: not JSON");
    if (!parsed.is_object()) return fail("invalid args for command `" + inv.command + "`: expected a map");
    inv.args = std::move(parsed);
  }
  return inv;
}

void Dispatcher::dispatch(Call call, ReplyFn reply) {
  std::string key = call.key;
  auto inv = prepare(std::move(call));
  if (!inv) return reply(std::move(inv).take_error());

  auto it = handlers_.find(key);
  if (it == handlers_.end()) return reply(fail("Command " + key + " not found"));

  if (it->second.async) return it->second.async(std::move(inv).value(), std::move(reply));

  auto handler = it->second.sync;
  auto shared = std::make_shared<Invocation>(std::move(inv).value());
  pool_.post([handler, shared, reply = std::move(reply)] { reply(handler(*shared)); });
}

}  // namespace meridot
