// The desktop's proxy setting through GIO's default proxy resolver (GNOME's settings, libproxy ...).

#include <gio/gio.h>

#include <algorithm>

#include "platform/platform.hpp"

namespace meridot::platform {

Result<std::vector<std::string>> system_proxies(const std::string& url) {
  GError* err = nullptr;
  gchar** answer = g_proxy_resolver_lookup(g_proxy_resolver_get_default(), url.c_str(), nullptr, &err);
  if (!answer) {
    std::string text = err && err->message ? err->message : "unknown error";
    std::replace(text.begin(), text.end(), '\n', ' ');
    if (err) g_error_free(err);
    return fail("proxy lookup for " + url + " failed: " + text);
  }
  std::vector<std::string> out;
  for (gchar** p = answer; *p; ++p) out.emplace_back(*p);
  g_strfreev(answer);
  return out;
}

}  // namespace meridot::platform
