// The desktop's proxy setting through GIO's default proxy resolver (GNOME's settings, libproxy ...).

#include <gio/gio.h>

#include "platform/linux/glib_util.hpp"
#include "platform/platform.hpp"

namespace meridot::platform {

Result<std::vector<std::string>> system_proxies(const std::string& url) {
  g_autoptr(GError) err = nullptr;
  g_auto(GStrv) answer = g_proxy_resolver_lookup(g_proxy_resolver_get_default(), url.c_str(), nullptr, &err);
  if (!answer) return fail("proxy lookup for " + url + " failed: " + error_text(err));
  return std::vector<std::string>(answer, answer + g_strv_length(answer));
}

}  // namespace meridot::platform
