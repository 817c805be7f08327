/*
 * Decides what the main view does with each navigation by comparing the target's parsed scheme,
 * host and port with the bundle origin through parse_url. It also builds the log records for
 * refused navigations and ended web processes, and the script that guards bundle documents against
 * framing. Each function stands alone; the window glue calls whichever it needs.
 */
#include "core/navigation.hpp"

#include "core/scope.hpp"

namespace meridot {

bool is_bundle_url(std::string_view url, std::string_view bundle_origin) {
  auto parsed = parse_url(url);
  if (!parsed) return false;
  auto origin = parse_url(bundle_origin);
  return origin && parsed->scheme == origin->scheme && parsed->host == origin->host && parsed->port.empty();
}

NavigationVerdict decide_navigation(std::string_view url, bool link_click, std::string_view bundle_origin) {
  // A frame's inline document is its embedder's own content.
  if (is_bundle_url(url, bundle_origin) || url == "about:srcdoc") return NavigationVerdict::Allow;
  // Any navigation not started by following a link (a script redirect, a form, a frame load) that
  // is not the bundle's is refused outright.
  if (!link_click) return NavigationVerdict::Refuse;
  auto parsed = parse_url(url);
  // A link to any scheme other than http or https, or a target that does not parse, is refused
  // instead of being handed on.
  if (parsed && (parsed->scheme == "http" || parsed->scheme == "https")) return NavigationVerdict::ToOpener;
  return NavigationVerdict::Refuse;
}

std::string navigation_refusal_record(std::string_view url) {
  constexpr std::size_t kShown = 200;
  std::string shown(url.substr(0, kShown));
  // A 250-character URL is shown as its first 200 characters followed by "…"; one of 200 or fewer
  // appears whole.
  if (url.size() > kShown) shown += "…";
  return "navigation to " + shown + " refused";
}

// WebKit takes no frame-ancestors policy from a custom scheme's response, so the document checks its
// ancestors itself.
std::string frame_guard_script(std::string_view bundle_origin) {
  // The script returns at once in a top-level window or in a document not from the bundle.
  // Otherwise every entry of location.ancestorOrigins must equal the bundle origin; at the first
  // one that differs, loading stops and the document's children are removed.
  return "(() => {\n"
         "  const bundle = '" + std::string(bundle_origin) + "'\n" + R"js(
  if (window === window.top || location.origin !== bundle) return
  const ancestors = location.ancestorOrigins
  for (let i = 0; i < ancestors.length; i++) {
    if (ancestors[i] !== bundle) {
      window.stop()
      document.documentElement?.replaceChildren()
      return
    }
  }
})();
)js";
}

std::optional<std::string> web_process_end_record(WebProcessEnd end) {
  switch (end) {
    case WebProcessEnd::Crashed: return "the web process crashed; loading the bundle again";
    case WebProcessEnd::ExceededMemoryLimit:
      return "the web process exceeded its memory limit; loading the bundle again";
    case WebProcessEnd::TerminatedByHost: return std::nullopt;
  }
  // Reached only for a value outside the three enumerators.
  return std::nullopt;
}

}  // namespace meridot
