#pragma once
// GLib helpers of the Linux backend: ownership where g_autoptr cannot go, failures as one-line texts.

#include <glib-object.h>

#include <algorithm>
#include <memory>
#include <string>

namespace meridot::platform {

// A held GObject reference as a member or in a container; dropped with its owner.
struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// The error's message with its line feeds turned into spaces; "unknown error" without one.
inline std::string error_text(const GError* err) {
  std::string text = err && err->message ? err->message : "unknown error";
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

}  // namespace meridot::platform
