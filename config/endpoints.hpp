#pragma once
// The API's default base URL: the settings' default server and the source of the HTTP scope's first
// two entries.

#include <string_view>

namespace meridot {

inline constexpr std::string_view kDefaultApiBaseUrl = "https://api.rovalis.ru";

}  // namespace meridot
