/*
 * Turns activity records into drawable rows and lays those rows out as terminal text. ActivityRows
 * cleans the texts once; RenderActivityPager then builds the footer first, because its line count
 * decides how many rows fit, and stacks header, rows, blank lines and footer. PaintActivityPager
 * adds the cursor positioning. Nothing is kept between calls: the scroll position is worked out
 * anew from the cursor and terminal size passed in. Widths are counted in terminal cells, not
 * bytes.
 */
#include "cli/app/activity_pager/activity_pager_frame.h"

#include <algorithm>

#include "base/format.h"
#include "base/strings.h"
#include "cli/internal/sessions/activity_box/activity_box.h"
#include "cli/internal/screen_text/cell_cut/cell_cut.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/screen_text/text_width/text_width.h"
#include "core/activity/activity.h"

namespace vantel::app::activity_pager {
namespace {

using cell_cut::CutRight;
using cell_cut::Seg;

constexpr std::string_view kGrey = "\x1b[38;2;116;120;128m";
constexpr std::string_view kBlue = "\x1b[38;2;99;165;230m";
constexpr std::string_view kDone = "\x1b[1;38;2;124;196;138m";
constexpr std::string_view kError = "\x1b[1;38;2;224;122;110m";
constexpr std::string_view kBlocked = "\x1b[1;38;2;255;215;70m";
constexpr std::string_view kSelectedBg = "\x1b[48;2;43;58;77m";
constexpr std::string_view kFooterBg = "\x1b[48;2;29;35;43m";
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kSegEnd = "\x1b[22;39m";
constexpr std::string_view kLineEnd = "\x1b[0m";
constexpr std::string_view kRule = "─";
constexpr std::string_view kMarker = "▌";
constexpr std::string_view kTitle = " activity";
// Columns of the one-line layout. With the marker and two blanks after each column, the user and
// box text starts after 1 + 18 + 2 + 30 + 2 = 53 cells, which leaves it 7 at width 60.
constexpr int kStateCells = 18;
constexpr int kNameCells = 30;

int Width(std::string_view s) { return text_width::String(s); }

// Without the clamp a negative count would convert to a huge size. PagerRowLines relies on it when
// a text is wider than its column.
std::string Spaces(int n) { return std::string(static_cast<std::size_t>(std::max(n, 0)), ' '); }

std::string Rules(int n) { return base::strings::Repeat(kRule, static_cast<std::size_t>(std::max(n, 0))); }

// Matches the bare state, so callers pass State; StateText's "blocked:question" would fall through
// to grey.
std::string_view StateColour(std::string_view state) {
  if (state == "working") return kBlue;
  if (state == "done") return kDone;
  if (state == "error") return kError;
  if (state == "blocked") return kBlocked;
  return kGrey;
}

// The daemon's note of sessions below the table's last level: " +N deeper"
// at the very end of a record's title.
std::string DeeperNote(std::string_view title) {
  constexpr std::string_view kTail = " deeper";
  if (!title.ends_with(kTail)) return {};
  const std::size_t digits_end = title.size() - kTail.size();
  std::size_t i = digits_end;
  while (i > 0 && title[i - 1] >= '0' && title[i - 1] <= '9') --i;
  // For "compiling +12 deeper" i stops at 11, the first digit, and the note starts at 9, the blank
  // before the plus. Testing i < 2 first keeps both look-backs inside the title, as for "12
  // deeper", where i reaches 0.
  if (i == digits_end || i < 2 || title[i - 1] != '+' || title[i - 2] != ' ') return {};
  return std::string(title.substr(i - 2));
}

std::string StateText(const ActivityRow& row) { return row.Kind.empty() ? row.State : row.State + ":" + row.Kind; }

}  // namespace

std::string ActivityRow::ShortSid(int cells) const { return display_text::Clean(cell_cut::CutCells(Sess.sid, cells)); }

std::vector<ActivityRow> ActivityRows(const std::vector<protocol::ActivityRecord>& records,
                                      const client_config::Config& cfg) {
  std::vector<ActivityRow> rows;
  rows.reserve(records.size());
  for (const protocol::ActivityRecord& r : records) {
    // Sess is copied unchanged because it names the session to open, so ShortSid cleans the id
    // itself. Extra needs no cleaning: DeeperNote returns only digits and fixed text.
    rows.push_back(ActivityRow{
        .Depth = vantel::activity::Depth(r.path),
        .State = display_text::Clean(r.state),
        .Kind = display_text::Clean(r.kind),
        .Name = display_text::Clean(r.session.name),
        .Extra = DeeperNote(r.title),
        .Who = display_text::Clean(r.session.user + "@" + activity_box::ActivityBox(r.session, cfg)),
        .Msg = display_text::Clean(r.msg),
        .Sess = r.session,
    });
  }
  return rows;
}

std::vector<std::string> PagerRowLines(bool selected, bool two_line, int width, const ActivityRow& row) {
  const std::string indent = Spaces(2 * row.Depth);
  const std::string state = StateText(row);
  const std::string marker(selected ? kMarker : " ");
  const std::string_view prefix = selected ? kSelectedBg : std::string_view();
  const std::string name_style(selected ? kBold : "");
  const std::string colour(StateColour(row.State));
  if (!two_line) {
    // The indent and the note count towards the 30 name cells, so the next column stays aligned at
    // every depth. A name of 42 cells gets no padding, only the two blanks.
    const std::string name = indent + row.Name + row.Extra;
    return {cell_cut::PaintSegs(prefix,
                                {Seg{std::string(kBlue), marker}, Seg{colour, state},
                                 Seg{"", Spaces(kStateCells - Width(state)) + "  "}, Seg{name_style, name},
                                 Seg{"", Spaces(kNameCells - Width(name)) + "  "},
                                 Seg{std::string(kGrey), row.Who + "/" + row.ShortSid(12)}},
                                width)};
  }
  std::string second = " " + indent + "  " + row.Who + "/" + row.ShortSid(8);
  if (!row.Msg.empty()) second += "  " + row.Msg;
  return {cell_cut::PaintSegs(prefix,
                              {Seg{std::string(kBlue), marker}, Seg{std::string(kBlue), indent}, Seg{colour, state},
                               Seg{"", "  "}, Seg{name_style, row.Name + row.Extra}},
                              width),
          cell_cut::PaintSegs(prefix, {Seg{std::string(kGrey), CutRight(second, width)}}, width)};
}

// Fills lines greedily. With "x abcdefgh" at 4 and 4, "x" is flushed first, "abcd" is cut off, and
// "efgh" becomes the line under way.
std::vector<std::string> WrapCells(std::string_view text, int first_width, int later_width) {
  first_width = std::max(first_width, 1);
  later_width = std::max(later_width, 1);
  std::vector<std::string> lines;
  std::string line;
  int limit = first_width;
  // The limit changes as soon as a line is stored, so the rest of a split word is measured against
  // later_width.
  auto emit = [&](std::string l) {
    lines.push_back(std::move(l));
    limit = later_width;
  };
  for (std::string word : base::strings::Fields(text)) {
    while (Width(word) > limit) {
      if (!line.empty()) {
        emit(std::move(line));
        line.clear();
        continue;
      }
      std::string head = cell_cut::CutCells(word, limit);
      if (head.empty()) break;  // not one character fits: the word goes whole
      word.erase(0, head.size());
      emit(std::move(head));
    }
    // The 1 is the joining blank: "aa" and "bb" fill a limit of 5 exactly and stay together.
    if (!line.empty() && Width(line) + 1 + Width(word) > limit) {
      emit(std::move(line));
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += word;
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

std::vector<std::string> PagerHeader(const std::vector<ActivityRow>& rows, int width) {
  const auto blocked =
      std::count_if(rows.begin(), rows.end(), [](const ActivityRow& r) { return r.State == "blocked"; });
  std::string tail = base::Sprintf(" · %d sessions · %d need you", rows.size(), blocked);
  if (width >= kWideColumns && !rows.empty()) tail = " · " + rows.front().Name + tail;
  // Cutting the plain text before styling keeps escape bytes out of the width count. At width 10
  // the title survives whole; at 9 the ellipsis replaces its last letter and the other branch
  // runs.
  const std::string cut = CutRight(std::string(kTitle) + tail, width);
  std::string first(kBold);
  if (cut.starts_with(kTitle)) {
    first += std::string(kTitle) + std::string(kSegEnd) + std::string(kGrey) + cut.substr(kTitle.size());
  } else {
    // Too narrow for the whole word: what is left of it, bold.
    first += cut + std::string(kSegEnd);
  }
  first += kLineEnd;
  return {first, std::string(kGrey) + Rules(width) + std::string(kLineEnd)};
}

std::vector<std::string> PagerFooter(const std::vector<ActivityRow>& rows, int cursor, int width, int height) {
  std::vector<std::string> out;
  out.push_back(std::string(kFooterBg) + std::string(kGrey) + Rules(width) + std::string(kLineEnd));
  const ActivityRow* sel =
      cursor >= 0 && static_cast<std::size_t>(cursor) < rows.size() ? &rows[static_cast<std::size_t>(cursor)] : nullptr;
  std::string hint;
  // Row 0 is the attached session itself, so the hint leaves Enter out.
  if (cursor == 0 || sel == nullptr) {
    hint = " ↑↓ move · q close";
  } else if (width < kWideColumns) {
    hint = " ↑↓ move · ⏎ open · q close";
  } else {
    hint = " ↑↓ move · ⏎ open " + sel->Name + " on " + sel->Who + " · q close";
  }
  const std::string hint_line =
      cell_cut::PaintSegs(kFooterBg, {Seg{std::string(kGrey), CutRight(hint, width)}}, width);
  if (width >= kWideColumns && sel != nullptr) {
    const std::string lead = " " + sel->Name + (sel->Msg.empty() ? "" : " · ");
    // The first line shares its width with the lead; later lines give up one cell to the blank
    // painted before them.
    std::vector<std::string> msg = WrapCells(sel->Msg, width - Width(lead), width - 1);
    // One empty line remains when there is no message, so the name in lead is still painted.
    if (msg.empty()) msg.emplace_back();
    // Height 10 allows min(5, 3) = 3 lines, height 24 min(19, 8) = 8. The outer max keeps one line
    // where height − 5 is zero or less.
    const std::size_t most = static_cast<std::size_t>(std::max(1, std::min(height - 5, height / 3)));
    if (msg.size() > most) {
      msg.resize(most);
      msg.back() = CutRight(msg.back() + " …", width);
    }
    for (std::size_t i = 0; i < msg.size(); ++i) {
      out.push_back(i == 0 ? cell_cut::PaintSegs(kFooterBg, {Seg{std::string(kBold), lead}, Seg{"", msg[i]}}, width)
                           : cell_cut::PaintSegs(kFooterBg, {Seg{"", " " + msg[i]}}, width));
    }
  }
  // The keys line has to stay last: RenderActivityPager keeps footer.back() when it shrinks the
  // footer.
  out.push_back(hint_line);
  return out;
}

std::vector<std::string> RenderActivityPager(const std::vector<ActivityRow>& rows, int cursor, int width,
                                             int height) {
  if (rows.empty()) return {};
  const bool two_line = width < kWideColumns;
  const int per_row = two_line ? 2 : 1;
  std::vector<std::string> footer = PagerFooter(rows, cursor, width, height);
  // At width 60 and height 4 a three-line footer leaves 1 line, fewer than the 3 needed, so only
  // the keys line stays. At height 3 even that leaves just 2, and the second test drops it too.
  if (height - static_cast<int>(footer.size()) < 2 + per_row) footer = {footer.back()};
  if (height - static_cast<int>(footer.size()) < 2 + per_row) footer.clear();
  const int body = std::max(0, height - static_cast<int>(footer.size()));
  const int visible = std::max(1, (body - 2) / per_row);
  // A body of 7 lines shows 5 one-line rows: cursor 4 still starts at row 0, cursor 29 starts at
  // row 25.
  const int first = std::max(0, cursor - visible + 1);
  std::vector<std::string> frame = PagerHeader(rows, width);
  for (int i = first; i < first + visible && i < static_cast<int>(rows.size()); ++i) {
    for (std::string& l : PagerRowLines(i == cursor, two_line, width, rows[static_cast<std::size_t>(i)])) {
      frame.push_back(std::move(l));
    }
  }
  while (static_cast<int>(frame.size()) < body) frame.emplace_back();
  frame.insert(frame.end(), footer.begin(), footer.end());
  // When not even the header and one row fit, lines are dropped from the bottom.
  if (static_cast<int>(frame.size()) > std::max(height, 0)) frame.resize(static_cast<std::size_t>(std::max(height, 0)));
  return frame;
}

std::string PaintActivityPager(const std::vector<ActivityRow>& rows, int cursor, int width, int height) {
  std::string out = "\x1b[?25l\x1b[H";
  const std::vector<std::string> frame = RenderActivityPager(rows, cursor, width, height);
  // Terminal rows count from 1. Placing lines by number avoids line breaks, which would scroll the
  // screen at the bottom row.
  for (std::size_t i = 0; i < frame.size(); ++i) out += base::Sprintf("\x1b[%d;1H\x1b[2K%s", i + 1, frame[i]);
  return out;
}

}  // namespace vantel::app::activity_pager
