#pragma once
// Scope tests: the URLs the HTTP service may reach, the paths the file service may write and the
// opener may open. Each call's scope is the service's global scope joined with the command scopes of
// the grants that applied.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/folders.hpp"
#include "core/permissions.hpp"
#include "core/picked_paths.hpp"
#include "core/result.hpp"

namespace meridot {

struct CallScope {
  std::vector<const ScopeRecord*> command;  // from Invocation::scopes
  const ScopeRecord* global = nullptr;      // from Invocation::global_scope
};

// A parsed absolute URL (libcurl's URL API): scheme, ASCII host, port, and the normalised text.
struct ParsedUrl {
  std::string scheme, host, port, path, query, fragment;
  std::string text;  // normalised form
};
Result<ParsedUrl> parse_url(std::string_view url);
// The scheme that an absolute URL begins with, in lower case: a letter, then letters, digits, "+",
// "-" or ".", then ":". nullopt when the text begins with none.
std::optional<std::string> url_scheme(std::string_view url);

bool isUrlAllowed(const ParsedUrl& url, const CallScope& scope);

// The form in which a path is compared: absolute, lexically normal, with the links of its existing
// part resolved (a link itself is replaced by its target). nullopt when it has none.
std::optional<std::string> comparable_path(const std::string& path);
// Paths are compared as the platform's file system compares names (letter case of A-Z).
bool isPathAllowed(const std::string& path, const CallScope& scope, const PickedPaths& picked,
                   const Folders& folders, NameCase names = kFileNameCase);
bool isOpenerPathAllowed(const std::string& path, const std::optional<std::string>& with, const CallScope& scope,
                         const Folders& folders, NameCase names = kFileNameCase);
bool isOpenerUrlAllowed(const std::string& url, const std::optional<std::string>& with, const CallScope& scope);
void allowPickedPath(PickedPaths& picked, const std::string& path);

// The refusal texts.
Error url_refusal(const ParsedUrl& url);          // "url not allowed on the configured scope: URL"
Error path_refusal(const std::string& path);      // "forbidden path: PATH"
Error opener_path_refusal(const std::string& path, const std::optional<std::string>& with);
Error opener_url_refusal(const std::string& url, const std::optional<std::string>& with);

}  // namespace meridot
