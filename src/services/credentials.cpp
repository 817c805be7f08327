// The program's own commands: the API key in the platform's protected storage. Neither the key nor
// anything derived from it is logged.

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

void register_credentials(Dispatcher& d, std::string entry_name) {
  d.add("credentials.get_api_key", [entry_name](const Invocation&) { return get_api_key(entry_name); });
  d.add("credentials.set_api_key", [entry_name](const Invocation& inv) { return set_api_key(entry_name, inv); });
}

}  // namespace meridot
