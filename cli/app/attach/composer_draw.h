// The compose box inside an attach: the box's model built from the state of
// the attach, the undocked strip painted over the bottom rows (the remote
// screen scrolled up to make room, or rows a close left blank reused), the
// record of which bottom rows the box holds, and the close that gives them
// back and writes what remote output the box held.
//
// It also opens the composer from the keys and follows the key filter's
// edits of its line; what Enter does with the line and the history steps
// belong to the dispatch and history parts.
//
// Locks: every paint and close holds boxPaintMu for its whole course; inside
// it composerMu is taken briefly for the composer state and the box record,
// and stdout_mu for each terminal write. boxPaintMu comes before composerMu
// and before stdout_mu; composerMu and stdout_mu are never held together
// (composer_locks.h checks this in debug builds).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "cli/app/attach/attach_strip.h"
#include "cli/app/session/composer_locks.h"
#include "cli/app/attach/composer_status.h"
#include "cli/internal/screen_text/compose_box/compose_box.h"

namespace vantel::client_config {
class Config;
}
namespace vantel::route {
class Route;
}
namespace vantel::protocol {
struct HostStats;
}
namespace vantel::key_filter {
struct Event;
}

namespace vantel::app::attach {

struct AttachSession;

// The dock strip's record: the compose box kept docked below a shortened
// scroll region (dock.h engages, paints and releases it).
struct DockRecord {
  std::atomic<bool> enabled{false};
  std::atomic<bool> strip{false};               // the strip is reserved on screen now
  std::atomic<std::uint32_t> rows{0};           // terminal rows when it was last engaged or resized
  std::atomic<std::int32_t> input_rows{0};
  std::atomic<std::int32_t> reconnect_rows{0};  // the reconnect box's rows inside the strip
  std::atomic<std::int32_t> prompt_rows{0};
  std::atomic<bool> compose_hidden{false};      // a prompt panel in the dock hides the box
  // The dock's own state (dock.h).
  std::atomic<bool> armed{false};               // the user wants the dock
  std::atomic<bool> focus{false};               // true: keys go to the remote; false: to the box
  std::atomic<std::uint32_t> caret_row{0};      // the docked box's caret; 0: not set
  std::atomic<std::uint32_t> caret_col{0};
  std::atomic<bool> nested{false};              // suspended for a nested client
  std::atomic<bool> kitty_pushed{false};        // a kitty keyboard frame is owed a pop
  std::atomic<bool> nest_focus{false};          // the focus when the dock stepped aside
  std::string nest_draft;                       // guarded by composerMu: the line held aside
  int nest_draft_cur = 0;                       // guarded by composerMu
};

// The fields of AttachSession this part owns.
struct ComposerFields {
  // Serialises every paint and close of the box, each for its whole course.
  // Recursive: the guarded paints (paintOpenComposer, paintShownBox) call
  // painters that take it again when called on their own. Taken before
  // composerMu and stdout_mu, never while holding either.
  session::OrderedRecursiveMutex boxPaintMu{session::ScreenLock::kBoxPaint};

  // The composer state and the box record. Taken after boxPaintMu; never
  // held together with stdout_mu.
  session::OrderedMutex composerMu{session::ScreenLock::kComposer};
  bool open = false;     // guarded by composerMu
  std::string line;      // guarded by composerMu
  int caret = 0;         // guarded by composerMu: byte offset in line
  bool box_shown = false;  // guarded by composerMu: the undocked box is on screen
  int box_reserved = 0;    // guarded by composerMu: rows the strip took at its last paint
  int box_scroll = 0;      // guarded by composerMu: rows the remote screen scrolled up since shown
  int box_clean = 0;       // guarded by composerMu: blank rows a close left for the next open

  // Something was drawn over the box region (its close then repaints).
  std::atomic<bool> box_covered{false};
  // The box was taken down at a resize and opens again over the repaint
  // asked for then (the repaint's frame opens it).
  std::atomic<bool> reopen_after_repaint{false};
  // The feedback last painted on the hint row; the spinner repaint reuses it.
  std::atomic<std::shared_ptr<const std::string>> shown_feedback;
  // A notice for the composer's next line paint, which takes it.
  std::atomic<std::shared_ptr<const std::string>> pending_notice;
  // The recall status while a history entry is on the box (null otherwise):
  // the clock's and the name's repaints keep it rather than the role's.
  std::atomic<std::shared_ptr<const std::string>> shown_recall;

