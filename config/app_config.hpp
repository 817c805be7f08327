#pragma once
// What the program is: identity, the main window, package information, the default window icon,
// and the application context assembled from them, the embedded bundle and the permission set.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/bundle.hpp"
#include "core/permissions.hpp"
#include "meridot_version.h"

namespace meridot {

inline constexpr std::string_view kProductName = "Meridot";
inline constexpr std::string_view kVersion = MERIDOT_VERSION;
inline constexpr std::string_view kIdentifier = "ru.rovalis.meridot";
// Origin of the documents served from the embedded bundle.
inline constexpr std::string_view kBundleScheme = "meridot";
inline constexpr std::string_view kBundleOrigin = "meridot://localhost";
inline constexpr std::string_view kIpcScheme = "ipc";

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
  auto operator<=>(const SemVer& o) const {
    return std::tie(major, minor, patch) <=> std::tie(o.major, o.minor, o.patch);
  }
  bool operator==(const SemVer& o) const = default;
};
Result<SemVer> parse_semver(std::string_view text);

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title;
  double width = 800, height = 600;
  double min_width = 0, min_height = 0;  // 0: none
  bool center = false;
  bool resizable = true, maximizable = true, minimizable = true, closable = true, decorations = true;
  bool visible = true, focus = true;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

struct WindowIcon {
  const std::uint8_t* rgba;
  unsigned width, height;
};
const WindowIcon& default_window_icon();

struct AppConfig {
  std::string product_name, version, identifier;
  std::vector<WindowConfig> windows;
  std::string dev_url;                    // this build carries it and does not read it
  std::string frontend_dist;              // this build carries it and does not read it
  std::vector<std::string> bundle_icons;  // this build carries it and does not read it
};

struct AppContext {
  AppConfig config;
  std::unique_ptr<AssetProvider> assets;
  const WindowIcon* icon = nullptr;
  PackageInfo package;
  const PermissionSet* permissions = nullptr;

  const WindowConfig& main_window() const { return config.windows.front(); }
};

AppContext build_app_context(BundleRecord bundle);

}  // namespace meridot
