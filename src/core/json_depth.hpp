#pragma once
// How deep JSON from outside may nest. Values are copied, written and destroyed recursively, so a
// bound where they enter (call arguments, stored files) keeps every later step on a small stack.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace meridot {

inline constexpr std::size_t kMaxJsonDepth = 256;

// Where text first nests arrays and objects deeper than the limit ("[]" is one level).
struct TooDeep {
  std::optional<std::string> key;  // the top-level object's member that holds it; none when the top level is no object
};

// The first place where text nests deeper than max_depth levels, or nullopt when it does not. Text
// that is not JSON at all counts as within: parsing it fails on its own. Reads without recursion.
std::optional<TooDeep> json_too_deep(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

inline bool json_depth_within(std::string_view text, std::size_t max_depth = kMaxJsonDepth) {
  return !json_too_deep(text, max_depth);
}

}  // namespace meridot
