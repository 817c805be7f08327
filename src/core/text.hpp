#pragma once
// Small text helpers shared by the bundle lookup and the services.

#include <string>
#include <string_view>

namespace meridot {

// %XX escapes to bytes; anything else, a malformed escape included, stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace meridot
