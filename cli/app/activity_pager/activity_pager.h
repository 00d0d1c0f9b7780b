// `/activity` inside an attach: a full-screen pager over the attached
// session's activity table, read once when it opens. j/k or the arrows move
// the selection, Enter on a spawned session switches the attach to it, q,
// Ctrl+C or a bare Esc close. It runs on the attach's key loop and reads
// the keyboard itself; what it needs of the attach comes as hooks.
#pragma once

#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/app/activity_pager/activity_pager_frame.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/keys/key_parse/arrow_reader.h"
#include "cli/internal/keys/key_source/key_source.h"
#include "core/protocol/activity.h"

namespace vantel::app::activity_pager {

// What one key does: the cursor after it, whether the pager ends, and
// whether it ends by opening the selected row.
struct KeyStep {
  int cursor = 0;
  bool done = false;
  bool open = false;
  friend bool operator==(const KeyStep&, const KeyStep&) = default;
};
// One byte as the arrow reader classed it (kind), among count rows; a bare
// Esc comes as a plain byte 27.
KeyStep ActivityKey(key_parse::ArrowResult kind, unsigned char b, int cursor, int count);

// The row the pager opens on: the first spawned session that is blocked,
// else the first that failed, else the session's own row.
int StartCursor(const std::vector<ActivityRow>& rows);

// The attach's parts the pager uses.
struct PagerHooks {
  key_source::KeySource* keys = nullptr;     // the attach's shared key source
  std::function<std::pair<int, int>()> size;  // columns, rows; unset or unknown: 80 × 24
  std::function<void(std::string_view)> write;  // to standard output, one call a frame
  // Before the screen switch: the attach's pagerOpen set, the dock's
  // scroll region yielded.
  std::function<void()> enter;
  // The screen given back (leaveModalScreen): these bytes written, the
  // local interface repainted when the flag says so (no switch follows).
  std::function<void(std::string_view, bool)> leave;
  // The chosen session opened (openChainSession): 0, or the switch action.
  std::function<int(const protocol::ActivitySession&)> open;
};

// The key loop: paints, then reads one byte at a time until the pager ends;
// the end of input closes it. The row to open, or -1.
int ActivityKeys(const std::vector<ActivityRow>& rows, const PagerHooks& hooks);

// The pager over records: no rows print "<program>: /activity: no activity
// reported yet" on their own line and switch no screen; otherwise the
// alternate screen while the keys run, the chosen row opened, the screen
// given back (the local interface repainted unless a switch follows). The
// action for the composer: 0, or what open gave.
int RunActivityPager(const std::vector<protocol::ActivityRecord>& records, const client_config::Config& cfg,
                     const PagerHooks& hooks);

}  // namespace vantel::app::activity_pager
