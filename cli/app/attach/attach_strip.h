// The bottom strip of an attach: up to three local panels stacked over the
// remote screen, top to bottom the reconnect box, a prompt panel and the
// compose box. Which of them take part at a moment, how many rows each
// takes and the order of their bytes are decided here, for one paint at a
// time; the compose box's painter asks for the strip each time it paints.
//
// The dock's rows: while the dock strip is up, the reconnect box's rows are
// part of its height, and a change of them resizes the strip.
#pragma once

#include <string>
#include <string_view>

#include "cli/app/session/dock_seq.h"
#include "cli/internal/screen_text/compose_box/compose_box.h"
#include "cli/internal/screen_text/prompt_panel/prompt_panel.h"

namespace vantel::app::attach {

struct AttachSession;

// The reconnect box's share of one strip: its rows at the width and height
// it was laid out for, and its bytes.
struct RboxSlice {
  int rows = 0;
  std::string bytes;
};

// One paint's strip.
struct StripModel {
  compose_box::Model compose;  // the compose box model (size, line, caret, status…)
  bool compose_shown = false;  // the compose box takes part
  RboxSlice rbox;              // the reconnect box, laid out above the compose box
  bool rbox_up = false;        // the reconnect box is shown
  bool prompt_shown = false;   // a prompt panel takes part, above the other two
  prompt_panel::Model prompt;  // laid out to end right above them

  // Rows of the reconnect box: 0 when it is down, or when the compose box is
  // shown but does not fit (it then takes the reconnect box's rows with it).
  int rboxRows() const;
  // Rows of the whole strip.
  int reserved() const;
  // The bytes of the strip: the reconnect box, then the compose box.
  std::string render() const;
};

// The strip for one paint of the compose box with this line, caret, status
// and feedback: a reconnect status moves into the reconnect box while it is
// up; the compose box takes part unless the reconnect box is up with the
// composer closed (or in trell mode), and the reconnect box sits right above
// it.
StripModel stripFor(AttachSession& s, std::string_view line, int caret, std::string_view status,
                    std::string_view feedback);

// Rows the reconnect box needs in the dock strip; 0 while it is down.
int dockReconnectRowsFor(AttachSession& s);

// Records the reconnect box's rows in the dock; when they changed and the
// dock strip is up, resizes the strip on the terminal (unless the lock
// screen or a full-screen view covers it) and keeps a shown box's reserved
// rows in step.
void setDockReconnectRows(AttachSession& s, int n);

}  // namespace vantel::app::attach
