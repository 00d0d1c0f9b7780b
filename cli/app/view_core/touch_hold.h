// Press and hold in the hop view: a viewer holding the first button 3 s
// takes write, the writer holding it 5 s releases it; a lift under 300 ms
// by a viewer stays a tap. This is the gesture's state on an injected
// clock; the attach feeds it presses and lifts from its key loop and ticks
// from a ticker of its own.
#pragma once

#include <mutex>
#include <optional>
#include <string_view>

#include "base/clock.h"
#include "base/duration.h"
#include "cli/app/view_core/view_keys.h"

namespace vantel::app::view_core {

inline constexpr base::Duration kHoldTick = std::chrono::milliseconds(100);
inline constexpr base::Duration kHoldTapUnder = std::chrono::milliseconds(300);
inline constexpr base::Duration kHoldTake = std::chrono::seconds(3);
inline constexpr base::Duration kHoldRelease = std::chrono::seconds(5);

// How far a hold has come: elapsed over the time it needs, at most 1.
double holdProgress(base::Duration elapsed, bool release);

// What a lift does.
enum class HoldLift { none, act, tap, cancel };

struct HoldLiftResult {
  HoldLift what = HoldLift::none;
  bool release = false;  // act: release write (else take it)
  TapPoint tap;          // tap: where it was pressed
  bool clearBand = false;
};

struct HoldTick {
  bool down = false;  // false: the ticker ends
  bool paint = false; // draw the band with progress
  bool release = false;
  double progress = 0;
};

class TouchHold {
 public:
  explicit TouchHold(base::Clock& clock = base::DefaultClock()) : clock_(clock) {}

  // A first-button press; writing: this client writes, so the hold
  // releases. A press while one is held starts again.
  void press(TapPoint at, bool writing);
  // The release of the button; viewing: this client views without a nested
  // client (only then may a short lift be a tap).
  HoldLiftResult lift(bool viewing);
  // One tick of the ticker.
  HoldTick tick();

 private:
  base::Clock& clock_;
  std::mutex mu_;
  bool down_ = false;
  bool release_ = false;
  bool shown_ = false;
  base::SteadyTime at_{};
  TapPoint tap_;
};

// Takes a first-button SGR report off the front of chunk; the length taken
// (0: none) and whether it was a press (else a lift).
struct HoldReport {
  std::size_t len = 0;
  bool press = false;
  TapPoint at;
};
HoldReport holdReportAt(std::string_view chunk);

}  // namespace vantel::app::view_core
