/*
 * Answers whether a caller may invoke a command key under a PermissionSet, and gathers the scope
 * records that the caller's matching grants point to. lookupGrants comes first; its grants are
 * what commandScopes reads, while globalScope is looked up by service name on its own.
 */
#include "core/permissions.hpp"

namespace meridot {
namespace {

// Glob over a label: "*" any run, "?" one character, everything else literal and case-sensitive.
bool glob_label(std::string_view pat, std::string_view s) {
  // Backtracking match that remembers only the last "*": star is its pattern position and mark is
  // how far into the text it has been stretched. On a mismatch the star takes one more character
  // and matching resumes after it; for example "w*n" against "wxn" stretches the star over "x"
  // before "n" matches.
  size_t p = 0, i = 0, star = std::string_view::npos, mark = 0;
  while (i < s.size()) {
    if (p < pat.size() && (pat[p] == '?' || pat[p] == s[i])) {
      ++p, ++i;
    } else if (p < pat.size() && pat[p] == '*') {
      star = p++, mark = i;
    } else if (star != std::string_view::npos) {
      p = star + 1, i = ++mark;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

bool any_glob(const std::vector<std::string>& pats, std::string_view label) {
  for (const auto& p : pats)
    if (glob_label(p, label)) return true;
  return false;
}

Error refused(std::string_view key) { return fail("Command " + std::string(key) + " not allowed by ACL"); }

}  // namespace

Result<std::vector<const CommandGrant*>> lookupGrants(const PermissionSet& set, std::string_view key,
                                                     const Caller& caller) {
  // A key listed as denied is refused for every caller, whatever the grants in either map say.
  if (set.denied.find(key) != set.denied.end()) return refused(key);
  auto it = set.granted.find(key);
  if (it == set.granted.end()) return refused(key);
  std::vector<const CommandGrant*> kept;
  for (const auto& g : it->second) {
    // A grant serves only callers whose locality equals its own: a grant for bundle documents
    // never admits a remote caller, and one for remote documents never admits a bundle caller.
    if (g.local != caller.local) continue;
    // Either a matching web-view pattern or a matching window pattern is enough.
    if (any_glob(g.webviews, caller.webview) || any_glob(g.windows, caller.window)) kept.push_back(&g);
  }
  // A key that is granted but to no grant fitting this caller fails with the same text as an
  // unknown key.
  if (kept.empty()) return refused(key);
  return kept;
}

std::vector<const ScopeRecord*> commandScopes(const PermissionSet& set,
                                              const std::vector<const CommandGrant*>& grants) {
  std::vector<const ScopeRecord*> out;
  for (const auto* g : grants) {
    // Grants without a scope, or whose scope id has no record, contribute nothing.
    if (!g->scope) continue;
    auto it = set.command_scopes.find(*g->scope);
    if (it != set.command_scopes.end()) out.push_back(&it->second);
  }
  return out;
}

const ScopeRecord& globalScope(const PermissionSet& set, std::string_view service) {
  // Services without a global scope get this shared empty record, so the returned reference stays
  // valid.
  static const ScopeRecord empty;
  auto it = set.global_scopes.find(service);
  return it == set.global_scopes.end() ? empty : it->second;
}

}  // namespace meridot
