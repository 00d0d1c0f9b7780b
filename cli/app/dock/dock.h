// The dock strip inside an attach: the compose box kept on screen as a strip
// at the bottom, the remote told the smaller height, the scroll region kept
// above the strip, every remote output chunk wrapped so that the remote
// cursor and the box caret never disturb each other, the focus moved
// between the box and the remote with Ctrl+], and the dock switched on and
// off with Alt+Ctrl+] (saved as the `dock` setting). The attach's core
// reaches it through its feature hooks.
//
// The strip is a stack, bottom up: the compose box, the reconnect box while
// the connection is down, a prompt panel shown in the dock. Every dock field
// is atomic (the output path reads them without a lock); each terminal write
// holds stdout_mu, the box record composerMu, the key filter filterMu, never
// two of them at once.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "cli/app/session/dock_seq.h"
#include "cli/internal/screen_text/compose_box/compose_box.h"

namespace vantel::app::attach {
struct AttachSession;
}

namespace vantel::app::dock {

using attach::AttachSession;

// Paint modes of the stack.
enum DockMode : int {
  kDockToBox = 0,     // focus moving to the box: save the remote cursor, caret stays in the box
  kDockBoxFocus = 1,  // the box has focus
  kDockRemote = 2,    // the remote has focus: save, paint, restore
  kDockToRemote = 3,  // focus moving to the remote: restore, paint, restore again
};

// Box rows (0 while hidden) + reconnect rows + prompt rows.
int dockStripRows(AttachSession& s);
// kDockRemote while the remote has focus, else kDockBoxFocus.
int dockRepaintMode(AttachSession& s);

void armDock(AttachSession& s);
bool refreshDockEnabled(AttachSession& s);
void engageDock(AttachSession& s);
void applyDockMode(AttachSession& s, bool on);
void toggleDock(AttachSession& s);
void releaseDock(AttachSession& s);
void releaseDockAtExit(AttachSession& s);
void syncDockStrip(AttachSession& s);
void applyDockResize(AttachSession& s);
void assertDockRegion(AttachSession& s);
// Before a full-screen view: the box counts as covered and, while the strip
// is up, the scroll region is the whole screen again.
void yieldDockRegion(AttachSession& s);

// Rows of the remote screen that may be drawn now.
int clampRows(AttachSession& s);

void fitDockHeight(AttachSession& s, compose_box::Model& m);
void resizeDockStrip(AttachSession& s, int old_rows, int new_rows);

void paintDockStripMode(AttachSession& s, int mode);
// The docked way of painting the box with feedback: the dock hint and the
// remote-focus flag it put into the model.
std::pair<std::string, bool> drawDockedBox(AttachSession& s, compose_box::Model m);
compose_box::Model dockModelFor(AttachSession& s, std::string_view line, int cur, std::string_view status);
std::string dockIdleStatus(AttachSession& s);
void recordDockCaret(AttachSession& s, compose_box::Model m);
std::string dockCaretSeqNow(AttachSession& s);
// The whole stack's bytes for one paint.
std::string dockStackBytes(AttachSession& s, int mode, compose_box::Model m);

void moveFocus(AttachSession& s, bool remote);
void pushKittyFrame(AttachSession& s);
void armDockedComposer(AttachSession& s);
void disarmDockedComposer(AttachSession& s);

// A nested client runs in the remote session: the dock steps aside (the
// remote gets every row) and comes back with its line when it leaves.
void stashDockDraft(AttachSession& s, std::string line, int cur);
void restoreDockDraft(AttachSession& s);
void suspendDockForNest(AttachSession& s);
void resumeDockAfterNest(AttachSession& s);

// Under stdout_mu, around one chunk of remote output: what goes to the
// terminal before and after it while the strip is up (nothing otherwise).
session::DockChunkWrap dockChunkWrapLocked(AttachSession& s);

}  // namespace vantel::app::dock
