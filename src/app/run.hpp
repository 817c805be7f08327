#pragma once

#include <string>

namespace meridot {

// Starts the program and runs the main window until it is closed; the process then ends with
// exit code 0. Start-up failures end the process at once after a line on standard error.
[[noreturn]] void run();

// Process-wide signal dispositions, set first thing in run(): a write past the file-size limit
// fails with its error (EFBIG) like a full disk instead of ending the process with SIGXFSZ.
void prepare_process_signals();

// The fatal path of start-up: the text to standard error, then an abnormal end.
[[noreturn]] void fatal(const std::string& text);

}  // namespace meridot
