#pragma once
// How the web view paints on this machine (see core/painting.hpp); shared by the main window and the
// start-up benchmark's reference page, so both paint alike.

#include <webkit2/webkit2.h>

#include "core/painting.hpp"

namespace meridot::platform {

// The machine's EGL devices by their extension strings; nullopt when they cannot be listed.
GlDevices gl_devices();

// Applies the choice for this machine to the web view's settings.
Painting set_web_view_painting(WebKitSettings* settings);

}  // namespace meridot::platform
