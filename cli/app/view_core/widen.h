// Widening after a take: when this client takes write from a narrower
// writer (a phone), the remote program redraws at the new width but the
// local screen and scrollback still hold the narrow output. The first
// repaint answer after such a take is preceded, once, by a wipe of the
// screen and scrollback and a one-row notice left in the scrollback.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace vantel::app::view_core {

// The notice row: the wipe band at the width.
std::string wideningNotice(int width, int from, int to);

// The widening of one attach. Every access takes mu, which is never held
// while writing to the terminal.
class widenState {
 public:
  // A take: pty_cols is the session's width before it, remote_cols the
  // width this client gives the pty. Pending only when 1 <= pty_cols < remote_cols.
  void noteWidening(int pty_cols, int remote_cols);
  bool widenPending() const;
  // Claims the pending widening for one repaint request: at most one
  // request in flight carries it.
  bool claimWidenAsk();
  // Gives a claim back (the request was not sent or not recorded).
  void releaseWidenAsk(bool claimed);
  // Takes the pending widening: the bytes that wipe the terminal of rows
  // rows (wrapped to reach the primary screen when the remote program is on
  // its alternate screen).
  std::optional<std::string> takeWidenWipe(int rows, bool remote_alt);
  // Demoted: a later repaint answer draws without a wipe.
  void dropWiden();

 private:
  mutable std::mutex mu_;
  bool pending_ = false;  // guarded by mu_
  bool asked_ = false;    // guarded by mu_
  int from_ = 0;          // guarded by mu_
  int to_ = 0;            // guarded by mu_
};

// What the output path does before one frame a writer draws.
struct WipePlan {
  bool erase = false;  // put ESC[3J in front of the frame
  std::string wipe;    // written just before the frame
  bool operator==(const WipePlan&) const = default;
};

// For a frame: repaint_answer tells a repaint answer (type 25) whose ask
// carried the widening mark when carried is set; erase_said is the attach's
// own erase rule for the frame; spare a divider drawn since the last
// repaint that is to be kept.
WipePlan scrollbackPlan(widenState& w, bool carried, bool erase_said, bool spare, int rows, bool remote_alt);

}  // namespace vantel::app::view_core
