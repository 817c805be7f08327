#pragma once

#include <string>

namespace meridot {

// Starts the program and runs the main window until it is closed; the process then ends with
// exit code 0. Start-up failures end the process at once after a line on standard error.
[[noreturn]] void run();

// The fatal path of start-up: the text to standard error, then an abnormal end.
[[noreturn]] void fatal(const std::string& text);

}  // namespace meridot
