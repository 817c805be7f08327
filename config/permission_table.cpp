#include "core/permissions.hpp"

namespace meridot {

// Placeholder until the full table lands.
const PermissionSet& permission_set() {
  static const PermissionSet set = [] {
    PermissionSet s;
    s.granted["app.name"] = {CommandGrant{{"main"}, {}, true, std::nullopt}};
    return s;
  }();
  return set;
}

}  // namespace meridot
