#include "cli/app/view_mode/touch_hold_run.h"

#include <optional>
#include <string>
#include <utility>

#include "base/select.h"
#include "base/timer.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/attach/composer_status.h"
#include "cli/app/view_mode/hop_away_run.h"
#include "cli/app/composer/room_watch.h"
#include "cli/app/view_mode/view_keys_attach.h"
#include "cli/app/view_mode/view_pane.h"
#include "cli/app/view_mode/write_role_attach.h"
#include "cli/internal/screen_text/mode_band/mode_band.h"

namespace vantel::app::view_mode {
using attach::AttachSession;

namespace {

HoldTapStep& TapStepSlot() {
  static HoldTapStep step = [](AttachSession& s, view_core::TapPoint at) { ViewTap(s, at); };
  return step;
}

bool Viewing(AttachSession& s) {
  return s.wgate.state() != write_gate::State::kWriting && !s.nested_active.load();
}

void PaintHoldBand(AttachSession& s, bool release, double progress) {
  const session::WireSize size = LocalTerminalSize(s);
  const std::string seq = HoldBandSeq(release, progress, size.cols, size.rows);
  std::lock_guard lk(s.stdout_mu);
  WriteThrough(s, seq);
}

void ClearHoldBand(AttachSession& s) {
  if (Viewing(s)) {
    ReprintView(s);
    return;
  }
  const session::WireSize size = LocalTerminalSize(s);
  const std::string seq = "\x1b" "7\x1b[" + std::to_string(size.rows) + ";1H\x1b[2K\x1b" "8";
  std::lock_guard lk(s.stdout_mu);
  WriteThrough(s, seq);
}

void ActOnHold(AttachSession& s, bool release) {
  if (release) {
    const std::string text = composer::releaseFromComposer(s);
    if (!text.empty()) showStatusOnce(s, text);
    return;
  }
  if (!s.take.role) return;
  const auto [passes, asked] = s.wgate.Admit();
  (void)passes;
  if (!asked) return;
  s.touch.take_on_ask.store(true);
  composer::roomEvent ev;
  ev.kind = composer::kRoomTakeAsk;
  if (!s.take.role->tryPost(std::move(ev))) {
    // A full queue drops the ask: the gate goes back to viewing.
    s.touch.take_on_ask.store(false);
    s.wgate.Decline();
  }
}

// The ticker of one press: ends at the first tick after the lift, when the
// next press stops it, or with the attach.
void RunHoldTicker(const std::shared_ptr<AttachSession>& sp, base::Chan<std::monostate> stop) {
  attach::GoThread(sp, "hold ticker", [w = std::weak_ptr<AttachSession>(sp), stop] {
    std::shared_ptr<AttachSession> s = w.lock();
    if (!s) return;
    base::Ticker ticker(view_core::kHoldTick, *s->keys.clock);
    for (bool more = true; more;) {
      base::Select sel;
      sel.OnRecv(ticker.C(), [&](std::optional<base::Time>) {
        const view_core::HoldTick t = s->touch.hold->tick();
        if (!t.down) {
          more = false;
          return;
        }
        if (t.paint) PaintHoldBand(*s, t.release, t.progress);
      });
      sel.OnRecv(stop, [&](std::optional<std::monostate>) { more = false; });
      sel.OnRecv(s->run.done, [&](std::optional<session::Pulse>) { more = false; });
      sel.Wait();
    }
    ticker.Stop();
  });
}

void StopTicker(AttachSession& s) {
  std::lock_guard lk(s.touch.stop_mu);
  if (!s.touch.stop.IsNil()) s.touch.stop.Close();
  s.touch.stop = base::Chan<std::monostate>::Nil();
}

void PressHold(AttachSession& s, view_core::TapPoint at) {
  s.touch.hold->press(at, s.wgate.state() == write_gate::State::kWriting);
  base::Chan<std::monostate> stop(0);
  {
    std::lock_guard lk(s.touch.stop_mu);
    if (!s.touch.stop.IsNil()) s.touch.stop.Close();
    s.touch.stop = stop;
  }
  if (std::shared_ptr<AttachSession> sp = s.away.self.lock()) RunHoldTicker(sp, stop);
}

void LiftHold(AttachSession& s) {
  const view_core::HoldLiftResult r = s.touch.hold->lift(Viewing(s));
  StopTicker(s);
  switch (r.what) {
    case view_core::HoldLift::act:
      ActOnHold(s, r.release);
      break;
    case view_core::HoldLift::tap:
      if (const HoldTapStep& step = ActiveHoldTapStep()) step(s, r.tap);
      break;
    default:
      break;
  }
  if (r.clearBand) ClearHoldBand(s);
}

}  // namespace

void WireTouchHold(const std::shared_ptr<AttachSession>& s) {
  s->touch.hold = std::make_unique<view_core::TouchHold>(*s->keys.clock);
}

bool HoldGestureOn(AttachSession& s) {
  if (!s.touch.hold || !HopRuns(s) || s.nested_active.load()) return false;
  return s.wgate.state() != write_gate::State::kWriting || !s.out.mouse_detect.On();
}

std::size_t FeedTouchHold(AttachSession& s, std::string_view chunk) {
  if (!HoldGestureOn(s)) return 0;
  const view_core::HoldReport r = view_core::holdReportAt(chunk);
  if (r.len == 0) return 0;
  if (r.press) {
    PressHold(s, r.at);
  } else {
    LiftHold(s);
  }
  return r.len;
}

bool TakeOnAskSwap(AttachSession& s) { return s.touch.take_on_ask.exchange(false); }

HoldTapStep& ActiveHoldTapStep() { return TapStepSlot(); }

ScopedHoldTapStep::ScopedHoldTapStep(HoldTapStep step) : saved_(std::move(TapStepSlot())) {
  TapStepSlot() = std::move(step);
}
ScopedHoldTapStep::~ScopedHoldTapStep() { TapStepSlot() = std::move(saved_); }

std::string HoldBandSeq(bool release, double progress, int cols, int rows) {
  return "\x1b" "7\x1b[" + std::to_string(rows) + ";1H\x1b[2K" + mode_band::HoldBand(release, progress).Render(cols) +
         "\x1b" "8";
}

}  // namespace vantel::app::view_mode
