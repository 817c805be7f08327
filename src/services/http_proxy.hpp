#pragma once
// The user's own proxy for a request: the proxy environment variables win (libcurl reads them
// itself); when none applies, the desktop's proxy setting, as GIO's proxy resolver answers it.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace meridot::http {

using EnvLookup = std::function<const char*(const char*)>;

// Whether a proxy variable names a proxy for a URL of this scheme, as libcurl reads them:
// "http_proxy" (lower case only) for http, "https_proxy" or "HTTPS_PROXY" for https, then
// "all_proxy" or "ALL_PROXY". An empty value names none.
bool environment_names_proxy(std::string_view scheme, const EnvLookup& env);

// libcurl's proxy for the resolver's answer: the first entry it can use; nullopt for a direct
// connection ("direct://" first) or when no entry is usable. GIO's "socks" and "socks5" resolve the
// host name on the proxy, hence libcurl's "socks5h".
std::optional<std::string> curl_proxy_for(const std::vector<std::string>& answer);

}  // namespace meridot::http
