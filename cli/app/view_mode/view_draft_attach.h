// The view-mode draft inside a running attach: what a viewer types is kept
// in a small box at the bottom instead of being dropped. Enter on it asks
// for write (the text goes into the composer once write is granted), Esc
// hides it until the next key, and the few composer commands that need no
// write run from it; any other command is answered with a notice.
//
// Everything runs on the attach's key loop except paintDraft, which the
// resize handling may call from the control loop: the record's mu guards
// the overlap. Lock order: stdout_mu, then mu; mu is never held while
// writing to the terminal.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "cli/app/view_core/view_draft.h"
#include "cli/internal/screen_text/compose_box/compose_box.h"

namespace vantel::app::attach {
struct AttachSession;
}

namespace vantel::app::view_mode {

// The key path, in the order it tries them: a shown draft takes every
// chunk; a first printable key opens one (or a hidden draft comes back,
// the key itself not inserted).
bool editOpenDraft(attach::AttachSession& s, std::string_view chunk);
bool draftKey(attach::AttachSession& s, std::string_view chunk);
// Ctrl+] while a draft exists: shows a hidden draft, or hides a shown one
// and asks through the take box with its text staged.
bool draftChord(attach::AttachSession& s);

void showDraft(attach::AttachSession& s);
void paintDraft(attach::AttachSession& s);
void hideDraft(attach::AttachSession& s);
// Hides and empties the draft: its text and whether there was one.
std::pair<std::string, bool> dropDraft(attach::AttachSession& s);

// A take started from the draft ended with err: true when the draft shows
// the outcome itself.
bool draftTakeEnded(attach::AttachSession& s, const base::Error& err);
// The draft's own take is under way (the waiting panel stays closed).
bool draftAsking(attach::AttachSession& s);

// Rows the shown box takes under the view; 0 when hidden.
int draftShownRows(attach::AttachSession& s);

// Whether a draft line may run while viewing, and its composer action: the
// trimmed line parses as a command among history, commands, version, chat,
// inbox, message, back, harness, detach and quit.
struct DraftAction {
  int action = 0;
  bool allowed = false;
  bool operator==(const DraftAction&) const = default;
};
DraftAction viewDraftAction(std::string_view line);

}  // namespace vantel::app::view_mode
