#include "platform/platform.hpp"

namespace meridot::platform {

// Placeholder until the dialogs land.
void show_save_dialog(SaveDialogRequest, SaveDialogDone done) { done(fail("dialog is not available")); }
void show_message_dialog(std::string, std::string) {}

}  // namespace meridot::platform
