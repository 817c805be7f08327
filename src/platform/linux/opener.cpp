#include "platform/platform.hpp"

namespace meridot::platform {

// Placeholder until the opener lands.
Result<void> open_path(const std::string&) { return fail("opener is not available"); }
Result<void> open_url(const std::string&) { return fail("opener is not available"); }

}  // namespace meridot::platform
