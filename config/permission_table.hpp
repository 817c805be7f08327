#pragma once
// The permission set as data: every granted command key with the command scope of each of its
// grants, the command scopes and the two global scopes. permission_set() is built from these tables.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/permissions.hpp"

namespace meridot::permission_table {

inline constexpr std::uint64_t kNoScope = 0;  // scope ids start at 1

// One granted key; every grant is for the window "main", no web view, local content.
struct GrantRow {
  std::string_view key;
  std::array<std::uint64_t, 2> scopes{};  // the command scope of each grant, kNoScope for none
  std::size_t grants = 1;
};

// Every key as the set lists it; this build carries the keys that no service here serves and does not read them.
// clang-format off
inline constexpr GrantRow kGrants[] = {
    {"app.bundle_type"}, {"app.identifier"}, {"app.name"}, {"app.register_listener"}, {"app.remove_listener"},
    {"app.supports_multiple_windows"}, {"app.shell_version"}, {"app.version"},

    {"credentials.get_api_key"}, {"credentials.set_api_key"},

    {"dialog.message"}, {"dialog.open"}, {"dialog.save"},

    {"event.emit"}, {"event.emit_to"}, {"event.listen"}, {"event.unlisten"},

    {"fs.exists"}, {"fs.mkdir"}, {"fs.open", {6}}, {"fs.read_dir"}, {"fs.read_file", {kNoScope, 7}, 2},
    {"fs.read_text_file"}, {"fs.read_text_file_lines"}, {"fs.read_text_file_lines_next", {kNoScope, kNoScope}, 2},
    {"fs.write", {6}}, {"fs.write_file", {6}}, {"fs.write_text_file", {6}},

    {"http.fetch", {1}}, {"http.fetch_cancel", {2}}, {"http.fetch_cancel_body", {5}}, {"http.fetch_read_body", {4}},
    {"http.fetch_send", {3}},

    {"image.from_bytes"}, {"image.from_path"}, {"image.new"}, {"image.rgba"}, {"image.size"},

    {"menu.append"}, {"menu.create_default"}, {"menu.get"}, {"menu.insert"}, {"menu.is_checked"},
    {"menu.is_enabled"}, {"menu.items"}, {"menu.new"}, {"menu.popup"}, {"menu.prepend"}, {"menu.remove"},
    {"menu.remove_at"}, {"menu.set_accelerator"}, {"menu.set_as_app_menu"}, {"menu.set_as_help_menu_for_nsapp"},
    {"menu.set_as_window_menu"}, {"menu.set_as_windows_menu_for_nsapp"}, {"menu.set_checked"},
    {"menu.set_enabled"}, {"menu.set_icon"}, {"menu.set_text"}, {"menu.text"},

    {"opener.open_path", {8}}, {"opener.open_url"}, {"opener.reveal_item_in_dir"},

    {"path.basename"}, {"path.dirname"}, {"path.extname"}, {"path.is_absolute"}, {"path.join"},
    {"path.normalize"}, {"path.resolve"}, {"path.resolve_directory"},

    {"resources.close"},

    {"store.clear"}, {"store.delete"}, {"store.entries"}, {"store.get"}, {"store.get_store"}, {"store.has"},
    {"store.keys"}, {"store.length"}, {"store.load"}, {"store.reload"}, {"store.reset"}, {"store.save"},
    {"store.set"}, {"store.values"},

    {"tray.get_by_id"}, {"tray.new"}, {"tray.remove_by_id"}, {"tray.set_icon"}, {"tray.set_icon_as_template"},
    {"tray.set_icon_with_as_template"}, {"tray.set_menu"}, {"tray.set_show_menu_on_left_click"},
    {"tray.set_temp_dir_path"}, {"tray.set_title"}, {"tray.set_tooltip"}, {"tray.set_visible"},

    {"webview.get_all_webviews"}, {"webview.internal_toggle_devtools"}, {"webview.webview_position"},
    {"webview.webview_size"},

    {"window.activity_name"}, {"window.available_monitors"}, {"window.current_monitor"},
    {"window.cursor_position"}, {"window.get_all_windows"}, {"window.inner_position"}, {"window.inner_size"},
    {"window.internal_toggle_maximize"}, {"window.is_always_on_top"}, {"window.is_closable"},
    {"window.is_decorated"}, {"window.is_enabled"}, {"window.is_focused"}, {"window.is_fullscreen"},
    {"window.is_maximizable"}, {"window.is_maximized"}, {"window.is_minimizable"}, {"window.is_minimized"},
    {"window.is_resizable"}, {"window.is_visible"}, {"window.monitor_from_point"}, {"window.outer_position"},
    {"window.outer_size"}, {"window.primary_monitor"}, {"window.scale_factor"}, {"window.scene_identifier"},
    {"window.theme"}, {"window.title"},
};
// clang-format on

inline constexpr std::string_view kMainWindow = "main";

// What a command scope allows (every command scope's deny list is empty).
enum class Allow { ApiUrls, UserFolders };

struct CommandScopeRow {
  std::uint64_t id;
  Allow allow;
};

inline constexpr CommandScopeRow kCommandScopes[] = {
    {1, Allow::ApiUrls},     {2, Allow::ApiUrls},     {3, Allow::ApiUrls},     {4, Allow::ApiUrls},
    {5, Allow::ApiUrls},     {6, Allow::UserFolders}, {7, Allow::UserFolders}, {8, Allow::UserFolders},
};

// The HTTP entries after the two that follow from kDefaultApiBaseUrl.
inline constexpr std::string_view kLoopbackUrls[] = {"http://localhost:*/*", "http://127.0.0.1:*/*"};

inline constexpr std::string_view kUserFolders[] = {"$DOWNLOAD/**", "$DOCUMENT/**", "$DESKTOP/**", "$HOME/**",
                                                    "$TEMP/**"};

// As the set lists them, repeats included; this build carries the repeats, which allow nothing more.
inline constexpr std::string_view kFsAllow[] = {
    "$APPCONFIG", "$APPDATA",    "$APPLOCALDATA", "$APPCACHE",        "$APPLOG",   "$APPCONFIG", "$APPCONFIG/**",
    "$APPDATA",   "$APPDATA/**", "$APPLOCALDATA", "$APPLOCALDATA/**", "$APPCACHE", "$APPCACHE/**", "$APPLOG",
    "$APPLOG/**",
};
inline constexpr std::string_view kFsDeny[] = {"$APPLOCALDATA/EBWebView/**"};

inline constexpr std::string_view kOpenerAllow[] = {"mailto:*", "tel:*", "http://*", "https://*"};

struct GlobalScopeRow {
  std::string_view service;
  ScopeEntry::Kind kind;
  std::span<const std::string_view> allow, deny;
};

inline constexpr GlobalScopeRow kGlobalScopes[] = {
    {"fs", ScopeEntry::Kind::Path, kFsAllow, kFsDeny},
    {"opener", ScopeEntry::Kind::Url, kOpenerAllow, {}},
};

// The four HTTP entries: the default API host, every HTTPS sub-domain of its parent domain, and
// plain-HTTP loopback.
std::vector<std::string> api_url_entries();

}  // namespace meridot::permission_table
