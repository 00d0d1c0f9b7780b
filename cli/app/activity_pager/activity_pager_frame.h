// The frames of the activity pager: one row per record of the attached
// session's activity table (the session itself first, the sessions it
// spawned below, indented by depth and coloured by state), a header that
// counts them, and a footer with the keys and, from 60 columns, the
// selected row's message. Below 60 columns a row takes two lines. Pure:
// every function returns text; PaintActivityPager the bytes of one write.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/config/client_config/client_config.h"
#include "core/protocol/activity.h"

namespace vantel::app::activity_pager {

// The width from which a row takes one line and the footer shows the message.
inline constexpr int kWideColumns = 60;

// One record as the pager draws it; every text is already safe to draw.
struct ActivityRow {
  int Depth = 0;      // 0 for the session itself, else the hops of its path
  std::string State;
  std::string Kind;
  std::string Name;
  std::string Extra;  // the title's " +N deeper" note of sessions beyond the table
  std::string Who;    // "<user>@<box>"
  std::string Msg;
  protocol::ActivitySession Sess;  // the session Enter opens

  // The session id cut to cells, made safe to draw.
  std::string ShortSid(int cells) const;
  friend bool operator==(const ActivityRow&, const ActivityRow&) = default;
};

// The rows of a table, in its order, derived once when the pager opens.
std::vector<ActivityRow> ActivityRows(const std::vector<protocol::ActivityRecord>& records,
                                      const client_config::Config& cfg);

// One row's line (from 60 columns) or two lines (below), each exactly width
// cells.
std::vector<std::string> PagerRowLines(bool selected, bool two_line, int width, const ActivityRow& row);

// The text's words filled into lines of first_width cells (the first) and
// later_width (the rest); a word wider than its line is split where it no
// longer fits, unless not even one character does.
std::vector<std::string> WrapCells(std::string_view text, int first_width, int later_width);

// The title line (the first row's name from 60 columns, the count of rows
// and of blocked ones) and the rule below it.
std::vector<std::string> PagerHeader(const std::vector<ActivityRow>& rows, int width);
// The rule, from 60 columns the selected row's message (at most
// max(1, min(height − 5, height ÷ 3)) lines, the last ending " …" when
// lines were left out), and the keys.
std::vector<std::string> PagerFooter(const std::vector<ActivityRow>& rows, int cursor, int width, int height);

// One frame of at most height lines: header, the rows in view (the
// selected one the last in view once it lies beyond the first page), blank
// lines, footer. The footer shrinks to its keys line, then goes, when the
// terminal is too short for two header lines and one row. No rows: none.
std::vector<std::string> RenderActivityPager(const std::vector<ActivityRow>& rows, int cursor, int width,
                                             int height);

// The frame as one write: the cursor hidden and homed, each line on its
// own row after erasing it.
std::string PaintActivityPager(const std::vector<ActivityRow>& rows, int cursor, int width, int height);

}  // namespace vantel::app::activity_pager
