/*
 * Chooses a request's proxy from outside the page. It reports whether a proxy variable in the
 * environment applies, and otherwise picks which entry of the desktop resolver's answer to hand to
 * libcurl.
 */
#include "services/http_proxy.hpp"

#include <array>
#include <utility>

#include "core/text.hpp"

namespace meridot::http {
namespace {

bool set(const EnvLookup& env, const char* name) {
  // A variable counts only when it is present and not empty.
  const char* v = env(name);
  return v && *v;
}

}  // namespace

bool environment_names_proxy(std::string_view scheme, const EnvLookup& env) {
  // Lowering the scheme lets "HTTPS" match like "https". Any scheme can still fall back on
  // all_proxy.
  std::string s = ascii_lower(scheme);
  if (s == "http" && set(env, "http_proxy")) return true;
  if (s == "https" && (set(env, "https_proxy") || set(env, "HTTPS_PROXY"))) return true;
  return set(env, "all_proxy") || set(env, "ALL_PROXY");
}

std::optional<std::string> curl_proxy_for(const std::vector<std::string>& answer) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> schemes = {{
      {"http", "http"},
      {"https", "https"},
      {"socks", "socks5h"},
      {"socks5", "socks5h"},
      {"socks4a", "socks4a"},
      {"socks4", "socks4"},
  }};
  for (const std::string& entry : answer) {
    auto sep = entry.find("://");
    if (sep == std::string::npos) continue;
    std::string scheme = ascii_lower(std::string_view(entry).substr(0, sep));
    if (scheme == "direct") return std::nullopt;
    for (const auto& [gio, curl] : schemes)
      if (scheme == gio && entry.size() > sep + 3) return std::string(curl) + entry.substr(sep);
  }
  return std::nullopt;
}

}  // namespace meridot::http
