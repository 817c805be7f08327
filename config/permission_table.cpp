/*
 * Turns the constant tables into the permission set: each grant row becomes per-grant records
 * bound to the main window, each command scope becomes URL or path allow entries, and each global
 * scope gets its allow and deny lists. The HTTP URL entries are derived at run time from the
 * default API host. permission_set() builds the set once and returns the same instance on every
 * call.
 */
#include "config/permission_table.hpp"

#include <cstdlib>
#include <iostream>

#include "config/endpoints.hpp"
#include "core/scope.hpp"

namespace meridot {
namespace permission_table {
namespace {

std::string api_host() {
  auto url = parse_url(kDefaultApiBaseUrl);
  // A dotted host is required because api_url_entries takes the parent domain after the first dot.
  if (!url || url->host.find('.') == std::string::npos) {
    std::cerr << "the default API base URL has no domain host: " << kDefaultApiBaseUrl << std::endl;
    std::abort();
  }
  return url->host;
}

std::vector<ScopeEntry> entries(ScopeEntry::Kind kind, std::span<const std::string_view> patterns) {
  std::vector<ScopeEntry> out;
  for (auto p : patterns) out.push_back(ScopeEntry{kind, std::string(p)});
  return out;
}

ScopeRecord command_scope(Allow allow) {
  // User-folder scopes get path entries and an empty deny list; every other value gets the API URL
  // entries.
  if (allow == Allow::UserFolders) return {entries(ScopeEntry::Kind::Path, kUserFolders), {}};
  ScopeRecord r;
  for (auto& u : api_url_entries()) r.allow.push_back(ScopeEntry{ScopeEntry::Kind::Url, std::move(u)});
  return r;
}

// One grant per used slot; e.g. fs.read_file with {kNoScope, 7} and 2 grants gives one unscoped
// grant and one with scope 7.
std::vector<CommandGrant> grants_of(const GrantRow& row) {
  std::vector<CommandGrant> out;
  for (std::size_t i = 0; i < row.grants; ++i) {
    CommandGrant g{{std::string(kMainWindow)}, {}, true, std::nullopt};
    if (row.scopes[i] != kNoScope) g.scope = row.scopes[i];
    out.push_back(std::move(g));
  }
  return out;
}

PermissionSet build() {
  PermissionSet s;
  for (const auto& row : kGrants) s.granted.emplace(row.key, grants_of(row));
  for (const auto& row : kCommandScopes) s.command_scopes.emplace(row.id, command_scope(row.allow));
  for (const auto& row : kGlobalScopes)
    s.global_scopes.emplace(row.service, ScopeRecord{entries(row.kind, row.allow), entries(row.kind, row.deny)});
  return s;
}

}  // namespace

std::vector<std::string> api_url_entries() {
  std::string host = api_host();
  std::vector<std::string> out = {"https://" + host + "/*", "https://*." + host.substr(host.find('.') + 1) + "/*"};
  out.insert(out.end(), std::begin(kLoopbackUrls), std::end(kLoopbackUrls));
  return out;
}

}  // namespace permission_table

const PermissionSet& permission_set() {
  // A function-local static, so the tables are built once, on the first call.
  static const PermissionSet set = permission_table::build();
  return set;
}

}  // namespace meridot
