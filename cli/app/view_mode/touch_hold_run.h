// Press and hold in a running attach's hop view: the key path offers each
// chunk's first-button SGR report to the gesture ahead of the view's mouse
// handling, a ticker of its own
// (100 ms, on the key loop's clock) draws the hold band on the bottom row,
// and the lift takes write (a viewer's 3 s, without the take box) or
// releases it (the writer's 5 s). A short lift by a viewer is a tap on the
// view, handed to the replaceable tap step.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <variant>

#include "base/chan.h"
#include "cli/app/view_core/touch_hold.h"
#include "cli/app/session/view_fields.h"

namespace vantel::app::attach {
struct AttachSession;
}

namespace vantel::app::view_mode {

// Makes the gesture on the attach's key clock.
void WireTouchHold(const std::shared_ptr<attach::AttachSession>& s);

// The gesture is on: the hop view runs, no nested client, and this client
// views or the remote program has not asked for the mouse.
bool HoldGestureOn(attach::AttachSession& s);

// Takes a first-button SGR report off the front of chunk and acts on it;
// the bytes taken (0: none, the chunk goes on as it is).
std::size_t FeedTouchHold(attach::AttachSession& s, std::string_view chunk);

// Read and cleared by the take ask: the ask came from a hold.
bool TakeOnAskSwap(attach::AttachSession& s);

// What a viewer's short lift does at the point pressed; empty: nothing.
using HoldTapStep = std::function<void(attach::AttachSession&, view_core::TapPoint)>;
HoldTapStep& ActiveHoldTapStep();
class ScopedHoldTapStep {
 public:
  explicit ScopedHoldTapStep(HoldTapStep step);
  ~ScopedHoldTapStep();
  ScopedHoldTapStep(const ScopedHoldTapStep&) = delete;
  ScopedHoldTapStep& operator=(const ScopedHoldTapStep&) = delete;

 private:
  HoldTapStep saved_;
};

// The band's bytes: the cursor saved, the last row cleared and drawn, the
// cursor restored.
std::string HoldBandSeq(bool release, double progress, int cols, int rows);

}  // namespace vantel::app::view_mode
