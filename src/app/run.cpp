/*
 * Boots the application: builds the service list, creates the app context on a thread with a large
 * stack, resolves folders and the event loop, and wires each service's setup, commands and init
 * scripts into one dispatcher before running the main window. Any start-up failure goes through
 * fatal. After the window closes, queued work drains, each service gets its end_of_run turn in
 * list order, and the process exits with 0.
 */
#include "app/run.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "config/app_config.hpp"
#include "platform/platform.hpp"
#include "services/log.hpp"
#include "services/service.hpp"

namespace meridot {
namespace {

// Stack size for the context-creation thread: 8 * 1024 * 1024 bytes, the 8MiB named in its failure
// text.
constexpr std::size_t kContextStack = 8 * 1024 * 1024;
constexpr std::chrono::seconds kKeyStoreGrace{5};
constexpr std::string_view kStartupFailed = "не удалось запустить приложение";

// Captures resources by reference; the table is a local of run, which leaves only through
// std::exit or std::abort, and neither destroys it.
void register_core_commands(Dispatcher& d, ResourceTable& resources) {
  d.add("resources.close", [&resources](const Invocation& inv) -> Reply {
    auto rid = inv.arg<std::uint32_t>("rid");
    // A missing rid, one that is not an integer, or one outside uint32 answers with the argument
    // error text.
    if (!rid) return std::move(rid).take_error();
    if (auto r = resources.close(*rid); !r) return std::move(r).take_error();
    return Answer::none();
  });
}

}  // namespace

void prepare_process_signals() { std::signal(SIGXFSZ, SIG_IGN); }

void fatal(const std::string& text) {
  std::cerr << text << std::endl;
  std::abort();
}

void run() {
  prepare_process_signals();
  // Setup, command registration and end_of_run all visit the services in this order.
  std::vector<std::unique_ptr<Service>> services;
  services.push_back(make_log_service());
  services.push_back(make_opener_service());
  services.push_back(make_store_service());
  services.push_back(make_http_service());
  services.push_back(make_dialog_service());
  services.push_back(make_fs_service());

  BundleRecord bundle = embedded_bundle();
  std::optional<AppContext> context;
  auto thread = platform::run_on_thread(kContextStack, "context-creation",
                                        [&] { context.emplace(build_app_context(std::move(bundle))); });
  if (!thread) fatal("unable to create thread with 8MiB stack: " + thread.error());

  auto folders = platform::known_folders(context->config.identifier);
  if (!folders) fatal(std::string(kStartupFailed) + ": " + folders.error());

  if (auto loop = platform::init_event_loop(); !loop) fatal(std::string(kStartupFailed) + ": " + loop.error());

  WorkerPool pool(4);
  ResourceTable resources;
  PickedPaths picked;
  Dispatcher dispatcher(*context->permissions, pool);
  ServiceEnv env{*folders, resources, picked, pool, std::string(kBundleOrigin),
                 std::string(kProductName) + "/" + std::string(kVersion)};

  register_core_commands(dispatcher, resources);
  auto key_queue = register_credentials(dispatcher, context->config.identifier);
  std::vector<std::string> scripts;
  for (auto& s : services) {
    // A service whose setup fails stops start-up before its commands are registered, and no later
    // service is set up.
    if (auto r = s->setup(env); !r) fatal(std::string(kStartupFailed) + ": " + r.error());
    s->register_commands(dispatcher);
    for (auto& js : s->init_scripts()) scripts.push_back(std::move(js));
  }

  platform::WindowRun window{&*context, &dispatcher, folders->app_local_data, std::move(scripts), log::record};
  if (auto r = platform::run_main_window(std::move(window)); !r) fatal("Failed to setup app: " + r.error());

  // Commands already queued finish before the services take their end-of-run turn; a key store that
  // still waits for its unlock prompt is given a few seconds, then left behind.
  pool.stop();
  (void)key_queue->wait_idle(kKeyStoreGrace);
  for (auto& s : services) s->end_of_run();
  std::exit(0);
}

}  // namespace meridot
