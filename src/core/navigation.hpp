#pragma once
// What the main view does with a navigation and with the end of its web process: it shows the
// embedded bundle and nothing else. The window glue asks; nothing here touches GTK or WebKit.

#include <optional>
#include <string>
#include <string_view>

namespace meridot {

enum class NavigationVerdict {
  Allow,     // a document of the embedded bundle
  Refuse,    // anything else; the view stays where it is
  ToOpener,  // an http(s) link the user followed: handed to opener.open_url, the view stays
};

// url: the navigation's target; link_click: the navigation comes from following a link;
// bundle_origin: the origin of the embedded bundle's documents ("scheme://host").
NavigationVerdict decide_navigation(std::string_view url, bool link_click, std::string_view bundle_origin);

// The log record of a refused navigation: "navigation to URL refused", a long URL (a data URL)
// shortened.
std::string navigation_refusal_record(std::string_view url);

// Whether the URL names a document of the embedded bundle.
bool is_bundle_url(std::string_view url, std::string_view bundle_origin);

// The script that stops a document of the bundle, before its own scripts run, when a page of
// another origin frames it.
std::string frame_guard_script(std::string_view bundle_origin);

// Why the web process ended.
enum class WebProcessEnd { Crashed, ExceededMemoryLimit, TerminatedByHost };

// The log record of an abnormal end, after which the view loads the bundle again; nullopt when the
// host ended the process itself.
std::optional<std::string> web_process_end_record(WebProcessEnd end);

}  // namespace meridot
