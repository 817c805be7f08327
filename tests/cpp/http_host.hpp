/*
 * Builds one HTTP service together with its own worker pool, resource table, picked paths and
 * dispatcher, then lets tests send commands through that dispatcher and collect the replies. The
 * constructor runs the service's setup on the given local data folder. Commands are registered
 * only when setup succeeds, and `started` keeps the outcome so tests can check it. `call` and
 * `start` dispatch the same way; `call` blocks for the reply and `start` hands back a future.
 */
#pragma once
// The HTTP service behind a Dispatcher over the program's permission set, called as the main
// window calls it; for the HTTP tests and benchmark.

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "core/bridge.hpp"
#include "core/permissions.hpp"
#include "services/service.hpp"

namespace meridot::testing {

class HttpHost {
 public:
  explicit HttpHost(std::string local_data) {
    env_.folders.app_local_data = std::move(local_data);
    started = service->setup(env_);
    // A host whose setup failed never registers the http commands, so tests assert `started`
    // before calling anything.
    if (started) service->register_commands(dispatcher_);
  }
  // The service is reset first, inside the destructor body, while the dispatcher, pool and tables
  // it was given are still alive.
  ~HttpHost() { service.reset(); }

  // Waits for the answer (at most `limit`).
  Reply call(const std::string& key, const Json& args,
             std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    // The promise is held by a shared_ptr so the reply callback can still set it if it fires after
    // a timed-out call has already returned.
    auto promise = std::make_shared<std::promise<Reply>>();
    auto answer = promise->get_future();
    std::string body = args.dump();
    dispatcher_.dispatch(Call{key, Caller{"main", "main", true}, false, Bytes(body.begin(), body.end()), {}},
                         [promise](Reply r) { promise->set_value(std::move(r)); });
    // On timeout the reply is a failure that names the command, so a hung command fails the test
    // instead of blocking it.
    if (answer.wait_for(limit) != std::future_status::ready) return fail(key + " got no answer");
    return answer.get();
  }

  // Starts a call and gives its answer later.
  std::future<Reply> start(const std::string& key, const Json& args) {
    auto promise = std::make_shared<std::promise<Reply>>();
    auto answer = promise->get_future();
    std::string body = args.dump();
    dispatcher_.dispatch(Call{key, Caller{"main", "main", true}, false, Bytes(body.begin(), body.end()), {}},
                         [promise](Reply r) { promise->set_value(std::move(r)); });
    return answer;
  }

  void end_of_run() { service->end_of_run(); }

 private:
  // Members are built in declaration order, so the pool and tables exist before the dispatcher and
  // the environment that are built from them.
  WorkerPool pool_{4};
  ResourceTable resources_;
  PickedPaths picked_;
  Dispatcher dispatcher_{permission_set(), pool_};
  ServiceEnv env_{Folders{}, resources_, picked_, pool_, "meridot://localhost", "Meridot/0.1.2"};

 public:
  std::unique_ptr<Service> service = make_http_service();
  Result<void> started;
};

// The smallest fetch config the bridge accepts. Tests add, change or erase keys on the result.
inline Json client_config(const std::string& url, const std::string& method = "GET", Json headers = Json::array()) {
  return Json{{"method", method}, {"url", url}, {"headers", std::move(headers)}, {"data", nullptr}};
}

}  // namespace meridot::testing
