#pragma once
// The main window's two private URI schemes: the bundle scheme serves the embedded UI, the calls
// scheme carries the page's host commands to the dispatcher.

#include <webkit2/webkit2.h>

#include <string>

#include "core/bridge.hpp"
#include "core/bundle.hpp"

namespace meridot::platform {

// What the schemes' handlers read; it outlives the web context.
struct SchemeHost {
  const AssetProvider* assets = nullptr;
  Dispatcher* dispatcher = nullptr;
  WebKitWebView* view = nullptr;  // the main view: its calls come from the main window
  std::string window_label;       // the main window's label
};

// Registers both schemes on the context, each as secure and CORS-enabled.
void register_schemes(WebKitWebContext* web, SchemeHost* host);

}  // namespace meridot::platform
