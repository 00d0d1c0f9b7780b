// A test's wait for an event that another thread or process brings about.
#pragma once

#include <algorithm>
#include <chrono>
#include <thread>

namespace vantel::testing {

// The pause between two looks of a wait: short at first, so that an event
// that is near is seen at once, then longer up to a tenth of a second, so
// that a long wait costs little CPU. A look often starts a process (a tmux
// capture) or reads a whole log, and on a starved machine the CPU is needed
// by what is being waited for.
class PollPause {
 public:
  void operator()() {
    std::this_thread::sleep_for(next_);
    next_ = std::min(next_ * 2, kLongest);
  }

 private:
  static constexpr std::chrono::milliseconds kLongest{100};
  std::chrono::milliseconds next_{5};
};

// Polls done until it holds, for at most the bound.
template <class F>
bool EventuallyWithin(std::chrono::seconds bound, F done) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  PollPause pause;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    pause();
  }
  return true;
}

// Polls done until it holds, for at most a minute: the event itself is
// waited for, however slow the machine.
template <class F>
bool Eventually(F done) {
  return EventuallyWithin(std::chrono::seconds(60), done);
}

}  // namespace vantel::testing
