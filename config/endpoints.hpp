#pragma once
// The API's default base URL: the settings' default server and the source of the HTTP scope's first
// two entries. Its one source is DEFAULT_BASE_URL in ui/api/client.js, which the build passes in.

#include <string_view>

namespace meridot {

inline constexpr std::string_view kDefaultApiBaseUrl = MERIDOT_DEFAULT_BASE_URL;

}  // namespace meridot
