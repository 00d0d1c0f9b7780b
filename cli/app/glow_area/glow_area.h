// The arrival glow of an attach: when a chat line or a message card comes
// in and the side panel is closed, a one-row amber bar shows for 5 s (its
// background pulsing in 200 ms steps on a 24-bit terminal) on the top row
// of the open compose box, the bottom row of the view, the last row above
// the docked strip or the terminal's last row, and remote output is held
// back from the screen meanwhile. The first key or the end of the 5 s
// takes it down and repaints what it covered.
//
// Threads: arrivals come from the message feed's and the room watch's
// threads; the key loop takes the bar down (an expiry only marks it due and
// signals the key loop on run.glow_due); the fade ticks paint the bar's row
// from the timer thread, under stdout_mu. The glow's lock is taken inside
// stdout_mu only briefly and is never held around a paint; the timers' lock
// is never held while a callback runs, and StopGlow waits for the last
// running callback, so none touches the attach after it returns.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/duration.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/attach/attach_strip.h"
#include "cli/internal/screen_text/glow_notice/glow_notice.h"

namespace vantel::app::glow_area {

using attach::AttachSession;

// How long a bar stays up, and the fade's step.
inline constexpr base::Duration kGlowFor = std::chrono::seconds(5);
inline constexpr base::Duration kGlowTick = std::chrono::milliseconds(200);

// The replaceable steps of the glow.
struct GlowSteps {
  // The terminal takes 24-bit colour: COLORTERM is "truecolor" or "24bit".
  std::function<bool()> truecolor;
  // Brings the remote screen up to date after a bar over it went: by
  // default a repaint asked of the daemon, else a nudge of the program.
  std::function<void(AttachSession& s)> repaint;
};
GlowSteps& ActiveGlowSteps();
class ScopedGlowSteps {
 public:
  explicit ScopedGlowSteps(GlowSteps steps);
  ~ScopedGlowSteps();
  ScopedGlowSteps(const ScopedGlowSteps&) = delete;
  ScopedGlowSteps& operator=(const ScopedGlowSteps&) = delete;

 private:
  GlowSteps saved_;
};

// The attach starts: whether the terminal takes 24-bit colour.
void ArmGlow(AttachSession& s);
// The attach stops: no bar shows again, every pending timer is stopped and
// the ones running are waited for.
void StopGlow(AttachSession& s);
// The attach's done signal is closed.
bool IsTornDown(AttachSession& s);

// An arrival (kind "chat", "message" or "draft"; from, cleaned here; the
// command hint): a bar comes up, or the one up counts it and shows it.
// Nothing while another screen covers the attach or the side panel is open.
void GlowArrived(AttachSession& s, std::string_view kind, std::string_view from, std::string_view hint);

// What a paint of the bar shows now.
struct GlowFrameState {
  glow_notice::Bar bar;
  int step = 0;          // the fade step; 0 without 24-bit colour
  std::uint64_t gen = 0;
  bool shown = false;
};
GlowFrameState GlowFrame(AttachSession& s);
bool GlowShown(AttachSession& s);
// A bar is up and it is the one of this generation.
bool GlowCurrent(AttachSession& s, std::uint64_t gen);
// The bar of this generation has had its time: marked due, the key loop
// signalled.
void GlowExpired(AttachSession& s, std::uint64_t gen);

// Takes the bar down (with due_only, only a due one) without a repaint;
// false when there was none to take.
bool TakeGlow(AttachSession& s, bool due_only = false);
// TakeGlow, then what the bar covered repainted (ReleaseGlow).
bool FinishGlow(AttachSession& s, bool due_only);
void ReleaseGlow(AttachSession& s);

// Runs fn after d on the attach's clock, counted until it has run; nothing
// once the glow stopped.
void AfterGlow(AttachSession& s, base::Duration d, std::function<void()> fn);

// The bar drawn where it goes now: over the open compose box by the box's
// own repaint, else its row.
void ShowGlowBar(AttachSession& s);
void PaintGlowRow(AttachSession& s);
// Erases the bar's row unless a new bar came up meanwhile.
void ClearGlowRow(AttachSession& s);
// Under stdout_mu, the row written while the generation is still current.
void WriteGlowRow(AttachSession& s, std::string_view text, std::uint64_t gen);
// With stdout_mu held: the bytes that put the row (text; empty erases it)
// where the bar goes: the view's last row in view mode, the top row of the
// undocked box (then the caret put back; nothing before the box drew it),
// the last remote row above the docked strip, else the terminal's last row.
std::string GlowRowSeqLocked(AttachSession& s, std::string_view text);
// What the undocked strip painter appends: the bar over the box's top row
// and the caret back, remembered for the fade's ticks.
std::string GlowOverBox(AttachSession& s, const attach::StripModel& strip);
// Bytes drawn beside the docked strip: cursor saved and restored, or, with
// the docked box holding the keys, followed by its caret.
std::string NoticePaintWrap(AttachSession& s, std::string_view bytes);

// The unread chat notices and the message desk's count, for the indicators.
struct Unread {
  int chat = 0;
  int desk = 0;
  friend bool operator==(const Unread&, const Unread&) = default;
};
Unread UnreadCounts(AttachSession& s);

}  // namespace vantel::app::glow_area
