#pragma once
// The save dialog's default extension: GTK's chooser does not add one, so the host does.

#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace meridot::platform {

// The first extension of the first filter, added to a chosen file whose name has none.
inline std::string with_default_extension(std::string path, const std::vector<FileFilter>& filters) {
  if (filters.empty() || filters.front().extensions.empty() || filters.front().extensions.front().empty()) return path;
  auto slash = path.rfind('/');
  std::string::size_type name_start = slash == std::string::npos ? 0 : slash + 1;
  auto dot = path.rfind('.');
  bool has_extension = dot != std::string::npos && dot > name_start;
  if (!has_extension) path += "." + filters.front().extensions.front();
  return path;
}

}  // namespace meridot::platform
