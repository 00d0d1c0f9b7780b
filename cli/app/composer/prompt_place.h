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

namespace vantel::cmd {

struct AttachSession;

int promptPlaceNow(AttachSession& s);
int livePlace(AttachSession& s);

// Opens a panel where it belongs now; its stop queue, or nothing when the
// reconnect box, a full-screen view, the pager or a nested client owns the
// screen.
std::optional<base::Chan<app::session::Pulse>> openPrompt(AttachSession& s, bool hidesCompose, bool waiting,
                                                          prompt_panel::Model model);
void repaintPrompt(AttachSession& s, prompt_panel::Model model);
void reholdPromptAfterClose(AttachSession& s);
bool releasePrompt(AttachSession& s);
// Takes the panel down and has the screen drawn again.
void closePrompt(AttachSession& s);
// Takes the panel down without a redraw (the reconnect box is coming).
void dismissPrompt(AttachSession& s);
void paintPromptStrip(AttachSession& s);

void openBottomPrompt(AttachSession& s, prompt_panel::Model model);
void paintBottomPrompt(AttachSession& s, prompt_panel::Model model);
std::string bottomPromptBytes(const prompt_panel::Model& model);
void releaseBottomPrompt(AttachSession& s);
// Clears the last n rows of a terminal of `rows` rows.
std::string clearRows(int rows, int n);
// Remote output may have reset the region or drawn over the held rows:
// both are put back.
void repaintBottomPromptAfterClamp(AttachSession& s);

std::pair<int, bool> dockPromptRowsFor(AttachSession& s);
void syncDockPromptRows(AttachSession& s);
void setDockPromptRows(AttachSession& s, int n, bool hidesCompose);
void recordDockCaretNow(AttachSession& s);

// Closes the waiting ticker's stop queue, when there is one.
void stopWaitingTicker(AttachSession& s);

}  // namespace vantel::cmd
