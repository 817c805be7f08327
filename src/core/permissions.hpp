#pragma once
// The compiled-in command permission set: which command keys the main window may call, and the
// scopes (URL and path entries) handed to the services that test them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace meridot {

struct ScopeEntry {
  enum class Kind { Url, Path };
  Kind kind;
  std::string pattern;
};

struct ScopeRecord {
  std::vector<ScopeEntry> allow;
  std::vector<ScopeEntry> deny;
};

struct CommandGrant {
  std::vector<std::string> windows;   // glob patterns over the calling window's label
  std::vector<std::string> webviews;  // glob patterns over the calling web view's label
  bool local = true;                  // for documents served from the embedded bundle
  std::optional<std::uint64_t> scope;
};

struct PermissionSet {
  std::map<std::string, std::vector<CommandGrant>, std::less<>> granted;
  std::map<std::string, std::vector<CommandGrant>, std::less<>> denied;
  std::map<std::uint64_t, ScopeRecord> command_scopes;
  std::map<std::string, ScopeRecord, std::less<>> global_scopes;
};

// Who makes a call, as the host itself works it out (never as the page says).
struct Caller {
  std::string window;   // label of the calling window
  std::string webview;  // label of the calling web view
  bool local = false;   // the calling document is served from the embedded bundle
};

// The set this program is built with.
const PermissionSet& permission_set();

Result<std::vector<const CommandGrant*>> lookupGrants(const PermissionSet& set, std::string_view key,
                                                     const Caller& caller);
std::vector<const ScopeRecord*> commandScopes(const PermissionSet& set,
                                              const std::vector<const CommandGrant*>& grants);
const ScopeRecord& globalScope(const PermissionSet& set, std::string_view service);

}  // namespace meridot
