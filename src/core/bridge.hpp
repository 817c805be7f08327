#pragma once
// The command bridge's core: decodes a call, tests it against the permission set, hands the service
// its arguments and scopes, and encodes the answer. No window and no web view here: the platform
// glue only moves bytes in and out.

#include <cstdint>
#include <functional>
#include <limits>
#include <type_traits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/permissions.hpp"
#include "core/result.hpp"
#include "core/worker_pool.hpp"

namespace meridot {

using Json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// One answer of a command: JSON, text or raw bytes.
struct Answer {
  enum class Kind { Json, Text, Bytes };
  Kind kind = Kind::Json;
  Json json;  // null by default: "answers nothing"
  std::string text;
  Bytes bytes;

  static Answer none() { return {}; }
  static Answer of(Json j) {
    Answer a;
    a.json = std::move(j);
    return a;
  }
  static Answer of_text(std::string t) {
    Answer a;
    a.kind = Kind::Text;
    a.text = std::move(t);
    return a;
  }
  static Answer of_bytes(Bytes b) {
    Answer a;
    a.kind = Kind::Bytes;
    a.bytes = std::move(b);
    return a;
  }
};

using Reply = Result<Answer>;
using ReplyFn = std::function<void(Reply)>;

// A call as the platform glue hands it over.
struct Call {
  std::string key;  // "service.command"
  Caller caller;
  bool raw = false;  // the body is a raw payload rather than JSON arguments
  Bytes body;
  std::map<std::string, std::string> headers;  // lower-case names
};

// A call as a service sees it once the permission set let it through.
struct Invocation {
  std::string key;
  std::string command;  // the part of the key after the point
  Json args = Json::object();
  bool raw = false;
  Bytes payload;
  std::map<std::string, std::string> headers;
  std::vector<const ScopeRecord*> scopes;  // command scopes of the applying grants
  const ScopeRecord* global_scope = nullptr;

  std::optional<std::string> header(const std::string& lower_name) const;

  // A required argument: "command X missing required key Y" when absent,
  // "invalid args `Y` for command `X`: reason" when of the wrong type.
  template <class T>
  Result<T> arg(const std::string& name) const;
  // An optional argument: absent or null gives nullopt.
  template <class T>
  Result<std::optional<T>> opt_arg(const std::string& name) const;

  // The two failure texts above, for readers of their own.
  Error missing_arg(const std::string& name) const {
    return fail("command " + command + " missing required key " + name);
  }
  Error invalid_arg(const std::string& name, const std::string& reason) const {
    return fail("invalid args `" + name + "` for command `" + command + "`: " + reason);
  }
};

using SyncHandler = std::function<Reply(const Invocation&)>;
using AsyncHandler = std::function<void(Invocation, ReplyFn)>;

class Dispatcher {
 public:
  Dispatcher(const PermissionSet& set, WorkerPool& pool) : set_(set), pool_(pool) {}

  // A handler that computes its answer; runs on the worker pool.
  void add(std::string key, SyncHandler h);
  // The same on a queue of its own, for work that may block for long (the queue's threads are
  // joined when the last of its handlers goes).
  void add(std::string key, SyncHandler h, std::shared_ptr<WorkerPool> queue);
  // A handler that answers later through the reply function; called on the dispatching thread.
  void add_async(std::string key, AsyncHandler h);

  // Answers exactly once through reply, possibly from another thread; a failure as one line. A
  // handler that throws is answered with the exception's text.
  void dispatch(Call call, ReplyFn reply);

  // The decoding and permission test alone (used by dispatch; exposed for tests and fuzzing).
  Result<Invocation> prepare(Call call) const;

 private:
  struct Entry {
    SyncHandler sync;
    AsyncHandler async;
    std::shared_ptr<WorkerPool> queue;  // null: the shared pool
  };
  const PermissionSet& set_;
  WorkerPool& pool_;
  std::map<std::string, Entry, std::less<>> handlers_;
};

std::string json_type_name(const Json& j);

// Converts a JSON value to T only when its kind fits: nlohmann would turn true into 1, -1 into a
// huge unsigned number and 1.5 into 1.
template <class T>
std::optional<T> json_as(const Json& j) {
  if constexpr (std::is_same_v<T, bool>) {
    if (!j.is_boolean()) return std::nullopt;
  } else if constexpr (std::is_integral_v<T>) {
    if (!j.is_number_integer()) return std::nullopt;
    if constexpr (std::is_unsigned_v<T>) {
      if (j.is_number_unsigned() ? j.get<std::uint64_t>() > std::numeric_limits<T>::max() : true)
        return std::nullopt;
    } else {
      if (j.is_number_unsigned() ? j.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<T>::max())
                                 : j.get<std::int64_t>() < std::numeric_limits<T>::min() ||
                                       j.get<std::int64_t>() > std::numeric_limits<T>::max())
        return std::nullopt;
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!j.is_number()) return std::nullopt;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!j.is_string()) return std::nullopt;
  }
  try {
    return j.template get<T>();
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

template <class T>
Result<T> Invocation::arg(const std::string& name) const {
  auto it = args.find(name);
  if (it == args.end()) return missing_arg(name);
  if (auto v = json_as<T>(*it)) return std::move(*v);
  return invalid_arg(name, "invalid type: " + json_type_name(*it));
}

template <class T>
Result<std::optional<T>> Invocation::opt_arg(const std::string& name) const {
  auto it = args.find(name);
  if (it == args.end() || it->is_null()) return std::optional<T>{};
  if (auto v = json_as<T>(*it)) return std::optional<T>(std::move(*v));
  return invalid_arg(name, "invalid type: " + json_type_name(*it));
}

}  // namespace meridot
