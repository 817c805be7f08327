#include "services/service.hpp"

namespace meridot {
namespace {

// Placeholder until the service lands.
class DialogService final : public Service {
 public:
  const char* name() const override { return "dialog"; }
  Result<void> setup(ServiceEnv&) override { return {}; }
  void register_commands(Dispatcher&) override {}
};

}  // namespace

std::unique_ptr<Service> make_dialog_service() { return std::make_unique<DialogService>(); }

}  // namespace meridot
