// The prompt panel's share of the attach record: where a panel was opened,
// the panel's state behind its own leaf lock, the waiting ticker's stop and
// the room's join and take requests for the key loop.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "base/chan.h"
#include "cli/app/session/pulse.h"
#include "cli/internal/screen_text/prompt_panel/prompt_panel.h"
#include "core/protocol/session.h"

namespace vantel::app::attach {
struct AttachSession;
}

namespace vantel::app::session {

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
  std::weak_ptr<attach::AttachSession> self;
};

}  // namespace vantel::app::session
