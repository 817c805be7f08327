// Opening files and URLs with the desktop's default application (GIO). The call returns once GIO
// has started the application; it does not wait for it.

#include <gio/gio.h>

#include "platform/linux/glib_util.hpp"
#include "platform/platform.hpp"

namespace meridot::platform {

Result<void> open_url(const std::string& url) {
  g_autoptr(GError) err = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) return fail(error_text(err));
  return {};
}

Result<void> open_path(const std::string& path) {
  g_autoptr(GError) err = nullptr;
  g_autofree gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &err);
  if (!uri) return fail(error_text(err));
  return open_url(uri);
}

}  // namespace meridot::platform
