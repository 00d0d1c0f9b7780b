/*
 * Times how long the first mouse button is held and judges the result as a tap, an act or a
 * cancel. press() records the start, tick() reports progress while the button is down and lift()
 * ends the gesture, all on state shared under mu_. holdReportAt picks the matching mouse reports
 * out of the input.
 */
#include "cli/app/view_core/touch_hold.h"

#include <algorithm>

namespace vantel::app::view_core {

double holdProgress(base::Duration elapsed, bool release) {
  const base::Duration need = release ? kHoldRelease : kHoldTake;
  const double p = std::chrono::duration<double>(elapsed) / std::chrono::duration<double>(need);
  return std::clamp(p, 0.0, 1.0);
}

void TouchHold::press(TapPoint at, bool writing) {
  std::lock_guard lk(mu_);
  at_ = clock_.Steady();
  down_ = true;
  tap_ = at;
  shown_ = false;
  // Fixed at the press, so a change of role during the hold does not change the time needed.
  release_ = writing;
}

HoldLiftResult TouchHold::lift(bool viewing) {
  std::lock_guard lk(mu_);
  if (!down_) return {};
  const base::Duration held = clock_.Steady() - at_;
  HoldLiftResult r;
  // Read before the reset below; true only if a tick has asked for the band.
  r.clearBand = shown_;
  r.release = release_;
  down_ = false;
  shown_ = false;
  if (held >= (release_ ? kHoldRelease : kHoldTake)) {
    r.what = HoldLift::act;
  } else if (held < kHoldTapUnder && !release_ && viewing) {
    r.what = HoldLift::tap;
    r.tap = tap_;
  } else {
    r.what = HoldLift::cancel;
  }
  return r;
}

HoldTick TouchHold::tick() {
  std::lock_guard lk(mu_);
  if (!down_) return {};
  const base::Duration held = clock_.Steady() - at_;
  HoldTick t{.down = true, .release = release_};
  // The press may still become a tap, so no band yet.
  if (held < kHoldTapUnder) return t;
  shown_ = true;
  t.paint = true;
  t.progress = holdProgress(held, release_);
  return t;
}

HoldReport holdReportAt(std::string_view chunk) {
  if (!chunk.starts_with("\x1b[<")) return {};
  const MouseReport m = mouseReportAt(chunk);
  if (!m.ok || m.button != 0) return {};
  const std::string_view report = chunk.substr(0, m.len);
  if (report.back() == 'm') return {m.len, false, {}};
  const SgrPressAt p = sgrPress(report);
  if (!p.ok) return {};
  return {m.len, true, {p.col, p.row}};
}

}  // namespace vantel::app::view_core
