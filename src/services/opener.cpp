// The opener service: files and URLs handed to their default applications, within the opener's
// scopes. Its document script hands the links that would open a new window to open_url.

#include "core/scope.hpp"
#include "platform/platform.hpp"
#include "services/service.hpp"

namespace meridot {
namespace {

// A click not cancelled already, with the primary button and without Meta or Alt, on or inside a
// link to http, https, mailto or tel that targets "_blank" or is clicked with Ctrl or Shift.
constexpr const char* kLinkClickScript = R"js((() => {
  const schemes = ['http:', 'https:', 'mailto:', 'tel:']
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return
    const link = e.target instanceof Element ? e.target.closest('a') : null
    if (!link || typeof link.href !== 'string' || link.href === '') return
    let url
    try {
      url = new URL(link.href)
    } catch {
      return
    }
    if (!schemes.includes(url.protocol)) return
    if (link.target !== '_blank' && !e.ctrlKey && !e.shiftKey) return
    e.preventDefault()
    fetch('ipc://localhost/opener.open_url', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ url: url.href }),
    }).catch(() => {})
  })
})();
)js";

Error no_named_program() { return fail("opening with a named program is not supported"); }

class OpenerService final : public Service {
 public:
  const char* name() const override { return "opener"; }

  Result<void> setup(ServiceEnv& env) override {
    folders_ = env.folders;
    return {};
  }

  void register_commands(Dispatcher& d) override {
    d.add("opener.open_path", [this](const Invocation& inv) { return open_path(inv); });
    d.add("opener.open_url", [](const Invocation& inv) { return open_url(inv); });
  }

  std::vector<std::string> init_scripts() const override { return {kLinkClickScript}; }

 private:
  Reply open_path(const Invocation& inv) const {
    auto path = inv.arg<std::string>("path");
    if (!path) return std::move(path).take_error();
    auto with = inv.opt_arg<std::string>("with");
    if (!with) return std::move(with).take_error();
    if (!isOpenerPathAllowed(*path, *with, CallScope{inv.scopes, inv.global_scope}, folders_))
      return opener_path_refusal(*path, *with);
    if (*with) return no_named_program();
    if (auto r = platform::open_path(*path); !r) return std::move(r).take_error();
    return Answer::none();
  }

  static Reply open_url(const Invocation& inv) {
    auto url = inv.arg<std::string>("url");
    if (!url) return std::move(url).take_error();
    auto with = inv.opt_arg<std::string>("with");
    if (!with) return std::move(with).take_error();
    if (!isOpenerUrlAllowed(*url, *with, CallScope{inv.scopes, inv.global_scope}))
      return opener_url_refusal(*url, *with);
    if (*with) return no_named_program();
    if (auto r = platform::open_url(*url); !r) return std::move(r).take_error();
    return Answer::none();
  }

  Folders folders_;
};

}  // namespace

std::unique_ptr<Service> make_opener_service() { return std::make_unique<OpenerService>(); }

}  // namespace meridot
