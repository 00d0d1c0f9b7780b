/*
 * Runs a modal key loop over a table of rows: RunActivityPager builds the rows once, ActivityKeys
 * paints and reads bytes until a key ends the loop, and the chosen row goes to the open hook.
 * ActivityKey is a pure step from key and cursor to the next state, so the cursor lives only in
 * the loop. The keys and write hooks must be set; the others may be empty.
 */
#include "cli/app/activity_pager/activity_pager.h"

#include <algorithm>
#include <string>

#include "cli/internal/config/build_channel/build_channel.h"

namespace vantel::app::activity_pager {
namespace {

constexpr unsigned char kEsc = 27;
constexpr unsigned char kCtrlC = 3;

std::pair<int, int> SizeOf(const PagerHooks& hooks) {
  if (!hooks.size) return {80, 24};
  const auto [cols, rows] = hooks.size();
  // One bad dimension discards both: 120 by 0 becomes 80 by 24, not 120 by 24.
  if (cols <= 0 || rows <= 0) return {80, 24};
  return {cols, rows};
}

void Paint(const std::vector<ActivityRow>& rows, int cursor, const PagerHooks& hooks) {
  const auto [cols, lines] = SizeOf(hooks);
  hooks.write(PaintActivityPager(rows, cursor, cols, lines));
}

}  // namespace

KeyStep ActivityKey(key_parse::ArrowResult kind, unsigned char b, int cursor, int count) {
  // With no rows, last is 0, so the cursor never goes negative; with three rows, moving down from
  // 2 stays at 2.
  const int last = std::max(count - 1, 0);
  switch (kind) {
    case key_parse::ArrowUp:
      return {std::max(cursor - 1, 0), false, false};
    case key_parse::ArrowDown:
      return {std::min(cursor + 1, last), false, false};
    case key_parse::ArrowPlain:
      break;
    default:
      // Bytes the reader holds as part of a sequence stop here, so a letter inside one cannot act
      // as a command.
      return {cursor, false, false};
  }
  switch (b) {
    case 'k':
      return {std::max(cursor - 1, 0), false, false};
    case 'j':
      return {std::min(cursor + 1, last), false, false};
    case '\r':
    case '\n':
      return {cursor, true, true};
    case 'q':
    case kCtrlC:
    case kEsc:
      return {cursor, true, false};
    default:
      return {cursor, false, false};
  }
}

int StartCursor(const std::vector<ActivityRow>& rows) {
  // State is the outer loop, so a blocked row 5 beats an error in row 1.
  for (std::string_view state : {"blocked", "error"}) {
    for (std::size_t i = 1; i < rows.size(); ++i) {
      if (rows[i].State == state) return static_cast<int>(i);
    }
  }
  return 0;
}

int ActivityKeys(const std::vector<ActivityRow>& rows, const PagerHooks& hooks) {
  int cursor = StartCursor(rows);
  key_parse::ArrowReader arrows;  // fresh for each opening; page keys do nothing
  Paint(rows, cursor, hooks);
  for (;;) {
    const std::optional<unsigned char> b = hooks.keys->next();
    if (!b) return -1;
    // A bare Esc is a key of its own; one that starts a sequence goes to
    // the reader with the rest of it.
    const bool bare_esc = *b == kEsc && !arrows.InSequence() && hooks.keys->escIsBare();
    const KeyStep step = ActivityKey(bare_esc ? key_parse::ArrowPlain : arrows.Feed(*b), *b, cursor,
                                     static_cast<int>(rows.size()));
    // Row 0 is never opened: Enter there closes with -1, like q.
    if (step.done) return step.open && step.cursor > 0 ? step.cursor : -1;
    cursor = step.cursor;
    Paint(rows, cursor, hooks);
  }
}

int RunActivityPager(const std::vector<protocol::ActivityRecord>& records, const client_config::Config& cfg,
                     const PagerHooks& hooks) {
  const std::vector<ActivityRow> rows = ActivityRows(records, cfg);
  if (rows.empty()) {
    hooks.write("\r\n" + std::string(build_channel::Names().Client) + ": /activity: no activity reported yet\r\n");
    return 0;
  }
  if (hooks.enter) hooks.enter();
  hooks.write("\x1b[?1049h\x1b[?25l");
  const int chosen = ActivityKeys(rows, hooks);
  // Opening comes before leave, whose repaint flag depends on the resulting action.
  const int action = chosen > 0 && hooks.open ? hooks.open(rows[static_cast<std::size_t>(chosen)].Sess) : 0;
  if (hooks.leave) hooks.leave("\x1b[?1049l\x1b[?25h", action == 0);
  return action;
}

}  // namespace vantel::app::activity_pager
