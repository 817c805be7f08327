/*
 * Routes command calls to registered handlers. prepare tests the caller's grants and decodes the
 * body into an Invocation; dispatch then looks up the key and either runs an async handler inline
 * or posts a sync one to the shared pool or to its own queue. Every answer passes through
 * answer_once, which keeps only the first reply and flattens failures to one line. Exceptions from
 * preparing, from an async handler or from a sync handler become failure answers instead of
 * escaping.
 */
#include "core/bridge.hpp"

#include <atomic>
#include <exception>

#include "core/json_depth.hpp"
#include "core/text.hpp"

namespace meridot {
namespace {

// The failure that a handler's exception becomes: its own text, or a general one.
Error thrown_failure(const std::string& key, std::exception_ptr e) {
  // Rethrowing is the only way to look inside an exception_ptr; an empty what() or a non-std
  // exception falls through to the generic text.
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    if (*ex.what()) return fail(ex.what());
  } catch (...) {
  }
  return fail("command " + key + " failed with an unknown exception");
}

// Answers once with failures on one line; a second answer of a faulty handler is dropped.
ReplyFn answer_once(ReplyFn reply) {
  // The flag is shared, so every copy of the returned function, including those captured by posted
  // tasks, sees one answered state; exchange lets the first of two racing replies win.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  return [answered, reply = std::move(reply)](Reply r) {
    if (answered->exchange(true)) return;
    if (!r) return reply(fail(one_line(r.error())));
    reply(std::move(r));
  };
}

}  // namespace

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

void Dispatcher::add(std::string key, SyncHandler h) { handlers_[std::move(key)] = Entry{std::move(h), {}, {}}; }

void Dispatcher::add(std::string key, SyncHandler h, std::shared_ptr<WorkerPool> queue) {
  handlers_[std::move(key)] = Entry{std::move(h), {}, std::move(queue)};
}

void Dispatcher::add_async(std::string key, AsyncHandler h) {
  handlers_[std::move(key)] = Entry{{}, std::move(h), {}};
}

Result<Invocation> Dispatcher::prepare(Call call) const {
  auto grants = lookupGrants(set_, call.key, call.caller);
  if (!grants) return std::move(grants).take_error();

  Invocation inv;
  auto dot = call.key.find('.');
  // The command is everything after the first dot: "fs.read" gives "read". A key without a dot is
  // its own command, and its global scope is looked up under the empty prefix.
  inv.command = dot == std::string::npos ? call.key : call.key.substr(dot + 1);
  inv.key = std::move(call.key);
  inv.headers = std::move(call.headers);
  inv.raw = call.raw;
  inv.scopes = commandScopes(set_, *grants);
  inv.global_scope = &globalScope(set_, inv.key.substr(0, dot == std::string::npos ? 0 : dot));

  if (call.raw) {
    inv.payload = std::move(call.body);
  } else if (!call.body.empty()) {
    // A body that is no argument map has no key to name.
    auto refused = [&](const std::string& reason) {
      return fail("invalid args for command `" + inv.command + "`: " + reason);
    };
    std::string_view text(reinterpret_cast<const char*>(call.body.data()), call.body.size());
    // Depth is checked before Json::parse, so deeply nested text is refused without building a
    // deep value.
    if (auto deep = json_too_deep(text)) {
      const std::string reason = "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
      return deep->key ? inv.invalid_arg(*deep->key, reason) : refused(reason);
    }
    Json parsed = Json::parse(call.body.begin(), call.body.end(), nullptr, false);
    if (parsed.is_discarded()) return refused("not JSON");
    if (!parsed.is_object()) return refused("expected a map");
    inv.args = std::move(parsed);
  }
  return inv;
}

void Dispatcher::dispatch(Call call, ReplyFn reply) {
  // Copied before call is moved into prepare, for the lookup and the error texts.
  const std::string key = call.key;
  ReplyFn answer = answer_once(std::move(reply));
  // A handler that throws is answered with the exception's text; the program goes on.
  try {
    // prepare runs first, so its refusal is answered before a missing handler is noticed.
    auto inv = prepare(std::move(call));
    if (!inv) return answer(std::move(inv).take_error());

    auto it = handlers_.find(key);
    if (it == handlers_.end()) return answer(fail("Command " + key + " not found"));

    if (it->second.async) return it->second.async(std::move(inv).value(), answer);

    WorkerPool& queue = it->second.queue ? *it->second.queue : pool_;
    auto handler = it->second.sync;
    // Wrapped in a shared_ptr because std::function needs a copyable callable; the captured
    // pointer keeps the invocation alive until the task runs.
    auto shared = std::make_shared<Invocation>(std::move(inv).value());
    queue.post([handler, shared, answer, key] {
      std::optional<Reply> r;
      try {
        r.emplace(handler(*shared));
      } catch (...) {
        r.emplace(thrown_failure(key, std::current_exception()));
      }
      answer(std::move(*r));
    });
  } catch (...) {
    answer(thrown_failure(key, std::current_exception()));
  }
}

}  // namespace meridot
