/*
 * Keeps the state of one panel, from open through setModel to take, under a mutex, and hands out
 * copies so that callers never touch the guarded fields.
 */
#include "cli/app/session/prompt_state.h"

#include <algorithm>

namespace vantel::app::session {

// --- the panel's state -----------------------------------------------------------

base::Chan<Pulse> promptPanelState::open(bool hidesCompose, bool waiting, int place, prompt_panel::Model model) {
  std::lock_guard lk(mu_);
  up_ = true;
  hides_ = hidesCompose;
  waiting_ = waiting;
  place_ = place;
  model_ = std::move(model);
  stop_ = base::Chan<Pulse>(0);
  return stop_;
}

bool promptPanelState::isUp() {
  std::lock_guard lk(mu_);
  return up_;
}

bool promptPanelState::isWaiting() {
  std::lock_guard lk(mu_);
  return up_ && waiting_;
}

promptPanelState::Snapshot promptPanelState::snapshot() {
  std::lock_guard lk(mu_);
  return {model_, hides_, place_, up_};
}

bool promptPanelState::setModel(prompt_panel::Model model) {
  std::lock_guard lk(mu_);
  if (up_) model_ = std::move(model);
  return up_;
}

std::pair<int, bool> promptPanelState::take() {
  std::lock_guard lk(mu_);
  const std::pair<int, bool> out{place_, up_};
  // A nil queue means no panel is open, so a second take closes nothing and returns kPlaceNone and
  // false.
  if (!stop_.IsNil()) stop_.Close();
  up_ = false;
  hides_ = false;
  waiting_ = false;
  place_ = kPlaceNone;
  stop_ = base::Chan<Pulse>::Nil();
  return out;
}

int promptPanelState::heldClamp(int terminal_rows) const {
  const int h = held.load();
  if (h <= 0) return 0;
  // With 24 rows and 4 held this gives 20; it never drops to 0, which would read as no clamp.
  return std::max(1, terminal_rows - h);
}

}  // namespace vantel::app::session
