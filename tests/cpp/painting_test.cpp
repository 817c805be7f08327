// The choice of how the web view paints, from the EGL devices the GL library lists.

#include <gtest/gtest.h>

#include "core/painting.hpp"

using namespace meridot;

TEST(Painting, CpuOnlyWhenNoDeviceIsAGpu) {
  const std::string software = "EGL_MESA_device_software EGL_EXT_device_drm_render_node";
  const std::string mesa_gpu = "EGL_EXT_device_drm EGL_EXT_device_drm_render_node";
  const std::string nvidia = "EGL_NV_device_cuda EGL_EXT_device_drm";
  struct Case {
    const char* what;
    GlDevices devices;
    Painting expected;
  } cases[] = {
      {"devices cannot be listed", std::nullopt, Painting::EngineDefault},
      {"no device at all", std::vector<std::string>{}, Painting::Cpu},
      {"llvmpipe alone", std::vector{software}, Painting::Cpu},
      {"two software devices", std::vector{software, software}, Painting::Cpu},
      {"a Mesa GPU", std::vector{mesa_gpu}, Painting::EngineDefault},
      {"a GPU beside llvmpipe", std::vector{software, nvidia}, Painting::EngineDefault},
      {"a device without extensions", std::vector<std::string>{""}, Painting::EngineDefault},
      // the flag is a whole word, not a part of a longer name
      {"a longer name", std::vector<std::string>{"EGL_MESA_device_software_x"}, Painting::EngineDefault},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_painting(c.devices), c.expected) << c.what;
}
