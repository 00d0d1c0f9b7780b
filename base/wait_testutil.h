// A test's wait for an event that another thread or process brings about.
#pragma once

#include <chrono>
#include <thread>

namespace vantel::testing {

// Polls done until it holds, for at most a minute: the event itself is
// waited for, however slow the machine.
template <class F>
bool Eventually(F done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace vantel::testing
