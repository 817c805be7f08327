/*
 * Picks the painting mode from the EGL device list, counting a device as software when its
 * space-separated extension words include EGL_MESA_device_software.
 */
#include "core/painting.hpp"

#include <algorithm>
#include <sstream>

namespace meridot {
namespace {

bool is_software(const std::string& extensions) {
  std::istringstream words(extensions);
  for (std::string w; words >> w;)
    if (w == "EGL_MESA_device_software") return true;
  return false;
}

}  // namespace

Painting choose_painting(const GlDevices& devices) {
  if (!devices) return Painting::EngineDefault;
  // An empty list gives false here and so the CPU path; a single hardware device keeps the
  // engine's default.
  bool gpu = std::any_of(devices->begin(), devices->end(), [](const std::string& e) { return !is_software(e); });
  return gpu ? Painting::EngineDefault : Painting::Cpu;
}

}  // namespace meridot
