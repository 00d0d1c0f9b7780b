/*
 * Puts a prompt panel on the terminal, repaints it and takes it down in one of three places: the
 * dock strip, above the open compose box, or rows held at the bottom. Opening records the panel's
 * state first and then paints, since the dock and box painters read that state back. Taking down
 * clears the state first and then repaints what remains. boxPaintMu covers a whole open, repaint
 * or release and is taken before stdout_mu, which covers the bytes written. Some painters take
 * boxPaintMu again while their caller holds it, so it has to allow re-entry by the same thread.
 */
#include "cli/app/composer/prompt_place.h"

#include <algorithm>

#include "base/format.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/dock/dock.h"
#include "cli/internal/screen_text/compose_box/compose_box.h"
#include "cli/internal/terminal/cursor/cursor.h"

namespace vantel::app::composer {
using session::WireSize;
using session::kPlaceCompose;
using session::kPlaceDock;
using attach::AttachSession;

namespace {

// ESC 7 saves the cursor and ESC 8 restores it. The literals are split because a hex escape would
// otherwise take in the digit after it.
constexpr std::string_view kPlaceSave = "\x1b" "7";
constexpr std::string_view kPlaceRestore = "\x1b" "8";

WireSize PlaceTerm(AttachSession& s) { return LocalTerminalSize(s); }

bool PlaceCovered(AttachSession& s) { return s.suppress.load() || s.pager_open.load(); }

}  // namespace

// --- placement -------------------------------------------------------------------

int promptPlaceNow(AttachSession& s) {
  if (s.composer.dock.strip.load()) return kPlaceDock;
  if (composerState(s).open) return kPlaceCompose;
  return session::kPlaceHeld;
}

// Unlike promptPlaceNow, this goes by the rows actually held and not by whether the box is open. A
// panel holding 4 rows stays in the held place even if the composer has opened since.
int livePlace(AttachSession& s) {
  if (s.composer.dock.strip.load()) return kPlaceDock;
  if (s.prompt.prompt.held.load() <= 0) return kPlaceCompose;
  return session::kPlaceHeld;
}

namespace {

// Paints the panel at place: in the dock, above the open box, or in the
// rows held at the bottom, which an opening panel first takes.
void PaintPromptAtPlace(AttachSession& s, int place, prompt_panel::Model model, bool opening) {
  switch (place) {
    case kPlaceDock:
      // The strip's row count must be settled before it is painted, or it would be drawn at its
      // old height.
      syncDockPromptRows(s);
      dock::paintDockStripMode(s, dock::dockRepaintMode(s));
      break;
    case kPlaceCompose:
      paintPromptStrip(s);
      break;
    default:
      if (opening) {
        openBottomPrompt(s, std::move(model));
      } else {
        paintBottomPrompt(s, std::move(model));
      }
      break;
  }
}

}  // namespace

std::optional<base::Chan<session::Pulse>> openPrompt(AttachSession& s, bool hidesCompose, bool waiting,
                                                     prompt_panel::Model model) {
  if (s.rbox.state.isUp() || PlaceCovered(s) || s.nested_active.load()) return std::nullopt;
  std::lock_guard paint(s.composer.boxPaintMu);
  const int place = promptPlaceNow(s);
  // The place is chosen and recorded under the paint lock, so the painting that follows uses the
  // same choice.
  base::Chan<session::Pulse> stop = s.prompt.prompt.open(hidesCompose, waiting, place, model);
  PaintPromptAtPlace(s, place, std::move(model), /*opening=*/true);
  return stop;
}

void repaintPrompt(AttachSession& s, prompt_panel::Model model) {
  std::lock_guard paint(s.composer.boxPaintMu);
  // setModel runs before the cover test, so the model is handed over even while a pager hides the
  // panel and nothing is painted.
  if (!s.prompt.prompt.setModel(model) || PlaceCovered(s)) return;
  PaintPromptAtPlace(s, livePlace(s), std::move(model), /*opening=*/false);
}

void paintPromptStrip(AttachSession& s) {
  std::lock_guard paint(s.composer.boxPaintMu);
  const attach::ComposerState st = composerState(s);
  if (!st.open) return;
  drawBoxFeedback(s, st.line, st.caret, transferOrRoleStatus(s), "");
}

void openBottomPrompt(AttachSession& s, prompt_panel::Model model) {
  const WireSize term = PlaceTerm(s);
  model.Width = term.cols;
  model.Bottom = term.rows;
  const int n = prompt_panel::Rows(model);
  if (n <= 0) return;
  std::string bytes(kPlaceSave);
  bytes += compose_box::ReserveScroll(term.rows, 0, n, n);
  bytes += kPlaceRestore;
  // Restoring puts the cursor back at its old absolute row, but the text has scrolled up by n, so
  // the cursor follows it. With 24 rows and a panel of 4, a cursor on row 24 ends on row 20, just
  // above the panel.
  bytes += base::Sprintf("\x1b[%dA", std::min(static_cast<int>(term.rows), n));
  std::lock_guard lk(s.stdout_mu);
  s.prompt.prompt.held.store(n);
  WriteThrough(s, bytes);
  FollowScreenScroll(s, term.rows, n);
  WriteThrough(s, bottomPromptBytes(model));
}

std::string bottomPromptBytes(const prompt_panel::Model& model) {
  std::string painted = prompt_panel::Paint(model);
  constexpr std::string_view kHide = "\x1b[?25l";
  // A leading cursor-hide sequence is dropped, because nothing here would show the cursor again
  // and the shell still needs it.
  if (painted.starts_with(kHide)) painted.erase(0, kHide.size());
  std::string out(kPlaceSave);
  out += painted;
  out += kPlaceRestore;
  return out;
}

void paintBottomPrompt(AttachSession& s, prompt_panel::Model model) {
  if (s.prompt.prompt.held.load() == 0) return;
  const WireSize term = PlaceTerm(s);
  model.Width = term.cols;
  model.Bottom = term.rows;
  std::lock_guard lk(s.stdout_mu);
  WriteThrough(s, bottomPromptBytes(model));
}

void releaseBottomPrompt(AttachSession& s) {
  const WireSize term = PlaceTerm(s);
  std::lock_guard lk(s.stdout_mu);
  // The exchange under stdout_mu lets one caller see the count, so a second release finds 0 and
  // writes nothing.
  const int n = s.prompt.prompt.held.exchange(0);
  if (n <= 0) return;
  std::string bytes(kPlaceSave);
  bytes += clearRows(term.rows, n);
  // Resetting the scroll region also moves the cursor to the top left, so the restore has to come
  // after it.
  bytes += "\x1b[r";
  bytes += kPlaceRestore;
  WriteThrough(s, bytes);
}

std::string clearRows(int rows, int n) {
  std::string out;
  // For 24 rows and n of 4 this erases rows 21 to 24. If n is larger than the terminal, the start
  // is clamped to row 1.
  for (int r = std::max(1, rows - n + 1); r <= rows; ++r) out += base::Sprintf("\x1b[%d;1H\x1b[2K", r);
  return out;
}

void repaintBottomPromptAfterClamp(AttachSession& s) {
  if (s.composer.dock.strip.load() || s.prompt.prompt.held.load() == 0) return;
  const session::promptPanelState::Snapshot snap = s.prompt.prompt.snapshot();
  if (!snap.up) return;
  const WireSize term = PlaceTerm(s);
  {
    std::lock_guard lk(s.stdout_mu);
    // The count is read again under the lock, since the panel may have been released after the
    // first check. With 4 of 24 rows held the region becomes 1 to 20; with none held it is the
    // full screen.
    const int held = s.prompt.prompt.held.load();
    std::string bytes(kPlaceSave);
    bytes += held > 0 ? base::Sprintf("\x1b[1;%dr", term.rows - held) : std::string("\x1b[r");
    bytes += kPlaceRestore;
    WriteThrough(s, bytes);
  }
  // Called after the block has let go of stdout_mu, which paintBottomPrompt takes itself.
  paintBottomPrompt(s, snap.model);
}

void reholdPromptAfterClose(AttachSession& s) {
  if (!s.prompt.prompt.isUp()) return;
  std::lock_guard paint(s.composer.boxPaintMu);
  const session::promptPanelState::Snapshot snap = s.prompt.prompt.snapshot();
  // The state is read again under the paint lock, as the panel may have gone since the quick check
  // above. Rows already held are left alone, so the screen is not scrolled a second time.
  if (!snap.up || s.composer.dock.strip.load() || PlaceCovered(s) || s.prompt.prompt.held.load() > 0) return;
  if (boxPaintState(s).shown) return;
  openBottomPrompt(s, snap.model);
}

namespace {

// Takes the panel down where it is drawn now; that place, or kPlaceNone
// when no panel was up.
int ReleasePromptAt(AttachSession& s) {
  std::lock_guard paint(s.composer.boxPaintMu);
  const auto [place, was_up] = s.prompt.prompt.take();
  (void)place;
  if (!was_up) return session::kPlaceNone;
  // The place recorded at opening is ignored in favour of where the panel is drawn now, as the
  // dock or box may have changed meanwhile.
  const int live = livePlace(s);
  switch (live) {
    case kPlaceDock:
      setDockPromptRows(s, 0, false);
      recordDockCaretNow(s);
      dock::paintDockStripMode(s, dock::dockRepaintMode(s));
      break;
    case kPlaceCompose:
      paintPromptStrip(s);
      break;
    default:
      releaseBottomPrompt(s);
      break;
  }
  return live;
}

}  // namespace

bool releasePrompt(AttachSession& s) { return ReleasePromptAt(s) != session::kPlaceNone; }

void closePrompt(AttachSession& s) {
  const int was = ReleasePromptAt(s);
  // Held rows belong to the remote screen again: it is drawn anew. A panel
  // in the dock or above the open box gave its rows back to a strip that
  // stays, which a full redraw would wipe.
  if (was == session::kPlaceHeld && IsConnected(s)) rerenderScreen(s, /*five_screens=*/false);
}

void dismissPrompt(AttachSession& s) {
  // Stopped before the panel check, so a ticker ends even when no panel is up.
  stopWaitingTicker(s);
  if (!s.prompt.prompt.isUp()) return;
  (void)releasePrompt(s);
}

void stopWaitingTicker(AttachSession& s) {
  // Swapping in null hands the queue to a single caller, so two racing stops do not both close it.
  std::shared_ptr<base::Chan<session::Pulse>> stop = s.prompt.waitStop.exchange(nullptr);
  if (stop) stop->Close();
}

// --- the dock's prompt rows --------------------------------------------------------

std::pair<int, bool> dockPromptRowsFor(AttachSession& s) {
  const session::promptPanelState::Snapshot snap = s.prompt.prompt.snapshot();
  if (!snap.up || snap.place != kPlaceDock) return {0, false};
  const WireSize term = PlaceTerm(s);
  // The panel's bottom edge sits above the dock's input box, unless the panel hides that box and
  // may use its rows too.
  const int compose = snap.hidesCompose ? 0 : session::DockBoxRows(s.composer.dock.input_rows.load());
  prompt_panel::Model m = snap.model;
  m.Width = term.cols;
  m.Bottom = term.rows - compose;
  return {prompt_panel::Rows(m), snap.hidesCompose};
}

void syncDockPromptRows(AttachSession& s) {
  const auto [n, hides] = dockPromptRowsFor(s);
  setDockPromptRows(s, n, hides);
}

void setDockPromptRows(AttachSession& s, int n, bool hides) {
  attach::DockRecord& d = s.composer.dock;
  const int before = dock::dockStripRows(s);
  d.prompt_rows.store(n);
  d.compose_hidden.store(hides);
  const int after = dock::dockStripRows(s);
  // The terminal is resized only when the strip's height changed and the strip is up. While the
  // screen is covered the new counts are still stored, but no bytes are written.
  if (before != after && d.strip.load()) {
    std::lock_guard lk(s.stdout_mu);
    if (!PlaceCovered(s)) WriteThrough(s, session::dockResizeSeq(static_cast<int>(d.rows.load()), before, after));
  }
  std::lock_guard lk(s.composer.composerMu);
  if (s.composer.box_shown) s.composer.box_reserved = after;
}

void recordDockCaretNow(AttachSession& s) {
  if (!s.composer.dock.strip.load()) return;
  const attach::ComposerState st = composerState(s);
  compose_box::Model m =
      dock::dockModelFor(s, st.open ? st.line : std::string(), st.open ? st.caret : 0, dock::dockIdleStatus(s));
  dock::recordDockCaret(s, m);
}

}  // namespace vantel::app::composer
