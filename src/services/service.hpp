#pragma once
// A host service: set up at start-up in registration order, serves its commands, and takes its turn
// at the end of the run.

#include <memory>
#include <string>
#include <vector>

#include "core/bridge.hpp"
#include "core/folders.hpp"
#include "core/picked_paths.hpp"
#include "core/resources.hpp"
#include "core/worker_pool.hpp"

namespace meridot {

struct ServiceEnv {
  Folders folders;
  ResourceTable& resources;
  PickedPaths& picked;
  WorkerPool& pool;
  std::string document_origin;  // origin of the document the main window shows
  std::string user_agent;       // product name "/" version
};

class Service {
 public:
  virtual ~Service() = default;
  virtual const char* name() const = 0;
  // Start-up work; a failure ends start-up.
  virtual Result<void> setup(ServiceEnv& env) = 0;
  virtual void register_commands(Dispatcher& d) = 0;
  // Scripts the service adds to every document.
  virtual std::vector<std::string> init_scripts() const { return {}; }
  // End of the run, after the window closed; the process waits for it.
  virtual void end_of_run() {}
};

// A service whose commands live in an object that set-up makes from the environment: the object
// registers them (register_on), and at_end, when given, is its end-of-run step.
template <class Commands>
class CommandService final : public Service {
 public:
  using Make = std::unique_ptr<Commands> (*)(ServiceEnv&);
  using AtEnd = void (Commands::*)();

  CommandService(const char* name, Make make, AtEnd at_end = nullptr) : name_(name), make_(make), at_end_(at_end) {}

  const char* name() const override { return name_; }
  Result<void> setup(ServiceEnv& env) override {
    commands_ = make_(env);
    return {};
  }
  void register_commands(Dispatcher& d) override {
    if (commands_) commands_->register_on(d);
  }
  void end_of_run() override {
    if (commands_ && at_end_) ((*commands_).*at_end_)();
  }

 private:
  const char* const name_;
  const Make make_;
  const AtEnd at_end_;
  std::unique_ptr<Commands> commands_;
};

// The six services, in the order they are registered.
std::unique_ptr<Service> make_log_service();
std::unique_ptr<Service> make_opener_service();
std::unique_ptr<Service> make_store_service();
std::unique_ptr<Service> make_http_service();
std::unique_ptr<Service> make_dialog_service();
std::unique_ptr<Service> make_fs_service();

// The program's own commands: the API key in protected storage. They run on the queue returned,
// one thread of their own.
std::shared_ptr<WorkerPool> register_credentials(Dispatcher& d, std::string entry_name);

}  // namespace meridot
