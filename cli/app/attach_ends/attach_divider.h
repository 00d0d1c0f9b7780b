// The divider row an attach draws above the remote screen when it opens
// right after the session picker left the screen: what it says (the
// session's name and short id, cleaned, the route, the time) and where it
// goes. The first-open margin below it is the caller's (first_open).
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "cli/internal/screen_text/remote_divider/remote_divider.h"

namespace vantel::app::attach {
struct AttachSession;
}

namespace vantel::app::attach_ends {

// What placing the divider gives: the bytes to write and the first-open
// margin to set (the divider's row). margin 0 and no bytes: no divider.
struct DividerPlacement {
  std::string bytes;
  int margin = 0;
};

// Places the divider for a local cursor on row cursor_row (1-based, 0 when
// unknown): lifts the screen when the cursor sits on or below the last row,
// then draws the row and leaves the cursor below it. Nothing when no row
// would be left below it.
DividerPlacement ArmRemoteDivider(attach::AttachSession& s, int cursor_row, remote_divider::Kind kind);

// "\x1b[<row>;1H\x1b[2K" + text + "\x1b[<row+1>;1H".
std::string DividerBlockSeq(int row, std::string_view text);

// The divider row for this attach at width columns.
std::string DividerRow(attach::AttachSession& s, remote_divider::Kind kind, int width);

// The route and via the divider names: a relay-free route's identity and
// its via, else the connected relay gateway's label and the relay's name,
// else both empty.
std::pair<std::string, std::string> DividerRoute(attach::AttachSession& s);

}  // namespace vantel::app::attach_ends
