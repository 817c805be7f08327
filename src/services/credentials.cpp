#include "services/service.hpp"

namespace meridot {

// Placeholder until key storage lands.
void register_credentials(Dispatcher&, std::string) {}

}  // namespace meridot
