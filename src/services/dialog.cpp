// The dialog service: the native save dialog, whose confirmed path the file service then admits,
// and message dialogs. Its document script replaces alert and confirm.

#include "config/app_config.hpp"
#include "core/scope.hpp"
#include "services/dialog_options.hpp"
#include "services/service.hpp"

namespace meridot {
namespace {

// alert shows the message dialog without waiting for it; confirm asks the host's confirmation
// command, which the permission set does not grant, so its promise is rejected.
constexpr const char* kAlertConfirmScript = R"js((() => {
  const call = (cmd, args) =>
    fetch('ipc://localhost/' + cmd, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(args),
    }).then(async (res) => {
      if (!res.ok) throw await res.text()
      return res.json()
    })
  window.alert = (message = '') => {
    call('dialog.message', { message: String(message) }).catch(() => {})
  }
  window.confirm = (message = '') => call('dialog.confirm', { message: String(message) })
})();
)js";

class DialogService final : public Service {
 public:
  const char* name() const override { return "dialog"; }

  Result<void> setup(ServiceEnv& env) override {
    picked_ = &env.picked;
    return {};
  }

  void register_commands(Dispatcher& d) override {
    d.add_async("dialog.save", [this](Invocation inv, ReplyFn reply) { save(inv, std::move(reply)); });
    d.add_async("dialog.message", [](Invocation inv, ReplyFn reply) { message(inv, std::move(reply)); });
  }

  std::vector<std::string> init_scripts() const override { return {kAlertConfirmScript}; }

 private:
  // Both commands are called on whatever thread dispatches them. Arguments that fail are answered
  // there and then; the dialogs are GTK's, so they are opened on the main thread, and the answer
  // comes from there.
  void save(const Invocation& inv, ReplyFn reply) const {
    auto request = save_dialog_request(inv);
    if (!request) return reply(std::move(request).take_error());
    PickedPaths* picked = picked_;
    platform::post_to_main([picked, reply, request = std::move(*request)]() mutable {
      platform::show_save_dialog(std::move(request), [picked, reply](Result<std::optional<std::string>> chosen) {
        if (!chosen) return reply(std::move(chosen).take_error());
        if (!*chosen) return reply(Answer::none());
        // Admitted before the path is answered, so the write that follows sees it.
        allowPickedPath(*picked, **chosen);
        reply(Answer::of(**chosen));
      });
    });
  }

  // Answered once the dialog is shown, without waiting for it to be closed.
  static void message(const Invocation& inv, ReplyFn reply) {
    auto text = inv.arg<std::string>("message");
    if (!text) return reply(std::move(text).take_error());
    auto title = inv.opt_arg<std::string>("title");
    if (!title) return reply(std::move(title).take_error());
    std::string caption = title->value_or(std::string(kProductName));
    platform::post_to_main([caption = std::move(caption), text = std::move(*text), reply]() mutable {
      platform::show_message_dialog(std::move(caption), std::move(text));
      reply(Answer::none());
    });
  }

  PickedPaths* picked_ = nullptr;
};

}  // namespace

std::unique_ptr<Service> make_dialog_service() { return std::make_unique<DialogService>(); }

}  // namespace meridot
