/*
 * Tracks one pending widening under mu_: noteWidening arms it, claimWidenAsk lets a single repaint
 * request carry it, and takeWidenWipe spends it as terminal bytes. scrollbackPlan then decides,
 * for one frame, between that wipe and the ordinary erase rule.
 */
#include "cli/app/view_core/widen.h"

#include <algorithm>

#include "base/format.h"
#include "cli/internal/screen_text/mode_band/mode_band.h"

namespace vantel::app::view_core {

std::string wideningNotice(int width, int from, int to) { return mode_band::WipeBand(from, to).Render(width); }

void widenState::noteWidening(int pty_cols, int remote_cols) {
  std::lock_guard lk(mu_);
  from_ = pty_cols;
  to_ = remote_cols;
  pending_ = pty_cols >= 1 && pty_cols < remote_cols;
  // A new take forgets an earlier claim, so its own repaint request can carry the mark.
  asked_ = false;
}

bool widenState::widenPending() const {
  std::lock_guard lk(mu_);
  return pending_;
}

bool widenState::claimWidenAsk() {
  std::lock_guard lk(mu_);
  if (!pending_ || asked_) return false;
  asked_ = true;
  return true;
}

void widenState::releaseWidenAsk(bool claimed) {
  if (!claimed) return;
  std::lock_guard lk(mu_);
  asked_ = false;
}

std::optional<std::string> widenState::takeWidenWipe(int rows, bool remote_alt) {
  int from = 0;
  int to = 0;
  {
    std::lock_guard lk(mu_);
    if (!pending_) return std::nullopt;
    pending_ = false;
    from = from_;
    to = to_;
  }
  std::string wipe = "\x1b[H\x1b[2J\x1b[3J";
  wipe += wideningNotice(to, from, to);
  // The move to the last row and a line feed scroll the notice into the
  // scrollback, above the repaint that follows.
  wipe += base::Sprintf("\x1b[%d;1H\n", std::max(rows, 1));
  // The wipe runs between leaving and re-entering the alternate screen, because the scrollback
  // belongs to the primary one.
  if (remote_alt) return "\x1b[?1049l" + wipe + "\x1b[?1049h";
  return wipe;
}

void widenState::dropWiden() {
  std::lock_guard lk(mu_);
  pending_ = false;
}

WipePlan scrollbackPlan(widenState& w, bool carried, bool erase_said, bool spare, int rows, bool remote_alt) {
  if (carried) {
    // A mark whose widening was dropped or already taken falls through to the erase rule.
    if (std::optional<std::string> wipe = w.takeWidenWipe(rows, remote_alt)) return {false, std::move(*wipe)};
  }
  return {erase_said && !spare, {}};
}

}  // namespace vantel::app::view_core
