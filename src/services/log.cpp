#include "services/service.hpp"

namespace meridot {
namespace {

// Placeholder until the service lands.
class LogService final : public Service {
 public:
  const char* name() const override { return "log"; }
  Result<void> setup(ServiceEnv&) override { return {}; }
  void register_commands(Dispatcher&) override {}
};

}  // namespace

std::unique_ptr<Service> make_log_service() { return std::make_unique<LogService>(); }

}  // namespace meridot
