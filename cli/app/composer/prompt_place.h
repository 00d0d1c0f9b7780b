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
#include "cli/internal/screen_text/prompt_panel/prompt_panel.h"
#include "core/protocol/session.h"

namespace vantel::app::attach {
struct AttachSession;
}

namespace vantel::app::composer {

int promptPlaceNow(attach::AttachSession& s);
int livePlace(attach::AttachSession& s);

// Opens a panel where it belongs now; its stop queue, or nothing when the
// reconnect box, a full-screen view, the pager or a nested client owns the
// screen.
std::optional<base::Chan<session::Pulse>> openPrompt(attach::AttachSession& s, bool hidesCompose, bool waiting,
                                                     prompt_panel::Model model);
void repaintPrompt(attach::AttachSession& s, prompt_panel::Model model);
void reholdPromptAfterClose(attach::AttachSession& s);
bool releasePrompt(attach::AttachSession& s);
// Takes the panel down and has the screen drawn again.
void closePrompt(attach::AttachSession& s);
// Takes the panel down without a redraw (the reconnect box is coming).
void dismissPrompt(attach::AttachSession& s);
void paintPromptStrip(attach::AttachSession& s);

void openBottomPrompt(attach::AttachSession& s, prompt_panel::Model model);
void paintBottomPrompt(attach::AttachSession& s, prompt_panel::Model model);
std::string bottomPromptBytes(const prompt_panel::Model& model);
void releaseBottomPrompt(attach::AttachSession& s);
// Clears the last n rows of a terminal of `rows` rows.
std::string clearRows(int rows, int n);
// Remote output may have reset the region or drawn over the held rows:
// both are put back.
void repaintBottomPromptAfterClamp(attach::AttachSession& s);

std::pair<int, bool> dockPromptRowsFor(attach::AttachSession& s);
void syncDockPromptRows(attach::AttachSession& s);
void setDockPromptRows(attach::AttachSession& s, int n, bool hidesCompose);
void recordDockCaretNow(attach::AttachSession& s);

// Closes the waiting ticker's stop queue, when there is one.
void stopWaitingTicker(attach::AttachSession& s);

}  // namespace vantel::app::composer
