#include "platform/platform.hpp"

namespace meridot::platform {

// Placeholder until key storage lands.
Result<std::optional<std::string>> secret_get(std::string_view) { return std::optional<std::string>{}; }
Result<void> secret_set(std::string_view, std::string_view) { return fail("key storage is not available"); }

}  // namespace meridot::platform
