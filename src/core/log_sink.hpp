#pragma once
// How code below the log service writes a record: through a callback that start-up connects to the
// host's log.

#include <functional>
#include <string_view>

namespace meridot {

enum class LogLevel { Info, Warn, Error };

// One record under a target (the code module's name, e.g. "meridot::window"); an empty sink drops it.
using LogSink = std::function<void(LogLevel level, std::string_view target, std::string_view message)>;

}  // namespace meridot
