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
#include "cli/cmd/vantel/attach_run.h"
#include "cli/internal/prompt_panel/prompt_panel.h"
#include "core/protocol/session.h"

namespace vantel::cmd {

struct AttachSession;

// Where a panel was opened.
enum promptPlace : int {
  kPlaceNone = 0,
  kPlaceDock = 1,     // inside the dock strip
  kPlaceCompose = 2,  // stacked above the open compose box
  kPlaceHeld = 3,     // rows held at the bottom of the terminal
};

class promptPanelState {
 public:
  struct Snapshot {
    prompt_panel::Model model;
    bool hidesCompose = false;
    int place = kPlaceNone;
    bool up = false;
  };

  // Opens a panel; its fresh stop queue, closed when it is taken down.
  base::Chan<Pulse> open(bool hidesCompose, bool waiting, int place, prompt_panel::Model model);
  bool isUp();
  bool isWaiting();
  Snapshot snapshot();
  // Stores the model only while a panel is up; whether one is.
  bool setModel(prompt_panel::Model model);
  // Takes the panel down: where it was and whether it was up.
  std::pair<int, bool> take();
  // The last row left to remote output while rows are held; 0 when none.
  int heldClamp(int terminal_rows) const;

  // Rows held at the bottom for the panel; written under stdout_mu.
  std::atomic<std::int32_t> held{0};

 private:
  std::mutex mu_;  // a leaf: nothing else is taken under it
  bool up_ = false;
  bool hides_ = false;
  bool waiting_ = false;
  int place_ = kPlaceNone;
  prompt_panel::Model model_;
  base::Chan<Pulse> stop_ = base::Chan<Pulse>::Nil();
};

// The fields of AttachSession this part owns.
struct PromptFields {
  promptPanelState prompt;
  // The waiting ticker's stop queue, swapped whole.
  std::atomic<std::shared_ptr<base::Chan<Pulse>>> waitStop;
  // Join and take requests from the room watch, for the key loop.
  base::Chan<protocol::SessionEvent> room_asks{8};
  // The attach itself, for the work its questions start.
  std::weak_ptr<AttachSession> self;
};

int promptPlaceNow(AttachSession& s);
int livePlace(AttachSession& s);

// Opens a panel where it belongs now; its stop queue, or nothing when the
// reconnect box, a full-screen view, the pager or a nested client owns the
// screen.
std::optional<base::Chan<Pulse>> openPrompt(AttachSession& s, bool hidesCompose, bool waiting,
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
