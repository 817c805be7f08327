// Listing the EGL devices loads the GL library's vendor modules but opens no display and makes no
// context (about 2 ms).

#include "platform/linux/web_painting.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstring>

namespace meridot::platform {

// Asks EGL, with no display, for its client extensions. Only when device enumeration is offered
// does it fetch both device entry points, call eglQueryDevicesEXT once for the count and once to
// fill the list, then read each device's extension string. Any failing step gives nullopt; zero
// devices gives an empty list.
GlDevices gl_devices() {
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!client || !std::strstr(client, "EGL_EXT_device_enumeration")) return std::nullopt;
  auto query_devices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
  auto query_string = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
  if (!query_devices || !query_string) return std::nullopt;
  EGLint count = 0;
  if (!query_devices(0, nullptr, &count) || count < 0) return std::nullopt;
  std::vector<EGLDeviceEXT> devices(static_cast<std::size_t>(count));
  // count is passed back in and may come back smaller, so the loop reads only the devices actually
  // filled.
  if (count > 0 && !query_devices(count, devices.data(), &count)) return std::nullopt;
  std::vector<std::string> out;
  for (EGLint i = 0; i < count; ++i) {
    const char* ext = query_string(devices[static_cast<std::size_t>(i)], EGL_EXTENSIONS);
    // A device with no extension string still takes a slot, as an empty string.
    out.emplace_back(ext ? ext : "");
  }
  return out;
}

Painting set_web_view_painting(WebKitSettings* settings) {
  Painting painting = choose_painting(gl_devices());
  // Only the Cpu choice touches the settings; any other choice keeps WebKit's own acceleration
  // policy.
  if (painting == Painting::Cpu)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  return painting;
}

}  // namespace meridot::platform
