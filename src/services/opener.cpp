#include "services/service.hpp"

namespace meridot {
namespace {

// Placeholder until the service lands.
class OpenerService final : public Service {
 public:
  const char* name() const override { return "opener"; }
  Result<void> setup(ServiceEnv&) override { return {}; }
  void register_commands(Dispatcher&) override {}
};

}  // namespace

std::unique_ptr<Service> make_opener_service() { return std::make_unique<OpenerService>(); }

}  // namespace meridot
