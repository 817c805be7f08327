// Opening files and URLs with the desktop's default application (GIO). The call returns once GIO
// has started the application; it does not wait for it.

#include <gio/gio.h>

#include <algorithm>

#include "platform/platform.hpp"

namespace meridot::platform {
namespace {

Error gio_failure(GError* err) {
  std::string text = err && err->message ? err->message : "unknown error";
  std::replace(text.begin(), text.end(), '\n', ' ');
  if (err) g_error_free(err);
  return fail(std::move(text));
}

}  // namespace

Result<void> open_url(const std::string& url) {
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) return gio_failure(err);
  return {};
}

Result<void> open_path(const std::string& path) {
  GError* err = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &err);
  if (!uri) return gio_failure(err);
  std::string text(uri);
  g_free(uri);
  return open_url(text);
}

}  // namespace meridot::platform
