// The program's own commands: the API key in the platform's protected storage. Neither the key nor
// anything derived from it is logged. A locked store can hold a call for as long as its unlock
// prompt stays open, so the key commands run on a thread of their own, one at a time, in order,
// and never take a worker from the other commands.

#include <memory>

#include "platform/platform.hpp"
#include "services/service.hpp"

namespace meridot {
namespace {

Reply get_api_key(const std::string& entry) {
  auto key = platform::secret_get(entry);
  if (!key) return std::move(key).take_error();
  if (!*key) return Answer::none();
  return Answer::of(std::move(**key));
}

Reply set_api_key(const std::string& entry, const Invocation& inv) {
  auto key = inv.arg<std::string>("key");
  if (!key) return std::move(key).take_error();
  if (auto r = platform::secret_set(entry, *key); !r) return std::move(r).take_error();
  return Answer::none();
}

}  // namespace

std::shared_ptr<WorkerPool> register_credentials(Dispatcher& d, std::string entry_name) {
  auto key_queue = std::make_shared<WorkerPool>(1);
  d.add("credentials.get_api_key", [entry_name](const Invocation&) { return get_api_key(entry_name); }, key_queue);
  d.add("credentials.set_api_key", [entry_name](const Invocation& inv) { return set_api_key(entry_name, inv); },
        key_queue);
  return key_queue;
}

}  // namespace meridot
