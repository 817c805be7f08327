#pragma once
// How deep JSON from outside may nest. Values are copied, written and destroyed recursively, so a
// bound where they enter (call arguments, stored files) keeps every later step on a small stack.

#include <cstddef>
#include <string_view>

namespace meridot {

inline constexpr std::size_t kMaxJsonDepth = 256;

// False when text nests arrays and objects deeper than max_depth levels ("[]" is one level). Text
// that is not JSON at all counts as within: parsing it fails on its own. Reads without recursion.
bool json_depth_within(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

}  // namespace meridot
