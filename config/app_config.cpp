/*
 * Builds the program's fixed configuration: one main window, package data, the embedded asset
 * provider and the shared permission set, plus a strict parser for version strings. parse_semver
 * splits off build and pre-release suffixes, then reads three dot-separated numbers through
 * parse_number. build_app_context aborts through must if the compiled-in version does not parse.
 */
#include "config/app_config.hpp"

#include <charconv>
#include <cstdlib>
#include <iostream>

namespace meridot {
namespace {

// Rejects empty text and leading zeros ("01" fails, "0" passes); from_chars must consume every
// character, and a value too big for uint64 also fails.
Result<std::uint64_t> parse_number(std::string_view s) {
  std::uint64_t v = 0;
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return fail("invalid version number: " + std::string(s));
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return fail("invalid version number: " + std::string(s));
  return v;
}

// Unwraps a Result or prints its error and aborts; used for values that must be valid at build
// time.
template <class T>
T must(Result<T> r) {
  if (!r) {
    std::cerr << r.error() << std::endl;
    std::abort();
  }
  return std::move(r).value();
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  // The build part is cut off first, so a '-' inside it cannot be taken as the pre-release start;
  // "1.2.3-rc.1+b5" gives build "b5", pre "rc.1", 1, 2, 3.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    v.build = text.substr(plus + 1);
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = text.substr(dash + 1);
    text = text.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return fail("invalid version: " + std::string(text));
    auto n = parse_number(text.substr(0, dot));
    if (!n) return std::move(n).take_error();
    *parts[i] = *n;
    text = i < 2 ? text.substr(dot + 1) : std::string_view{};
  }
  return v;
}

AppContext build_app_context(BundleRecord bundle) {
  AppContext ctx;
  ctx.config.product_name = kProductName;
  ctx.config.version = kVersion;
  ctx.config.identifier = kIdentifier;

  WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Meridot — Rovalis";
  main.width = 1180;
  main.height = 780;
  main.min_width = 900;
  main.min_height = 600;
  main.center = true;
  // Being the first window pushed, this is the one main_window() returns.
  ctx.config.windows.push_back(std::move(main));

  ctx.config.dev_url = "http://localhost:1420/";
  ctx.config.frontend_dist = "../dist";
  ctx.config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                             "icons/icon.ico"};

  ctx.assets = std::make_unique<AssetProvider>(std::move(bundle));
  ctx.icon = &default_window_icon();
  ctx.package = PackageInfo{std::string(kProductName), must(parse_semver(kVersion)), "Rovalis",
                            "Meridot — десктоп-клиент API «Rovalis»", "meridot-desktop"};
  ctx.permissions = &permission_set();
  return ctx;
}

}  // namespace meridot
