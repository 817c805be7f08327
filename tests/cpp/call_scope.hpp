#pragma once
// The scope a service sees for one command called from the main window's bundled document.

#include <string_view>

#include "core/permissions.hpp"
#include "core/scope.hpp"

namespace meridot::testing {

inline const Caller kMainCaller{"main", "main", true};

inline CallScope scope_for(std::string_view key) {
  const auto& set = permission_set();
  auto grants = lookupGrants(set, key, kMainCaller);
  if (!grants) return {};
  return CallScope{commandScopes(set, *grants), &globalScope(set, key.substr(0, key.find('.')))};
}

}  // namespace meridot::testing
