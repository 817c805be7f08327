#include "services/service.hpp"

namespace meridot {
namespace {

// Placeholder until the service lands.
class StoreService final : public Service {
 public:
  const char* name() const override { return "store"; }
  Result<void> setup(ServiceEnv&) override { return {}; }
  void register_commands(Dispatcher&) override {}
};

}  // namespace

std::unique_ptr<Service> make_store_service() { return std::make_unique<StoreService>(); }

}  // namespace meridot
