#pragma once
// The save dialog's options as the document sends them, read into the platform's request.

#include "core/bridge.hpp"
#include "platform/platform.hpp"

namespace meridot {

// Reads the argument `options`: `defaultPath` (an existing folder to start in, or a folder part and a
// proposed name, "\" and "/" both separating folders; a bare name leaves the folder to the platform),
// `filters`, `title` and `canCreateDirectories`.
Result<platform::SaveDialogRequest> save_dialog_request(const Invocation& inv);

// Splits a default path into the dialog's start folder and proposed name.
void apply_default_path(const std::string& default_path, platform::SaveDialogRequest& request);

}  // namespace meridot
