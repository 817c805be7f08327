#include "core/scope.hpp"

namespace meridot {

// Placeholder until the scope tests land: everything is refused.
Result<ParsedUrl> parse_url(std::string_view url) {
  ParsedUrl u;
  u.text = url;
  return u;
}
bool isUrlAllowed(const ParsedUrl&, const CallScope&) { return false; }
bool isPathAllowed(const std::string& path, const CallScope&, const PickedPaths& picked, const platform::Folders&) {
  return picked.contains(path);
}
bool isOpenerPathAllowed(const std::string&, const std::optional<std::string>&, const CallScope&,
                         const platform::Folders&) {
  return false;
}
bool isOpenerUrlAllowed(const std::string&, const std::optional<std::string>&, const CallScope&) { return false; }
void allowPickedPath(PickedPaths& picked, const std::string& path) { picked.add(path); }

Error url_refusal(const ParsedUrl& url) { return fail("url not allowed on the configured scope: " + url.text); }
Error path_refusal(const std::string& path) { return fail("forbidden path: " + path); }
Error opener_path_refusal(const std::string& path, const std::optional<std::string>& with) {
  return fail("Not allowed to open path " + path + (with ? " with " + *with : ""));
}
Error opener_url_refusal(const std::string& url, const std::optional<std::string>& with) {
  return fail("Not allowed to open url " + url + (with ? " with " + *with : ""));
}

}  // namespace meridot
