/*
 * Puts a one-row arrival bar on an attach's screen, fades it and takes it down again. GlowArrived
 * sets the state in s.glow under its lock, paints through ShowGlowBar, and then arms an expiry
 * and, with 24-bit colour, a chain of ticks through AfterGlow. The generation number ties these
 * together: a timer or paint acts only while the number it was given is still current. Taking the
 * bar down is split in two: TakeGlow changes state only, and ReleaseGlow repaints. Painters take
 * stdout_mu first and the glow's lock inside it, so no caller may enter them holding the glow's
 * lock.
 */
#include "cli/app/glow_area/glow_area.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "base/format.h"
#include "base/timer.h"
#include "cli/app/attach/composer_draw.h"
#include "cli/app/dock/dock.h"
#include "cli/app/session/dock_seq.h"
#include "cli/app/view_mode/view_pane.h"
#include "cli/internal/screen_text/compose_box/compose_box.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/sessions/write_gate/write_gate.h"

namespace vantel::app::glow_area {
namespace {

bool EnvTrueColor() {
  const char* v = std::getenv("COLORTERM");
  if (v == nullptr) return false;
  const std::string_view c(v);
  return c == "truecolor" || c == "24bit";
}

GlowSteps DefaultSteps() {
  return GlowSteps{.truecolor = EnvTrueColor, .repaint = attach::repaintOrNudge};
}

bool PanelOpen(AttachSession& s) {
  std::lock_guard lock(s.messages.mpanel.mu);
  return s.messages.mpanel.open;
}

// Another screen covers the attach's: no bar is drawn on it.
bool ScreenTaken(AttachSession& s) {
  return s.suppress.load() || s.pager_open.load() || s.nested_active.load() || PanelOpen(s);
}

// View mode shows the writer's screen (a nested client's own output aside).
bool Viewing(AttachSession& s) {
  return s.wgate.state() != write_gate::State::kWriting && !s.nested_active.load();
}

bool ComposerOpenUndocked(AttachSession& s) {
  return !s.composer.dock.strip.load() && attach::composerState(s).open;
}

// Move to the row's first column, erase it, write the text.
std::string RowForm(int row, std::string_view text) {
  // Terminal rows count from 1, so a computed row of 0 or less is drawn on row 1.
  return base::Sprintf("\x1b[%d;1H\x1b[2K", std::max(row, 1)) + std::string(text);
}

// Erasing the entry first keeps StopGlow from counting this timer down a second time. fn runs
// without the lock because a tick arms its successor through AfterGlow, which takes the same
// mutex. The running count drops only after fn has returned, which is what lets StopGlow wait for
// it.
void RunGlowTimer(AttachSession& s, std::uint64_t id, const std::function<void()>& fn) {
  session::GlowTimers& t = s.glow.timers;
  bool stopped = false;
  {
    std::lock_guard lk(t.mu);
    t.timers.erase(id);
    stopped = t.stopped;
  }
  if (!stopped) fn();
  std::lock_guard lk(t.mu);
  if (--t.running == 0) t.idle.notify_all();
}

// One fade tick: the row painted again while its bar is the one up.
void ScheduleGlowTick(AttachSession& s, std::uint64_t gen) {
  // Each tick arms the next one, so the chain ends by itself once the bar is taken down or
  // replaced, or the attach is done.
  AfterGlow(s, kGlowTick, [&s, gen] {
    if (IsTornDown(s) || !GlowCurrent(s, gen)) return;
    PaintGlowRow(s);
    ScheduleGlowTick(s, gen);
  });
}

}  // namespace

GlowSteps& ActiveGlowSteps() {
  static GlowSteps steps = DefaultSteps();
  return steps;
}
ScopedGlowSteps::ScopedGlowSteps(GlowSteps steps) : saved_(ActiveGlowSteps()) {
  const GlowSteps def = DefaultSteps();
  // A step left empty gets the default, not the one active before, so nested scopes do not inherit
  // from each other.
  if (!steps.truecolor) steps.truecolor = def.truecolor;
  if (!steps.repaint) steps.repaint = def.repaint;
  ActiveGlowSteps() = std::move(steps);
}
ScopedGlowSteps::~ScopedGlowSteps() { ActiveGlowSteps() = std::move(saved_); }

void ArmGlow(AttachSession& s) {
  const bool tc = ActiveGlowSteps().truecolor();
  std::lock_guard lk(s.glow.mu);
  s.glow.truecolor = tc;
}

bool IsTornDown(AttachSession& s) { return s.run.done.Closed(); }

void GlowArrived(AttachSession& s, std::string_view kind, std::string_view from, std::string_view hint) {
  if (s.suppress.load() || s.pager_open.load() || s.nested_active.load() || PanelOpen(s)) return;
  session::GlowFields& g = s.glow;
  bool fresh = false;
  bool truecolor = false;
  std::uint64_t gen = 0;
  {
    std::lock_guard lk(g.mu);
    if (g.ended) return;
    if (g.shown) {
      // The generation and the start time stay as they are, so the expiry and ticks already armed
      // still serve this bar. After a second arrival More is 1.
      ++g.bar.More;
    } else {
      // A new number makes timers left from an earlier bar stale. box_row returns to 0 so that no
      // tick paints at the old box's position before the box has drawn this bar.
      ++g.gen;
      g.since = s.run.clock->Steady();
      g.shown = true;
      g.due = false;
      g.bar = {};
      g.box_row = 0;
      g.holding.store(true);
      fresh = true;
    }
    // The latest arrival is the one shown.
    g.bar.Kind = std::string(kind);
    g.bar.From = display_text::Clean(from);
    g.bar.Hint = std::string(hint);
    gen = g.gen;
    truecolor = g.truecolor;
  }
  // Called with the glow's lock released, because the paint takes stdout_mu and then that lock
  // again.
  ShowGlowBar(s);
  // The bar's time is counted from its first paint: a thread held up
  // between the arrival and the paint must not let an expiry take it down
  // before it was seen. A later arrival re-arms nothing: the bar ends 5 s
  // after the first.
  if (fresh) {
    AfterGlow(s, kGlowFor, [&s, gen] { GlowExpired(s, gen); });
    if (truecolor) ScheduleGlowTick(s, gen);
  }
}

GlowFrameState GlowFrame(AttachSession& s) {
  session::GlowFields& g = s.glow;
  const base::SteadyTime now = s.run.clock->Steady();
  std::lock_guard lk(g.mu);
  if (!g.shown) return {};
  GlowFrameState f{.bar = g.bar, .step = 0, .gen = g.gen, .shown = true};
  // The step comes from elapsed time, not from a count of ticks, so a late tick lands on the right
  // shade: 400 ms after the start gives step 2.
  if (g.truecolor) f.step = glow_notice::FadeStep(std::chrono::duration_cast<base::Duration>(now - g.since));
  return f;
}

bool GlowShown(AttachSession& s) {
  std::lock_guard lk(s.glow.mu);
  return s.glow.shown;
}

bool GlowCurrent(AttachSession& s, std::uint64_t gen) {
  std::lock_guard lk(s.glow.mu);
  return s.glow.shown && s.glow.gen == gen;
}

void GlowExpired(AttachSession& s, std::uint64_t gen) {
  {
    std::lock_guard lk(s.glow.mu);
    if (!s.glow.shown || s.glow.gen != gen) return;
    // Set before the signal, so a key loop woken by it finds the bar due when it calls with
    // due_only.
    s.glow.due = true;
  }
  (void)s.run.glow_due.TrySend(session::Pulse{});
}

bool TakeGlow(AttachSession& s, bool due_only) {
  session::GlowFields& g = s.glow;
  std::lock_guard lk(g.mu);
  if (!g.shown || (due_only && !g.due)) return false;
  g.shown = false;
  g.due = false;
  g.box_row = 0;
  // Outdates the pending expiry and ticks, and also a paint that was rendered but is still waiting
  // for stdout_mu.
  ++g.gen;
  g.holding.store(false);
  return true;
}

bool FinishGlow(AttachSession& s, bool due_only) {
  if (!TakeGlow(s, due_only)) return false;
  ReleaseGlow(s);
  return true;
}

// Expects the bar to be taken down already; otherwise ClearGlowRow sees one shown and erases
// nothing. View mode and the open box each redraw their own screen, and only the plain case needs
// the row erased and the remote asked to repaint.
void ReleaseGlow(AttachSession& s) {
  if (Viewing(s)) {
    view_mode::ReprintView(s);
    return;
  }
  // The box held the output meanwhile; its own repaint covers the bar.
  if (ComposerOpenUndocked(s)) {
    (void)attach::repaintOpenComposer(s);
    return;
  }
  ClearGlowRow(s);
  ActiveGlowSteps().repaint(s);
}

void AfterGlow(AttachSession& s, base::Duration d, std::function<void()> fn) {
  session::GlowTimers& t = s.glow.timers;
  std::lock_guard lk(t.mu);
  if (t.stopped) return;
  // A replacement scheduler gets the callback as it is: it is neither filed nor counted in
  // running, so StopGlow does not wait for it.
  if (t.after) {
    t.after(d, std::move(fn));
    return;
  }
  const std::uint64_t id = ++t.next_id;
  ++t.running;
  // The callback takes mu first: it finds its timer filed.
  t.timers.emplace(id, base::AfterFunc(d, [&s, id, fn = std::move(fn)] { RunGlowTimer(s, id, fn); },
                                       *s.run.clock));
}

// Must not be called from a glow callback, which would wait for itself, nor with stdout_mu held,
// since a running tick may need that lock to finish. The state is ended first, so a callback still
// running finds no bar and paints nothing.
void StopGlow(AttachSession& s) {
  session::GlowFields& g = s.glow;
  {
    std::lock_guard lk(g.mu);
    g.ended = true;
    g.shown = false;
    g.due = false;
    g.box_row = 0;
    ++g.gen;
    g.holding.store(false);
  }
  session::GlowTimers& t = g.timers;
  std::unique_lock lk(t.mu);
  t.stopped = true;
  for (auto& [id, timer] : t.timers) {
    // A successful Stop means the callback will not run, so its count is dropped here. Otherwise
    // it has already started and RunGlowTimer drops the count. With an expiry pending and a tick
    // running, 2 becomes 1 here and the tick brings it to 0.
    if (timer.Stop()) --t.running;
  }
  t.timers.clear();
  t.idle.wait(lk, [&t] { return t.running == 0; });
}

void ShowGlowBar(AttachSession& s) {
  // The strip painter draws the bar over the open box.
  if (ComposerOpenUndocked(s) && attach::repaintOpenComposer(s)) return;
  PaintGlowRow(s);
}

void PaintGlowRow(AttachSession& s) {
  // The frame is rendered before stdout_mu is taken, so its generation goes along and WriteGlowRow
  // checks it again under the lock. A bar that went meanwhile is not painted back.
  const GlowFrameState f = GlowFrame(s);
  if (!f.shown || ScreenTaken(s)) return;
  const std::string text = glow_notice::Render(f.bar, attach::LocalTerminalSize(s).cols, f.step);
  if (!text.empty()) WriteGlowRow(s, text, f.gen);
}

void ClearGlowRow(AttachSession& s) {
  if (ScreenTaken(s)) return;
  std::lock_guard lk(s.stdout_mu);
  // A new bar may have come up meanwhile.
  if (!GlowShown(s)) attach::WriteThrough(s, GlowRowSeqLocked(s, ""));
}

void WriteGlowRow(AttachSession& s, std::string_view text, std::uint64_t gen) {
  std::lock_guard lk(s.stdout_mu);
  if (GlowCurrent(s, gen)) attach::WriteThrough(s, GlowRowSeqLocked(s, text));
}

std::string GlowRowSeqLocked(AttachSession& s, std::string_view text) {
  // The literals are split because a hex escape takes every hex digit after it: written as one,
  // the 7 or 8 would become part of the escape.
  if (Viewing(s)) return "\x1b" "7" + RowForm(view_mode::ViewArea(s).second, text) + "\x1b" "8";
  // The undocked box is on screen (composerMu may not be taken here).
  if (s.out.box_active.load() && !s.composer.dock.strip.load()) {
    int box_row = 0, caret_row = 0, caret_col = 0;
    {
      std::lock_guard lk(s.glow.mu);
      box_row = s.glow.box_row;
      caret_row = s.glow.caret_row;
      caret_col = s.glow.caret_col;
    }
    if (box_row == 0) return "";
    return RowForm(box_row, text) + base::Sprintf("\x1b[%d;%dH", caret_row, caret_col);
  }
  // The dock is tested after the undocked box, and its row comes from the dock's own clamp so that
  // the bar stays above the strip. In the tests a 24-row screen with one input row gives row 19.
  if (s.composer.dock.strip.load()) return NoticePaintWrap(s, RowForm(dock::clampRows(s), text));
  return "\x1b" "7" + RowForm(attach::LocalTerminalSize(s).rows, text) + "\x1b" "8";
}

std::string GlowOverBox(AttachSession& s, const attach::StripModel& strip) {
  const GlowFrameState f = GlowFrame(s);
  const int reserved = strip.compose_shown ? compose_box::Reserved(strip.compose) : 0;
  if (!f.shown || reserved <= 0) return "";
  const std::string text = glow_notice::Render(f.bar, strip.compose.Width, f.step);
  if (text.empty()) return "";
  // The box fills the bottom rows, so its first row is Rows + 1 - reserved: with 24 rows and 5
  // reserved, 24 + 1 - 5 = 20.
  const int top = std::max(strip.compose.Rows + 1 - reserved, 1);
  const auto [caret_row, caret_col] = compose_box::CaretPos(strip.compose);
  {
    std::lock_guard lk(s.glow.mu);
    // GlowRowSeqLocked reads these three on later ticks, when it has no strip model to work them
    // out from.
    s.glow.box_row = top;
    s.glow.caret_row = caret_row;
    s.glow.caret_col = caret_col;
  }
  return RowForm(top, text) + base::Sprintf("\x1b[%d;%dH", caret_row, caret_col);
}

std::string NoticePaintWrap(AttachSession& s, std::string_view bytes) {
  const attach::DockRecord& d = s.composer.dock;
  // A set focus means the keys go to the remote program, whose cursor must come back where it was.
  // Only with focus clear does the caret belong in the docked box.
  if (!d.strip.load() || d.focus.load()) return "\x1b" "7" + std::string(bytes) + "\x1b" "8";
  return std::string(bytes) +
         session::dockCaretSeq(static_cast<int>(d.caret_row.load()), static_cast<int>(d.caret_col.load()));
}

// The two locks are taken one after the other, never together, so the counts may come from
// slightly different moments.
Unread UnreadCounts(AttachSession& s) {
  Unread out;
  {
    std::lock_guard lock(s.messages.csplit.mu);
    out.chat = s.messages.csplit.notices.Unread();
  }
  std::lock_guard lock(s.messages.mdesk.mu);
  out.desk = s.messages.mdesk.CountLocked();
  return out;
}

}  // namespace vantel::app::glow_area
