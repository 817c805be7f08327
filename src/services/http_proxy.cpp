#include "services/http_proxy.hpp"

#include <array>
#include <cctype>
#include <utility>

namespace meridot::http {
namespace {

bool set(const EnvLookup& env, const char* name) {
  const char* v = env(name);
  return v && *v;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

bool environment_names_proxy(std::string_view scheme, const EnvLookup& env) {
  std::string s = lower(scheme);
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
    std::string scheme = lower(std::string_view(entry).substr(0, sep));
    if (scheme == "direct") return std::nullopt;
    for (const auto& [gio, curl] : schemes)
      if (scheme == gio && entry.size() > sep + 3) return std::string(curl) + entry.substr(sep);
  }
  return std::nullopt;
}

}  // namespace meridot::http
