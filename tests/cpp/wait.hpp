#pragma once
// Waiting for what a test checks: a condition polled until it holds or a limit passes.

#include <chrono>
#include <thread>

namespace meridot::testing {

// Polls pred until it holds or the limit passes; true when it held.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace meridot::testing
