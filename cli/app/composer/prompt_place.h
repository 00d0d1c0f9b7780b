// Where a prompt panel lives inside an attach: in the dock strip when the
// dock is up, stacked above the open compose box, or on rows held at the
// bottom of the terminal by shortening the scroll region. The panel's state
// (its own leaf lock), its opening, repaints, moves and taking down, and the
// held rows kept consistent with remote output.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/chan.h"
#include "cli/app/session/prompt_state.h"
#include "cli/app/attach/attach_run.h"
#include "cli/internal/prompt_panel/prompt_panel.h"
#include "core/protocol/session.h"

namespace vantel::app::attach {
struct AttachSession;
}

namespace vantel::cmd {

int promptPlaceNow(app::attach::AttachSession& s);
int livePlace(app::attach::AttachSession& s);

// Opens a panel where it belongs now; its stop queue, or nothing when the
// reconnect box, a full-screen view, the pager or a nested client owns the
// screen.
std::optional<base::Chan<app::session::Pulse>> openPrompt(app::attach::AttachSession& s, bool hidesCompose,
                                                          bool waiting, prompt_panel::Model model);
void repaintPrompt(app::attach::AttachSession& s, prompt_panel::Model model);
void reholdPromptAfterClose(app::attach::AttachSession& s);
bool releasePrompt(app::attach::AttachSession& s);
// Takes the panel down and has the screen drawn again.
void closePrompt(app::attach::AttachSession& s);
// Takes the panel down without a redraw (the reconnect box is coming).
void dismissPrompt(app::attach::AttachSession& s);
void paintPromptStrip(app::attach::AttachSession& s);

void openBottomPrompt(app::attach::AttachSession& s, prompt_panel::Model model);
void paintBottomPrompt(app::attach::AttachSession& s, prompt_panel::Model model);
std::string bottomPromptBytes(const prompt_panel::Model& model);
void releaseBottomPrompt(app::attach::AttachSession& s);
// Clears the last n rows of a terminal of `rows` rows.
std::string clearRows(int rows, int n);
// Remote output may have reset the region or drawn over the held rows:
// both are put back.
void repaintBottomPromptAfterClamp(app::attach::AttachSession& s);

std::pair<int, bool> dockPromptRowsFor(app::attach::AttachSession& s);
void syncDockPromptRows(app::attach::AttachSession& s);
void setDockPromptRows(app::attach::AttachSession& s, int n, bool hidesCompose);
void recordDockCaretNow(app::attach::AttachSession& s);

// Closes the waiting ticker's stop queue, when there is one.
void stopWaitingTicker(app::attach::AttachSession& s);

}  // namespace vantel::cmd
