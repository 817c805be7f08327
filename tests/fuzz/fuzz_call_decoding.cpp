// Call decoding: arbitrary keys, callers, headers and bodies through Dispatcher::prepare and the
// argument readers. A refusal or a decoding failure is fine; a crash or a broken invariant is not.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>

#include "core/permissions.hpp"
#include "config/permission_table.hpp"
#include "core/bridge.hpp"
#include "core/json_depth.hpp"

using namespace meridot;

namespace {

// Aborting makes libFuzzer record the input as a crash.
void check(bool ok) {
  if (!ok) std::abort();
}

std::string pick_key(FuzzedDataProvider& in) {
  const auto& rows = permission_table::kGrants;
  // Half the time a real key from the grant table is used, so inputs get past the ACL check.
  if (in.ConsumeBool()) return std::string(rows[in.ConsumeIntegralInRange<std::size_t>(0, std::size(rows) - 1)].key);
  return in.ConsumeRandomLengthString(64);
}

// "main" comes up at even odds, since only a local caller in the "main" window is granted
// anything.
std::string pick_label(FuzzedDataProvider& in) { return in.ConsumeBool() ? "main" : in.ConsumeRandomLengthString(8); }

// A missing name must fail the required reader with the "missing required key" text and leave the
// optional reader ok and empty. A present name that fails as a string must give the "invalid args"
// prefix.
void read_args(const Invocation& inv, FuzzedDataProvider& in) {
  const std::string name = in.ConsumeBool() ? "rid" : in.ConsumeRandomLengthString(8);
  auto rid = inv.arg<std::uint32_t>(name);
  auto text = inv.arg<std::string>(name);
  auto value = inv.opt_arg<Json>(name);
  auto list = inv.opt_arg<std::vector<std::uint8_t>>(name);
  if (!inv.args.contains(name)) {
    check(!rid.ok() && rid.error() == "command " + inv.command + " missing required key " + name);
    check(value.ok() && !value->has_value());
  } else if (!text.ok()) {
    check(text.error().starts_with("invalid args `" + name + "` for command `" + inv.command + "`: "));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Static, so the pool and dispatcher are built once per process rather than per input.
  static WorkerPool pool(1);
  static const Dispatcher dispatcher(permission_set(), pool);
  FuzzedDataProvider in(data, size);

  Call call;
  call.key = pick_key(in);
  call.caller = Caller{pick_label(in), pick_label(in), in.ConsumeBool()};
  call.raw = in.ConsumeBool();
  for (int n = in.ConsumeIntegralInRange(0, 3); n > 0; --n)
    call.headers[in.ConsumeRandomLengthString(16)] = in.ConsumeRandomLengthString(64);
  std::string body = in.ConsumeRandomLengthString(size);
  call.body.assign(body.begin(), body.end());
  // This copy is kept because prepare takes call by move, and the results are compared against it.
  const Call sent = call;

  auto inv = dispatcher.prepare(std::move(call));
  // Restates the ACL: granted only for a local caller in the "main" window whose key is in the
  // permission set.
  const bool granted = sent.caller.local && sent.caller.window == "main" &&
                       permission_set().granted.find(sent.key) != permission_set().granted.end();
  if (!inv.ok()) {
    if (!granted) {
      check(inv.error() == "Command " + sent.key + " not allowed by ACL");
    } else {
      // A granted call can fail only while decoding its body, so it must be non-raw with a
      // non-empty body.
      check(!sent.raw && !body.empty());
      if (auto deep = json_too_deep(body)) {
        // The key that holds the deep value is named; a body that is no map has none.
        const std::string reason = ": nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
        // The text after the first dot: "http.fetch" gives "fetch". With no dot, npos plus one
        // wraps to zero and the whole key is kept.
        const std::string command = sent.key.substr(sent.key.find('.') + 1);
        const std::string named = deep->key ? "`" + *deep->key + "` " : "";
        check(inv.error() == "invalid args " + named + "for command `" + command + "`" + reason);
      } else {
        // Otherwise the body is malformed JSON or a JSON value that is not an object.
        check(!Json::parse(body, nullptr, false).is_object());
        check(inv.error().starts_with("invalid args for command `"));
      }
    }
    return 0;
  }
  check(granted);
  check(inv->key == sent.key && inv->headers == sent.headers && inv->raw == sent.raw);
  check(inv->args.is_object());
  // A raw call passes its body through as payload with empty args; any other call leaves payload
  // empty.
  check(sent.raw ? inv->payload == sent.body && inv->args.empty() : inv->payload.empty());
  check(inv->global_scope != nullptr);
  read_args(*inv, in);
  return 0;
}
