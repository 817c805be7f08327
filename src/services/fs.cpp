#include "services/service.hpp"

namespace meridot {
namespace {

// Placeholder until the service lands.
class FsService final : public Service {
 public:
  const char* name() const override { return "fs"; }
  Result<void> setup(ServiceEnv&) override { return {}; }
  void register_commands(Dispatcher&) override {}
};

}  // namespace

std::unique_ptr<Service> make_fs_service() { return std::make_unique<FsService>(); }

}  // namespace meridot
