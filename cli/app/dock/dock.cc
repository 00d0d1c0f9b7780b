/*
 * Holds a compose strip on the bottom rows of the terminal while remote output scrolls in a region
 * above, and moves the keyboard between the two. armed is the wish for a strip, enabled adds
 * whether height and nesting permit it, and strip tells whether the rows are held now;
 * syncDockStrip brings the three back in line. A paint goes from composer state through a box
 * model and dockStackBytes to one write under stdout_mu. boxPaintMu comes before the other locks
 * and is taken again by nested calls, so it must allow re-entry.
 */
#include "cli/app/dock/dock.h"

#include <algorithm>
#include <utility>

#include "base/format.h"
#include "cli/app/attach/attach_features.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/attach/attach_stream.h"
#include "cli/app/attach/composer_draw.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/screen_text/reconnect_box/reconnect_box.h"
#include "cli/internal/config/settings/settings.h"

namespace vantel::app::dock {

using attach::ActiveAttachFeatures;
using attach::ComposerState;
using attach::DockRecord;

namespace {

constexpr std::string_view kDockHintToRemote = "ctrl+] → remote";
constexpr std::string_view kDockHintToBox = "ctrl+] → box · remote";

// While either flag is set, engaging, releasing, painting and moving the focus return without
// writing or changing state; releaseDockAtExit goes ahead regardless.
bool DockCovered(AttachSession& s) { return s.suppress.load() || s.pager_open.load(); }

int DockTermRows(AttachSession& s) { return LocalTerminalSize(s).rows; }

// Clears the box record: the strip's rows are no longer the box's.
void DockClearBoxRecord(AttachSession& s) {
  std::lock_guard lk(s.composer.composerMu);
  s.composer.box_shown = false;
  s.composer.box_reserved = 0;
  s.composer.box_scroll = 0;
  s.composer.box_clean = 0;
}

// Records the strip as the shown box. The rows are the whole strip's, panels included, so
// box_reserved agrees with the region that dockStackBytes set.
void DockMarkBoxShown(AttachSession& s) {
  const int rows = dockStripRows(s);
  {
    std::lock_guard lk(s.composer.composerMu);
    s.composer.box_shown = true;
    s.composer.box_reserved = rows;
    s.composer.box_scroll = 0;
    s.composer.box_clean = 0;
  }
  s.out.box_active.store(true);
}

// The strip's release bytes written and the held output state emptied,
// under stdout_mu.
void DockWriteReleaseLocked(AttachSession& s, int strip_rows) {
  DockRecord& d = s.composer.dock;
  // The exchange sends the pop only when a pushed frame is still outstanding; moveFocus may
  // already have popped it on the way to the remote.
  const bool pop = d.kitty_pushed.exchange(false);
  // The region change homes the cursor and the clear hides it: the remote
  // cursor comes back (saved first when the remote has the focus, already
  // saved while the box has it) and is shown again.
  std::string bytes = d.focus.load() ? "\x1b" "7" : "";
  bytes += session::dockReleaseSeq(static_cast<int>(d.rows.load()), strip_rows, pop);
  bytes += "\x1b" "8\x1b[?25h";
  WriteThrough(s, bytes);
  s.out.box_active.store(false);
  s.out.box_buf.clear();
  s.out.box_mark = false;
  s.out.divider_in_box.store(false);
}

}  // namespace

// Rows held at the bottom: the box, unless hidden, plus the reconnect and prompt panels. A hidden
// box counts as 0, so the panels alone can still hold rows.
int dockStripRows(AttachSession& s) {
  const DockRecord& d = s.composer.dock;
  const int box = d.compose_hidden.load() ? 0 : session::DockBoxRows(d.input_rows.load());
  return box + d.reconnect_rows.load() + d.prompt_rows.load();
}

// The mode for a repaint that leaves the focus where it is; the two other modes belong to
// moveFocus.
int dockRepaintMode(AttachSession& s) { return s.composer.dock.focus.load() ? kDockRemote : kDockBoxFocus; }

// --- when the dock is on ------------------------------------------------------------

void armDock(AttachSession& s) {
  if (s.trell_mode) return;
  if (!s.cfg.ComposeDockEnabled()) return;
  // Arming draws nothing: the strip appears at a later engageDock, directly or by way of
  // syncDockStrip.
  s.composer.dock.armed.store(true);
  (void)refreshDockEnabled(s);
}

// Recomputes enabled from the present terminal height and the nested flag. An unarmed dock returns
// early with enabled untouched, which is why applyDockMode clears it itself when switching off.
bool refreshDockEnabled(AttachSession& s) {
  DockRecord& d = s.composer.dock;
  if (!d.armed.load()) return false;
  const bool on = DockTermRows(s) >= session::kDockMinRows && !d.nested.load();
  d.enabled.store(on);
  return on;
}

// Puts the strip up. Calling it again is harmless: it returns when the strip is already up, when
// the dock is not enabled or when the screen is covered.
void engageDock(AttachSession& s) {
  std::lock_guard paint(s.composer.boxPaintMu);
  DockRecord& d = s.composer.dock;
  if (!refreshDockEnabled(s) || d.strip.load() || DockCovered(s)) return;
  const int rows = DockTermRows(s);
  d.rows.store(static_cast<std::uint32_t>(rows));
  // The screen is pushed up only by the rows of its content the strip would
  // cover (all of the strip's rows while the remote cursor is not known): a
  // screen that starts at the top keeps its first rows, and the cursor its
  // place.
  const int strip_rows = dockStripRows(s);
  const auto [cover, known] = adaptiveOpening(s, rows, strip_rows);
  {
    std::lock_guard lk(s.stdout_mu);
    // With a strip of 5 rows and a known cover of 2, the screen moves up by 2; with the cursor
    // unknown, by all 5.
    WriteThrough(s, session::dockReserveSeq(rows, strip_rows, known ? cover : strip_rows));
    // Recorded along with the reserve bytes, so pushKittyFrame, called from armDockedComposer
    // below, adds no second frame and the release knows there is one to pop.
    d.kitty_pushed.store(true);
  }
  // Must come before armDockedComposer, which returns at once while strip is false.
  d.strip.store(true);
  armDockedComposer(s);
}

// Switches the dock during an attach. On a terminal too short for the strip, switching on still
// arms it, and applyDockResize engages it once the height allows.
void applyDockMode(AttachSession& s, bool on) {
  DockRecord& d = s.composer.dock;
  if (s.trell_mode || on == d.armed.load() || DockCovered(s)) return;
  if (on) {
    d.armed.store(true);
    (void)refreshDockEnabled(s);
    BroadcastRemoteSize(s);
    engageDock(s);
    return;
  }
  releaseDock(s);
  d.armed.store(false);
  d.enabled.store(false);
  BroadcastRemoteSize(s);
}

void toggleDock(AttachSession& s) {
  if (s.trell_mode || DockCovered(s)) return;
  const bool wanted = !s.composer.dock.armed.load();
  applyDockMode(s, wanted);
  // applyDockMode may refuse the change; comparing armed again keeps a refused toggle out of the
  // saved settings.
  if (s.composer.dock.armed.load() != wanted) return;
  // A failed save leaves the change in force for this attach.
  (void)settings::saveSetting(client_config::DefaultPath(),
                              {.field = "dock", .flag = wanted, .kind = settings::Kind::kFlag});
}

namespace {

// Takes the strip down and gives its rows back; false when it was not up.
bool TakeStripDown(AttachSession& s) {
  // The exchange lets one caller alone do the teardown, so the release bytes go out once for each
  // time the strip was up.
  if (!s.composer.dock.strip.exchange(false)) return false;
  // Measured before releaseDock zeroes prompt_rows and compose_hidden, since both enter the count
  // and the release must cover the rows actually held.
  const int strip_rows = dockStripRows(s);
  disarmDockedComposer(s);
  {
    std::lock_guard lk(s.stdout_mu);
    DockWriteReleaseLocked(s, strip_rows);
  }
  DockClearBoxRecord(s);
  return true;
}

}  // namespace

void releaseDock(AttachSession& s) {
  std::lock_guard paint(s.composer.boxPaintMu);
  DockRecord& d = s.composer.dock;
  if (DockCovered(s)) return;
  if (!TakeStripDown(s)) return;
  d.prompt_rows.store(0);
  d.compose_hidden.store(false);
  ActiveAttachFeatures().reholdPromptAfterClose(s);
}

// Unlike releaseDock, this neither takes boxPaintMu nor stops for a covered screen, so the
// terminal gets its rows back on exit even with the pager open.
void releaseDockAtExit(AttachSession& s) { (void)TakeStripDown(s); }

// Compares what is recorded with what should hold and makes one transition. d.nested is the dock's
// own record and s.nested_active the live state; a difference between them is settled first,
// because enabled stays false for as long as d.nested is set.
void syncDockStrip(AttachSession& s) {
  DockRecord& d = s.composer.dock;
  if (!d.armed.load() || DockCovered(s)) return;
  if (d.nested.load() && !s.nested_active.load()) {
    resumeDockAfterNest(s);
    return;
  }
  if (!d.nested.load() && s.nested_active.load() && d.strip.load()) {
    suspendDockForNest(s);
    return;
  }
  if (!d.enabled.load()) {
    releaseDock(s);
    return;
  }
  if (!d.strip.load()) engageDock(s);
}

// Shrinking from 40 rows to fewer than kDockMinRows leaves d.rows at 40 while syncDockStrip
// releases the strip. On a covered screen the new height of an enabled dock is recorded, but
// nothing is written.
void applyDockResize(AttachSession& s) {
  DockRecord& d = s.composer.dock;
  if (!d.armed.load()) return;
  (void)refreshDockEnabled(s);
  // A strip that goes away is given back at the rows it was engaged with.
  if (d.enabled.load()) d.rows.store(static_cast<std::uint32_t>(DockTermRows(s)));
  syncDockStrip(s);
  // Stored again because syncDockStrip may have just enabled the dock by resuming after a nested
  // client.
  if (d.enabled.load()) d.rows.store(static_cast<std::uint32_t>(DockTermRows(s)));
  assertDockRegion(s);
}

void yieldDockRegion(AttachSession& s) {
  s.composer.box_covered.store(true);
  std::lock_guard lk(s.stdout_mu);
  if (s.composer.dock.strip.load()) {
    // No cursor save here: while the box has the focus the terminal's single saved slot already
    // holds the remote cursor, and a save would replace it with the caret.
    WriteThrough(s, "\x1b[r");
    return;
  }
  // The open box's region, or the rows kept below a full-screen remote
  // program, would make a full-screen view scroll within them: the view
  // starts from the whole screen, the cursor kept for when it gives the
  // screen back.
  WriteThrough(s, "\x1b" "7\x1b[r\x1b" "8");
}

void assertDockRegion(AttachSession& s) {
  DockRecord& d = s.composer.dock;
  if (!d.strip.load() || DockCovered(s)) return;
  const int rows = static_cast<int>(d.rows.load());
  std::lock_guard lk(s.stdout_mu);
  if (d.focus.load()) {
    WriteThrough(s, session::dockRegionSeq(rows, dockStripRows(s)));
    return;
  }
  // With the box's caret on screen a plain save would take the caret for
  // the remote cursor: the remote cursor is restored and saved again around
  // the region, as after an output chunk.
  WriteThrough(s, "\x1b" "8" + session::dockFrameTail(false, rows, dockStripRows(s), dockCaretSeqNow(s)));
}

// --- geometry -----------------------------------------------------------------------

int clampRows(AttachSession& s) {
  const DockRecord& d = s.composer.dock;
  if (!d.strip.load()) {
    // The terminal's size is read only while rows are held: by a panel, or
    // below a full-screen remote program for the composer box.
    if (s.prompt.prompt.held.load() <= 0) return attach::AltReserveRows(s);
    return s.prompt.prompt.heldClamp(DockTermRows(s));
  }
  // Uses the recorded height, not a fresh terminal read, so the result agrees with the region on
  // screen, which was written from the same value.
  return session::DockClampRows(true, static_cast<int>(d.rows.load()), d.input_rows.load(), dockStripRows(s), 0);
}

// Grows or shrinks the strip to fit the draft. It must run before dockStackBytes and
// recordDockCaret, which read the height from d.input_rows; the InputRows cleared here is set
// again in their own copies of the model.
void fitDockHeight(AttachSession& s, compose_box::Model& m) {
  DockRecord& d = s.composer.dock;
  if (!d.strip.load() || DockCovered(s) || d.compose_hidden.load()) return;
  const int cur = std::max<int>(d.input_rows.load(), 1);
  m.InputRows = 0;
  const int wanted = session::DockWantedInputRows(m.Line.empty(), compose_box::TotalLines(m), cur, m.Rows);
  if (wanted != cur) resizeDockStrip(s, cur, wanted);
}

void resizeDockStrip(AttachSession& s, int old_rows, int new_rows) {
  DockRecord& d = s.composer.dock;
  // The 4 is what the box takes beyond its input rows. With no panels, going from 1 input row to 3
  // changes the strip from 5 rows to 7.
  const int extra = d.reconnect_rows.load() + d.prompt_rows.load() + 4;
  const int new_strip = new_rows + extra;
  const std::string text = session::dockResizeSeq(static_cast<int>(d.rows.load()), old_rows + extra, new_strip);
  {
    std::lock_guard lk(s.stdout_mu);
    // Stored under the same lock as the write, so an output chunk wrapped under stdout_mu cannot
    // pair the new height with the old region.
    d.input_rows.store(new_rows);
    WriteThrough(s, text);
  }
  {
    std::lock_guard lk(s.composer.composerMu);
    if (s.composer.box_shown) s.composer.box_reserved = new_strip;
  }
  BroadcastRemoteSize(s);
}

// --- painting -----------------------------------------------------------------------

std::string dockStackBytes(AttachSession& s, int mode, compose_box::Model m) {
  DockRecord& d = s.composer.dock;
  const bool hidden = d.compose_hidden.load();
  m.InputRows = std::max<int>(d.input_rows.load(), 1);
  int box_rows = compose_box::Reserved(m);
  int stack_rows = 0;
  std::string stack;
  if (box_rows > 0) {
    if (hidden) box_rows = 0;
    // avail is the last row free for the next panel up. With 24 rows, a 5-row box leaves 19; a
    // 3-row reconnect panel then leaves 16 as the prompt panel's Bottom.
    int avail = m.Rows - box_rows;
    if (s.rbox.state.isUp()) {
      const reconnect_box::Model rm = ActiveAttachFeatures().reconnectBoxModel(s, m.Width, avail);
      const int r = reconnect_box::Reserved(rm);
      if (r > 0) {
        stack += reconnect_box::Render(rm);
        stack_rows += r;
        avail -= r;
      }
    }
    const session::promptPanelState::Snapshot snap = s.prompt.prompt.snapshot();
    if (snap.up && snap.place == session::kPlaceDock) {
      prompt_panel::Model pm = snap.model;
      pm.Width = m.Width;
      pm.Bottom = avail;
      stack_rows += prompt_panel::Rows(pm);
      stack += prompt_panel::Paint(pm);
    }
  }
  std::string out;
  if (mode == kDockToBox || mode == kDockRemote) out += "\x1b" "7";
  if (mode == kDockToRemote) out += "\x1b" "8";
  const int taken = box_rows + stack_rows;
  // Setting a region homes the cursor, so any save has to precede it. With 24 rows and 8 taken the
  // region is rows 1 to 16; with none taken it is the whole screen.
  out += taken > 0 ? base::Sprintf("\x1b[1;%dr", m.Rows - taken) : std::string("\x1b[r");
  out += stack;
  if (!hidden && box_rows > 0) out += compose_box::Render(m);
  if (mode == kDockRemote || mode == kDockToRemote) out += "\x1b" "8";
  return out;
}

compose_box::Model dockModelFor(AttachSession& s, std::string_view line, int cur, std::string_view status) {
  compose_box::Model m = composeModel(s, line, cur, status, "");
  if (s.composer.dock.strip.load()) {
    const bool remote = s.composer.dock.focus.load();
    m.DockHint = std::string(remote ? kDockHintToBox : kDockHintToRemote);
    m.RemoteFocus = remote;
  }
  return m;
}

std::string dockIdleStatus(AttachSession& s) { return transferOrRoleStatus(s); }

void recordDockCaret(AttachSession& s, compose_box::Model m) {
  DockRecord& d = s.composer.dock;
  // A hidden box has no caret, so zeros replace any position left from when it was shown.
  if (d.compose_hidden.load()) {
    d.caret_row.store(0);
    d.caret_col.store(0);
    return;
  }
  m.InputRows = std::max<int>(d.input_rows.load(), 1);
  const auto [row, col] = compose_box::CaretPos(m);
  d.caret_row.store(static_cast<std::uint32_t>(std::max(row, 0)));
  d.caret_col.store(static_cast<std::uint32_t>(std::max(col, 0)));
}

std::string dockCaretSeqNow(AttachSession& s) {
  const DockRecord& d = s.composer.dock;
  return session::dockCaretSeq(static_cast<int>(d.caret_row.load()), static_cast<int>(d.caret_col.load()));
}

void paintDockStripMode(AttachSession& s, int mode) {
  std::lock_guard paint(s.composer.boxPaintMu);
  if (!s.composer.dock.strip.load() || DockCovered(s)) return;
  const ComposerState st = composerState(s);
  compose_box::Model m =
      dockModelFor(s, st.open ? st.line : std::string(), st.open ? st.caret : 0, dockIdleStatus(s));
  fitDockHeight(s, m);
  const std::string bytes = dockStackBytes(s, mode, m);
  // The caret is recorded only when the box ends up with the focus; dockCaretSeqNow later uses it
  // to put the caret back around output.
  if (mode == kDockToBox || mode == kDockBoxFocus) recordDockCaret(s, m);
  {
    std::lock_guard lk(s.stdout_mu);
    WriteThrough(s, bytes);
  }
  DockMarkBoxShown(s);
}

std::pair<std::string, bool> drawDockedBox(AttachSession& s, compose_box::Model m) {
  DockRecord& d = s.composer.dock;
  const bool remote = d.focus.load();
  m.DockHint = std::string(remote ? kDockHintToBox : kDockHintToRemote);
  m.RemoteFocus = remote;
  fitDockHeight(s, m);
  if (!remote) recordDockCaret(s, m);
  const std::string bytes = dockStackBytes(s, dockRepaintMode(s), m);
  DockMarkBoxShown(s);
  {
    std::lock_guard lk(s.stdout_mu);
    WriteThrough(s, bytes);
  }
  return {m.DockHint, remote};
}

// --- focus ------------------------------------------------------------------------

void moveFocus(AttachSession& s, bool remote) {
  std::lock_guard paint(s.composer.boxPaintMu);
  DockRecord& d = s.composer.dock;
  if (!d.strip.load() || DockCovered(s)) return;
  {
    std::lock_guard lk(s.keys.filterMu);
    s.keys.filter.SetRemoteFocus(remote);
  }
  const ComposerState st = composerState(s);
  compose_box::Model m = composeModel(s, st.open ? st.line : std::string(), st.open ? st.caret : 0,
                                      dockIdleStatus(s), "");
  m.DockHint = std::string(remote ? kDockHintToBox : kDockHintToRemote);
  m.RemoteFocus = remote;
  const std::string bytes = dockStackBytes(s, remote ? kDockToRemote : kDockToBox, m);
  std::string kitty;
  if (remote) {
    // Pops the keyboard frame pushed for the box, so the remote's own kitty mode applies to its
    // keys again.
    if (d.kitty_pushed.exchange(false)) kitty = "\x1b[<u";
  } else {
    recordDockCaret(s, m);
    if (!d.kitty_pushed.load() && s.out.kitty_detect.Depth() > 0) {
      // Pushes a frame with all kitty flags off, so keys reach the box in the legacy encoding. At
      // depth 0 there is nothing to mask.
      kitty = "\x1b[>0u";
      d.kitty_pushed.store(true);
    }
  }
  std::lock_guard lk(s.stdout_mu);
  // Changed under stdout_mu together with the bytes, so dockChunkWrapLocked never wraps a chunk
  // for one focus while the cursor is still placed for the other.
  d.focus.store(remote);
  WriteThrough(s, kitty);
  WriteThrough(s, bytes);
}

void pushKittyFrame(AttachSession& s) {
  DockRecord& d = s.composer.dock;
  if (d.kitty_pushed.load() || s.out.kitty_detect.Depth() == 0) return;
  std::lock_guard lk(s.stdout_mu);
  WriteThrough(s, "\x1b[>0u");
  d.kitty_pushed.store(true);
}

void armDockedComposer(AttachSession& s) {
  DockRecord& d = s.composer.dock;
  if (!d.strip.load() || DockCovered(s)) return;
  {
    std::lock_guard lk(s.keys.filterMu);
    s.keys.filter.SetDocked(true);
    s.keys.filter.SetRemoteFocus(d.focus.load());
  }
  // Opens an empty composer only when none is open, so a draft put back by restoreDockDraft
  // survives engaging.
  if (!composerState(s).open) setComposer(s, true, "", 0);
  if (!d.focus.load()) pushKittyFrame(s);
  paintDockStripMode(s, dockRepaintMode(s));
}

void disarmDockedComposer(AttachSession& s) {
  {
    std::lock_guard lk(s.keys.filterMu);
    s.keys.filter.SetDocked(false);
    // Keys go to the remote again: a docked composer left open would take them.
    s.keys.filter.CloseComposer();
  }
  s.composer.dock.focus.store(false);
  setComposer(s, false, "", 0);
}

// --- nested clients -------------------------------------------------------------------

void stashDockDraft(AttachSession& s, std::string line, int cur) {
  // Line and cursor are stored under one lock as a pair. disarmDockedComposer empties the
  // composer, so the draft has to be stashed before the strip is released.
  std::lock_guard lk(s.composer.composerMu);
  s.composer.dock.nest_draft = std::move(line);
  s.composer.dock.nest_draft_cur = cur;
}

void restoreDockDraft(AttachSession& s) {
  std::string line;
  int cur = 0;
  {
    std::lock_guard lk(s.composer.composerMu);
    line = std::exchange(s.composer.dock.nest_draft, std::string());
    cur = std::exchange(s.composer.dock.nest_draft_cur, 0);
  }
  // An empty line with cursor 0 means nothing was stashed. The exchange above leaves exactly that,
  // so a second restore does nothing.
  if (line.empty() && cur == 0) return;
  setComposer(s, true, line, cur);
  std::lock_guard lk(s.keys.filterMu);
  s.keys.filter.ForceComposer();
  s.keys.filter.SetLine(line);
  s.keys.filter.SetCursor(cur);
}

void suspendDockForNest(AttachSession& s) {
  DockRecord& d = s.composer.dock;
  if (!d.strip.load()) return;
  // Saved before releaseDock, whose disarmDockedComposer resets focus to the box.
  d.nest_focus.store(d.focus.load());
  d.nested.store(true);
  releaseDock(s);
  d.enabled.store(false);
  BroadcastRemoteSize(s);
}

// The order matters: nested is cleared before the refresh, which would otherwise keep the dock
// disabled; the draft returns before engaging, so the composer is found open; and the focus moves
// last, since moveFocus needs the strip up.
void resumeDockAfterNest(AttachSession& s) {
  DockRecord& d = s.composer.dock;
  if (!d.nested.exchange(false)) return;
  (void)refreshDockEnabled(s);
  BroadcastRemoteSize(s);
  restoreDockDraft(s);
  engageDock(s);
  if (d.nest_focus.exchange(false)) moveFocus(s, true);
}

// --- output -----------------------------------------------------------------------

session::DockChunkWrap dockChunkWrapLocked(AttachSession& s) {
  // The caller holds stdout_mu. Without a strip the wrap is empty; with the remote focused no
  // caret sequence is passed, because the cursor on screen is already the remote's.
  DockRecord& d = s.composer.dock;
  if (!d.strip.load()) return {};
  const bool remote = d.focus.load();
  return session::dockChunkWrap(remote, static_cast<int>(d.rows.load()), dockStripRows(s),
                                remote ? std::string() : dockCaretSeqNow(s));
}

}  // namespace vantel::app::dock