  DockRecord dock;
};

// --- the composer state -------------------------------------------------------

struct ComposerState {
  bool open = false;
  std::string line;
  int caret = 0;
};
ComposerState composerState(AttachSession& s);
void setComposer(AttachSession& s, bool open, std::string line, int caret);

// --- the composer in the key loop ----------------------------------------------

// Ctrl+] (or a key typed into the reconnect box): the composer opens with
// the saved draft, the caret at its end, and is drawn.
void openComposerFromKey(AttachSession& s);

// A key typed while the reconnect box holds the keys: the composer opens as
// Ctrl+] opens it and the keys edit its line, so typing starts a draft below
// the box.
void typeIntoReconnectComposer(AttachSession& s, std::string_view bytes);

// The key filter's composer events: open, edit, submit, close (Escape),
// history steps, completion, paste, notices. True when the event is one of
// them; *end: the key loop ends (a submitted line ended the attach).
bool applyComposerEvent(AttachSession& s, const key_filter::Event& e, bool* end);

// The filter changed the line: the draft follows it, a history recall in
// progress ends, and the box is drawn with the new line and caret.
void applyComposerEdit(AttachSession& s, std::string line, int caret);

// Escape: the composer closes with its line dropped and the box gives its
// rows back, writing the output held while it was open.
void closeComposerFromKey(AttachSession& s);

// Leaves a notice for the next line paint of the composer.
void setComposerNotice(AttachSession& s, std::string text);

// --- models -------------------------------------------------------------------

// The compose box model for a line, caret, status and feedback, from the
// terminal's size, the session's name and id, the daemon's host stats and
// clock, the stream's state and the route.
compose_box::Model composeModel(AttachSession& s, std::string_view line, int caret, std::string_view status,
                                std::string_view feedback);

// The box shown while an attach connects: status "connecting…", offline, the
// name and short id, the spinner, this client's version and the route.
compose_box::Model connectingBoxModel(int cols, int rows, std::string_view short_id, std::string_view name,
                                      std::string_view user, std::int64_t spin_frame,
                                      const client_config::Config& cfg);

// The session's name as the attach shows it everywhere (status bar, title,
// divider, quit card): the composer's name, else the local record's; and
// the session id's first 8 bytes.
std::pair<std::string, std::string> composerNameTags(AttachSession& s);

// The host load level 0..5: the larger of the thermal and the CPU level.
int LoadLevel(const protocol::HostStats& stats);

// While reconnecting the blinking cursor shapes become steady.
int SteadyCursorStyle(int style, bool reconnecting);

// The route tag of the bottom border fitted to a budget of code points.
std::string fitRouteTag(std::string_view kind, std::string_view identity, bool prefer_kind, int budget);
// The identity of a relay-free route for the box: the user, "@" and the
// route's name (the local route's configured name, else the host's; an ssh
// route's configured gateway name, else its own); the name alone without a
// user.
std::string RouteIdentity(const route::Route& r, std::string_view user, const client_config::Config& cfg);
// A gateway as a route tag shows it: its name, else its key (a long hex key
// cut to 8), with "user@" in front when there is a user.
std::string gatewayLabel(std::string_view key, std::string_view name, std::string_view user);
// The route tag for this process's route, fitted to the bottom border.
std::string buildRouteTag(bool connected, int cols, std::string_view dock_hint, int chip_width,
                          std::string_view user, const client_config::Config& cfg);

// The box's status while nothing is asked of it: "connecting…" while the
// first stream opens, the reconnect status while disconnected, else the
// role status.
std::string transferOrRoleStatus(AttachSession& s);

// --- painting -----------------------------------------------------------------

// The open composer drawn again as it draws itself: its line, and the
// recall, transfer or role status with any pending notice. False when the
// composer is closed.
bool repaintOpenComposer(AttachSession& s);
// The line after an edit: the composer's caret, the transfer-or-role status
// and the pending notice (taken by this paint).
void drawComposerLine(AttachSession& s, std::string_view line);
// The line after a history step: status "(i/n) History" for the entry at
// index (0-based) of count while index >= 0 and count > 0, the reconnect
// status while disconnected; no feedback.
void drawComposerLineRecall(AttachSession& s, std::string_view line, int index, int count);
// The box with a status and no feedback.
void drawBox(AttachSession& s, std::string_view line, int caret, std::string_view status);
// Repaints the open composer (a rename settled; the clock's second).
void redrawNameSync(AttachSession& s);
void redrawClock(AttachSession& s);

// Stores the feedback as shown, then paints the box.
void drawBoxFeedback(AttachSession& s, std::string_view line, int caret, std::string_view status,
                     std::string_view feedback);
// Paints the strip for the line: undocked, over the bottom rows, under
// boxPaintMu.
void paintBoxFeedback(AttachSession& s, std::string_view line, int caret, std::string_view status,
                      std::string_view feedback);
// The undocked strip: room opened or reused, the strip drawn, the kitty
// keyboard frame pushed on the first paint, all in one write.
void paintUndockedStrip(AttachSession& s, const StripModel& strip);

// A paint of the box with the composer's line and caret.
using BoxPaint = std::function<void(std::string_view line, int caret)>;
// Under boxPaintMu: paints when the composer is open; false when not.
bool paintOpenComposer(AttachSession& s, const BoxPaint& paint);
// Under boxPaintMu: paints when the box is shown; false when not.
bool paintShownBox(AttachSession& s, const BoxPaint& paint);

// Whether the box is shown, and the composer's line and caret.
struct BoxPaintState {
  bool shown = false;
  std::string line;
  int caret = 0;
};
BoxPaintState boxPaintState(AttachSession& s);

// --- the box record -----------------------------------------------------------

// What one paint did to the record.
struct StripPaint {
  bool first = false;        // the box was hidden before this paint
  bool scroll_open = false;  // the room is opened by scrolling the screen up
  int previous = 0;          // rows the strip took before
  int clean = 0;             // rows already free
  int scrolled = 0;          // how much the remote screen scrolled up in this paint
  bool operator==(const StripPaint&) const = default;
};
StripPaint recordStripPaint(AttachSession& s, int reserved, int opening, bool known, bool alternate);

// Reads and clears the record of a shown box; its rows stay clean.
struct ShownBox {
  bool shown = false;
  int reserved = 0;
  int scroll = 0;
  bool operator==(const ShownBox&) const = default;
};
ShownBox takeBoxShown(AttachSession& s);
// Remote output was written over the released rows: none are clean now.
void invalidateBoxClean(AttachSession& s);

// The rows the remote screen must scroll up to make room for `reserved` rows
// below what it has used; known false when the cursor was never tracked.
std::pair<int, bool> adaptiveOpening(AttachSession& s, int rows, int reserved);
// The lowest row the remote screen has used (0-based).
int usedBottomRow(AttachSession& s);

// The reservation bytes of a later paint, or of a first one that reuses
// clean rows.
std::string boxReservePrefix(int rows, int previous, int clean, int reserved, bool alternate);
// Gives the rows back: cleared, scroll region reset, `under` (what the box
// covered, drawn again), remote cursor restored (moved up by the rows the
// screen scrolled), kitty frame popped, cursor shown.
std::string boxReleaseBlob(int rows, int reserved, int scroll, std::string_view under = {});

// --- closing ------------------------------------------------------------------

// After the window changed size with the undocked box open: the terminal
// moved its rows its own way under the box (a shrink pushes the rows above
// the cursor, which sits in the box, away, and a grow leaves the old box
// where it was, above the rows a full-screen program is given now), so the
// box is taken down, the screen cleared and asked for again at the new
// size, and the box opens once more over that repaint
// (reopenBoxAfterRepaint).
void refitBoxAfterResize(AttachSession& s);
// Takes the open composer's undocked box down for a repaint the caller
// asks for next (the screen is cleared for it): the box opens again over
// that repaint, or at once by the caller when none comes
// (reopen_after_repaint is then false). False when no open composer is to
// be drawn again.
bool holdBoxForRepaint(AttachSession& s);
// Called for each repaint frame drawn: opens the box taken down by
// refitBoxAfterResize or holdBoxForRepaint over it.
void reopenBoxAfterRepaint(AttachSession& s);

// Closes the composer and the box: with the reconnect box up only the strip
// is repainted; otherwise the rows are given back, the output held while the
// box was open is written (unless discard), and with `repaint` the remote
// is asked to redraw what the box covered.
void closeBoxDiscard(AttachSession& s, bool repaint, bool discard);

// The bytes that give a shown box's rows to the lock screen: the release
// without showing the cursor again (the lock screen keeps it hidden);
// empty when the box was not shown.
std::string composeBoxLockTransition(int rows, int reserved, int scroll, bool shown);
// Closes the composer and the box for the lock screen: nothing stays clean
// for a later open, the output held while the box was open stays held
// behind the lock (written at the unlock), and draw_lock (may be empty)
// draws the lock screen after both locks.
void closeBoxAndLock(AttachSession& s, const std::function<void()>& draw_lock);

// Has the remote redraw its screen: a repaint request when the daemon can
// and the remote is on the primary screen, else a nudge.
void repaintOrNudge(AttachSession& s);

}  // namespace vantel::app::attach
