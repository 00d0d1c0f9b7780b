// The arrival glow's share of the attach record: the bar shown for a few
// seconds when a chat line or a message card arrives, its generation, where
// it was last drawn over the compose box, and the one-shot timers of its
// fade and its end. Types only; the glow area (app_glow_area) runs them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "base/clock.h"
#include "base/duration.h"
#include "base/timer.h"
#include "cli/internal/screen_text/glow_notice/glow_notice.h"

namespace vantel::app::session {

// The glow's pending timers. `mu` is never held while a callback runs;
// `running` counts the timers armed whose callbacks have not finished, so
// that the glow's stop can wait for the last of them.
struct GlowTimers {
  std::mutex mu;
  std::condition_variable idle;  // running came down to 0
  bool stopped = false;
  std::uint64_t next_id = 0;
  std::map<std::uint64_t, base::FuncTimer> timers;
  int running = 0;
  // When set, every timer is handed to it (duration, callback) and not
  // tracked (tests that fire the timers themselves).
  std::function<void(base::Duration, std::function<void()>)> after;

  GlowTimers() = default;
  GlowTimers(const GlowTimers&) = delete;
  GlowTimers& operator=(const GlowTimers&) = delete;
  // A record dropped without the glow's stop (a test's) leaves no timer
  // armed behind it.
  ~GlowTimers() {
    std::lock_guard lk(mu);
    stopped = true;
    for (auto& [id, t] : timers) (void)t.Stop();
  }
};

struct GlowFields {
  // Guards the fields below but holding and timers. Taken inside stdout_mu
  // briefly, never around a paint.
  std::mutex mu;
  glow_notice::Bar bar;
  bool shown = false;  // a bar is up
  bool due = false;    // its time is over; the key loop takes it down
  bool ended = false;  // the attach is stopping: no bar shows again
  base::SteadyTime since{};
  std::uint64_t gen = 0;  // bumped whenever a bar comes up or goes away
  bool truecolor = false;
  // Where the bar was last drawn over the open compose box (0: not there)
  // and the composer's caret to put back after it.
  int box_row = 0, caret_row = 0, caret_col = 0;
  // Remote output is held back from the screen (read without mu).
  std::atomic<bool> holding{false};
  GlowTimers timers;
};

}  // namespace vantel::app::session
