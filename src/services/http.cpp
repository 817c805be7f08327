#include "services/service.hpp"

namespace meridot {
namespace {

// Placeholder until the service lands.
class HttpService final : public Service {
 public:
  const char* name() const override { return "http"; }
  Result<void> setup(ServiceEnv&) override { return {}; }
  void register_commands(Dispatcher&) override {}
};

}  // namespace

std::unique_ptr<Service> make_http_service() { return std::make_unique<HttpService>(); }

}  // namespace meridot
