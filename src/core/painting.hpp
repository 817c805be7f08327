#pragma once
// How the web view paints. Compositing through OpenGL pays off only with a GPU behind it; on a
// software rasteriser (virtual machines, remote desktops, headless displays) the engine's CPU path
// draws the same page in half the time and with far less memory.

#include <optional>
#include <string>
#include <vector>

namespace meridot {

enum class Painting {
  EngineDefault,  // accelerated compositing as the engine chooses
  Cpu,            // no compositing: the page is painted by the CPU
};

// The EGL devices as the GL library lists them, each by its extension string; nullopt when the
// library cannot list them (then nothing is known and the engine keeps its default).
using GlDevices = std::optional<std::vector<std::string>>;

// The CPU path when every listed device is a software rasteriser, or no device is listed at all.
Painting choose_painting(const GlDevices& devices);

}  // namespace meridot
