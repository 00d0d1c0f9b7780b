/*
 * Builds the escape-sequence strings that draw an input box on the bottom rows of a terminal.
 * Reserved picks the height, Wrap cuts the input text into byte-offset spans, and LayoutInput
 * turns both into terminal rows and a caret position, which Render and CaretPos share so that they
 * agree. The borders are planned before they are painted: a width is added up from plain text,
 * pieces are dropped until it fits, and the remainder is filled with rule characters. Each width
 * sum therefore has to match, cell for cell, what its painter emits. No state is kept between
 * calls.
 */
#include "cli/internal/screen_text/compose_box/compose_box.h"

#include <algorithm>

#include "base/format.h"
#include "base/utf8.h"
#include "cli/internal/screen_text/compose_box/compose_box_internal.h"
#include "cli/internal/screen_text/text_width/text_width.h"

namespace vantel::compose_box {
namespace internal {

namespace {

struct RGB {
  int r, g, b;
};

// Loads 0 and 1, and values outside 2..5, share the default blue.
RGB LoadColour(int load) {
  switch (load) {
    case 2: return {90, 200, 215};
    case 3: return {225, 180, 90};
    case 4: return {235, 140, 70};
    case 5: return {225, 90, 90};
    default: return {99, 165, 230};
  }
}

}  // namespace

bool Dimmed(const Model& m) { return m.Offline || m.RemoteFocus; }

std::string Fg(const Model& m) {
  if (Dimmed(m)) return std::string(kDim);
  const RGB c = LoadColour(m.Load);
  return base::Sprintf("\x1b[38;2;%d;%d;%dm", c.r, c.g, c.b);
}

std::string BoldFg(const Model& m) {
  // Same grey as kDim with the bold attribute added, so a change to one needs the other.
  if (Dimmed(m)) return "\x1b[1;38;2;116;120;128m";
  const RGB c = LoadColour(m.Load);
  return base::Sprintf("\x1b[1;38;2;%d;%d;%dm", c.r, c.g, c.b);
}

int Chars(std::string_view s) { return static_cast<int>(base::utf8::RuneCount(s)); }

// A zero or negative n gives an empty string.
std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

void At(std::string& out, int row) { out += base::Sprintf("\x1b[%d;1H\x1b[2K", row); }

void AppendAgeChip(const Model& m, std::vector<TopChip>& chips) {
  const std::string fg = Fg(m);
  const std::string live_sgr(Dimmed(m) ? kDim : kLiveGreen);
  if (!m.Live.empty() && !m.Uptime.empty()) {
    // The plain text is what widths are counted from, so "5m" and "3d" count as the 7 characters
    // of "5m / 3d". The painted form switches to the border colour after the live part and must
    // show the same characters.
    chips.push_back({m.Live + " / " + m.Uptime, live_sgr, m.Live + fg + " / " + m.Uptime});
  } else if (!m.Live.empty()) {
    chips.push_back({m.Live, live_sgr, {}});
  } else if (!m.Uptime.empty()) {
    chips.push_back({m.Uptime, fg, {}});
  }
}

void AppendHistoryChip(const Model& m, std::vector<TopChip>& chips) {
  if (m.History.empty()) return;
  std::string_view sgr = kSky;
  // Dimming is tested first, so an offline box shows no warning colour whatever the level.
  if (Dimmed(m)) {
    sgr = kDim;
  } else if (m.HistoryLevel == 1) {
    sgr = kAmber;
  } else if (m.HistoryLevel == 2) {
    sgr = kRed;
  }
  chips.push_back({m.History, std::string(sgr), {}});
}

VersionChip CliChip(const Model& m) {
  return {"cli", m.ClientVersion, std::string(!m.ClientUpdate.empty() && !Dimmed(m) ? kYellow : kDim)};
}

VersionChip PtyChip(const Model& m) {
  const bool attention = !Dimmed(m) && (!m.DaemonUpdate.empty() || m.PtyOutdated);
  return {"pty", m.PtyVersion, std::string(attention ? kYellow : kDim)};
}

// Emits a blank, the label, a blank, the value and a blank, which is the + 3 in
// VersionChip::width(): "cli" with "0.4.7" takes 11 cells. Both branches end with a reset, so a
// caller that goes on drawing has to set its colour again.
void PaintVersionChip(std::string& out, const VersionChip& chip) {
  if (chip.value.empty()) return;
  if (chip.sgr == kDim) {
    out += base::Sprintf("%s %s %s %s", kDim, chip.label, chip.value, kReset);
  } else {
    out += base::Sprintf("%s %s %s%s %s", kDim, chip.label, chip.sgr, chip.value, kReset);
  }
}

void PaintBorder(std::string& out, const Model& m, int row) {
  out += base::Sprintf("\x1b[%d;1H\x1b[2K%s%s%s", row, Fg(m), Repeat(kRule, m.Width), kReset);
}

// Counterpart of PaintChipsRight: two blanks around each chip, one dot between neighbours and one
// before the version chip. Chips "build" and "14:05" with a version width of 11 give 11 + 7 + 7 +
// 1 + 1 = 27. A change to the painted spacing must be made here too, or the border comes out at
// the wrong length.
int ChipsRight(const std::vector<TopChip>& chips, std::size_t from, int version) {
  int right = version;
  const int n = static_cast<int>(chips.size() - from);
  for (std::size_t i = from; i < chips.size(); ++i) right += Chars(chips[i].text) + 2;
  if (n > 1) right += n - 1;
  if (n > 0 && version > 0) right += 1;
  return right;
}

void PaintChipsRight(std::string& out, const Model& m, const std::vector<TopChip>& chips, std::size_t from,
                     const VersionChip& version) {
  const std::string fg = Fg(m);
  for (std::size_t i = from; i < chips.size(); ++i) {
    // The border colour is set again before the dot because the previous chip's colour is still
    // active.
    if (i > from) out += base::Sprintf("%s%s", fg, "·");
    out += base::Sprintf("%s %s ", chips[i].sgr, chips[i].body());
  }
  if (from < chips.size() && version.width() > 0) out += base::Sprintf("%s%s", fg, "·");
  if (version.width() > 0) {
    PaintVersionChip(out, version);
  } else {
    out += kReset;
  }
}

std::string PaintRoute(const Model& m, const std::string& fg) {
  const std::string user = Dimmed(m) ? std::string() : m.User;
  if (user.empty()) return m.Route;
  // Looks for the first "user@" in the route. With "alice@studio" and user "alice", the name turns
  // violet, the "@" takes the border colour and "studio" turns sky. A route without that text is
  // returned plain, and the escapes add no cells, so PaintBottom can measure m.Route itself.
  const std::size_t at = m.Route.find(user + "@");
  if (at == std::string::npos) return m.Route;
  return m.Route.substr(0, at) + std::string(kViolet) + user + fg + "@" + std::string(kSky) +
         m.Route.substr(at + user.size() + 1) + fg;
}

}  // namespace internal

namespace {

using namespace internal;  // NOLINT(google-build-using-namespace): the component's own pieces
namespace utf8 = base::utf8;

constexpr std::string_view kTipsPrefix = "✦ Tips: ";

// One wrapped input row as byte offsets into the line: [start, end), and the
// space or newline consumed at its end (-1 when none).
struct Span {
  int start;
  int end;
  int brk;
};

int WrapWidth(const Model& m) { return std::max(1, m.Width - 5); }

// Wraps line[a, b), which holds no newline, into rows of at most w cells, breaking at spaces where
// it can. `row` is the cells used so far, `space` the last usable break and `since` the cells
// after it. With w = 8, "hello world" overflows at "r": the span {0, 5, 5} is pushed, the next row
// starts at 6 and `row` becomes 2 for the "wo" already passed.
void WrapLogical(std::string_view line, int a, int b, int w, std::vector<Span>& spans) {
  // An empty line still takes a row, so blank lines show and the caret can stand on them.
  if (a >= b) {
    spans.push_back({a, a, -1});
    return;
  }
  int start = a;
  int row = 0;
  int space = -1;
  int since = 0;
  int i = a;
  while (i < b) {
    const utf8::Decoded d = utf8::DecodeRune(line.substr(static_cast<std::size_t>(i), static_cast<std::size_t>(b - i)));
    const int cw = text_width::Rune(d.rune);
    const int size = static_cast<int>(d.size);
    // The row > 0 test lets a character wider than w stand on a row of its own instead of pushing
    // an empty span before it.
    if (row > 0 && row + cw > w) {
      // A space that would overflow is swallowed as the break, so it does not start the next row.
      if (d.rune == U' ') {
        spans.push_back({start, i, i});
        start = i + 1;
        row = 0;
        space = -1;
        since = 0;
        i += size;
        continue;
      }
      if (space >= 0) {
        spans.push_back({start, space, space});
        start = space + 1;
        row = since;
        space = -1;
      }
    }
    // Checked again because a word break above may have made room. Without one the word is cut
    // here and no byte is consumed: with w = 4, "abcdef" gives {0, 4, -1} and {4, 6, -1}.
    if (row > 0 && row + cw > w) {
      spans.push_back({start, i, -1});
      start = i;
      row = 0;
      since = 0;
    }
    // A space at the very start of a row is no break point, since breaking there would leave an
    // empty row.
    if (d.rune == U' ' && i != start) {
      space = i;
      since = 0;
    } else {
      since += cw;
    }
    row += cw;
    i += size;
  }
  spans.push_back({start, b, -1});
}

// Wraps each newline-separated piece on its own. The result has at least one span, which lets
// callers use spans.back() even for an empty Line, and a trailing newline yields a final empty
// row.
std::vector<Span> Wrap(const Model& m) {
  const std::string_view line = m.Line;
  const int w = WrapWidth(m);
  const int len = static_cast<int>(line.size());
  std::vector<Span> spans;
  int a = 0;
  for (;;) {
    const std::size_t nl = line.find('\n', static_cast<std::size_t>(a));
    const int b = nl == std::string_view::npos ? len : static_cast<int>(nl);
    WrapLogical(line, a, b, w, spans);
    if (nl == std::string_view::npos) break;
    // The piece's last span records the newline as its break, so a caret on the newline stays at
    // that row's end.
    spans.back().brk = b;
    a = b + 1;
  }
  const Span& last = spans.back();
  // A last row filled exactly gets an empty row after it for the caret. At Width 80 the wrap width
  // is 75, so 75 letters give {0, 75, -1} and {75, 75, -1}, and TotalLines is 2.
  if (last.end > last.start &&
      text_width::String(line.substr(static_cast<std::size_t>(last.start),
                                     static_cast<std::size_t>(last.end - last.start))) == w) {
    spans.push_back({len, len, -1});
  }
  return spans;
}

int SpanWidth(std::string_view line, int from, int to) {
  return text_width::String(line.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)));
}

struct Caret {
  int row = 0;  // wrapped row
  int col = 0;  // display cells from the row's start
};

// Finds the row holding byte offset Cur and measures the cells before it. An offset that no span
// covers, such as one past the text, falls through to the end of the last row.
Caret CaretIn(const Model& m, const std::vector<Span>& spans) {
  const int cur = m.Cur;
  for (std::size_t k = 0; k < spans.size(); ++k) {
    const Span& s = spans[k];
    if (s.start > cur || cur > s.end || (s.brk != -1 && s.brk < cur)) continue;
    // Where a row ends without a consumed character, one offset is both its end and the next row's
    // start. The next row wins, so the caret appears where typing continues.
    if (cur == s.end && s.brk == -1 && k + 1 < spans.size() && spans[k + 1].start == cur) {
      return {static_cast<int>(k + 1), 0};
    }
    return {static_cast<int>(k), SpanWidth(m.Line, s.start, cur)};
  }
  const Span& last = spans.back();
  return {static_cast<int>(spans.size()) - 1, SpanWidth(m.Line, last.start, last.end)};
}

// Where the input rows sit and which wrapped rows they show.
struct InputLayout {
  int visible = 0;      // input rows on the terminal
  int first_shown = 0;  // wrapped row on the first input row
  int first_row = 0;    // terminal row of the first input row
  int caret_row = 0;    // terminal row and column of the caret
  int caret_col = 0;
};

// Expects a nonzero result of Reserved. `extra` is the additional row above the top border when
// the box is sized to its text. For "hello" on 24 rows, reserved is 6, so visible is 1, first_row
// is 23 and the caret lands at row 23, column 8.
InputLayout LayoutInput(const Model& m, int reserved, const std::vector<Span>& spans) {
  const int extra = m.InputRows <= 0 ? 1 : 0;
  const Caret c = CaretIn(m, spans);
  InputLayout l;
  l.visible = reserved - 4 - extra;
  // Scrolls just far enough to keep the caret on the last visible row: caret row 11 with 8 visible
  // rows shows from row 4.
  l.first_shown = std::max(0, c.row - l.visible + 1);
  l.first_row = m.Rows - reserved + 4 + extra;
  l.caret_row = l.first_row + c.row - l.first_shown;
  // The 3 is the two-cell prompt or indent plus the 1-based column. A caret after a full row is
  // held at Width - 3, and the floor of 1 covers very narrow terminals.
  l.caret_col = std::max(std::min(c.col + 3, m.Width - 3), 1);
  return l;
}

// Order matters: PaintTop drops chips from the front, so the name goes first and the clock last.
std::vector<TopChip> TopRightChips(const Model& m) {
  const std::string fg = Fg(m);
  std::vector<TopChip> chips;
  if (!m.Name.empty()) chips.push_back({m.Name, fg, {}});
  if (!m.ShortID.empty()) chips.push_back({m.ShortID, fg, {}});
  AppendAgeChip(m, chips);
  AppendHistoryChip(m, chips);
  if (!m.Clock.empty()) chips.push_back({m.Clock, fg, {}});
  return chips;
}

void PaintTop(std::string& out, const Model& m, int row) {
  const std::string fg = Fg(m);
  if (m.TextGlyphs && !m.Target.Ref.empty()) {
    out += base::Sprintf("\x1b[%d;1H\x1b[2K%s%s%s", row, fg,
                         ClipRow(TextRun({"harness " + m.Target.Ref, m.Status, m.Target.State}), m.Width), kReset);
    return;
  }
  if (!m.Target.Ref.empty()) {
    PaintTargetTop(out, m, row, m.Status, m.StatusSGR);
    return;
  }
  std::vector<TopChip> chips = TopRightChips(m);
  const VersionChip version = CliChip(m);
  const int vwidth = version.width();
  bool status = !m.Status.empty();
  int left = 0;
  if (status) {
    // Two rule cells and two blanks surround the status. The spinner adds 5: four blanks and a
    // rule.
    left = Chars(m.Status) + 4;
    if (!m.Spinner.empty()) left += Chars(m.Spinner) + 5;
  }
  std::size_t first = 0;
  int right = ChipsRight(chips, first, vwidth);
  if (left == 0 && right == 0) {
    PaintBorder(out, m, row);
    return;
  }
  // At least one rule cell must remain between the sides. A 9-character status with a
  // one-character spinner gives left = 19, so with right = 55 all of it needs 75 columns. Below
  // that the status goes, then chips one by one, and a plain border is drawn when even the version
  // chip does not fit.
  if (m.Width < left + right + 1) {
    while (m.Width < right + 1 && first < chips.size()) right = ChipsRight(chips, ++first, vwidth);
    if (right == 0 || m.Width < right + 1) {
      PaintBorder(out, m, row);
      return;
    }
    status = false;
    left = 0;
  }
  out += base::Sprintf("\x1b[%d;1H\x1b[2K%s", row, fg);
  if (status) {
    out += "──";
    if (!m.Spinner.empty()) out += base::Sprintf(" %s %s %s%s ─", kYellow, m.Spinner, kReset, fg);
    if (m.StatusSGR.empty()) {
      out += base::Sprintf(" %s ", m.Status);
    } else {
      out += base::Sprintf(" %s ", m.StatusSGR + m.Status + std::string(kReset) + fg);
    }
  }
  out += Repeat(kRule, m.Width - left - right);
  PaintChipsRight(out, m, chips, first, version);
}

void PaintBottom(std::string& out, const Model& m, int row) {
  const std::string fg = Fg(m);
  if (m.TextGlyphs && !m.Target.Ref.empty()) {
    out += base::Sprintf("\x1b[%d;1H\x1b[2K%s%s%s", row, fg, ClipRow(TextRun({m.DockHint}), m.Width), kReset);
    return;
  }
  const VersionChip chip = PtyChip(m);
  bool hint = !m.DockHint.empty();
  int left = hint ? Chars(m.DockHint) + 4 : 0;
  const int route = m.Route.empty() ? 0 : Chars(m.Route) + 2;
  const int cwidth = chip.width();
  const int right = route + cwidth + (route > 0 && cwidth > 0 ? 1 : 0);
  if (left == 0 && right == 0) {
    PaintBorder(out, m, row);
    return;
  }
  // The hint gives way first. The route and chip then stand or fall together, with no step that
  // keeps just one of them.
  if (m.Width < left + right + 1) {
    if (right == 0 || m.Width < right + 1) {
      PaintBorder(out, m, row);
      return;
    }
    hint = false;
    left = 0;
  }
  out += base::Sprintf("\x1b[%d;1H\x1b[2K%s", row, fg);
  if (hint) out += base::Sprintf("%s %s ", "──", m.DockHint);
  out += Repeat(kRule, m.Width - left - right);
  if (route > 0) {
    out += base::Sprintf(" %s ", PaintRoute(m, fg));
    if (cwidth > 0) out += base::Sprintf("%s%s", fg, "·");
  }
  if (cwidth > 0) {
    PaintVersionChip(out, chip);
  } else {
    out += kReset;
  }
}

// The hint row's text, and how many notice rows it and the spacer used.
std::string HintRow(const Model& m, std::size_t& notice) {
  if (m.Hints.size() == 1) {
    return base::Sprintf("%s%s  — %s%s", kHintGrey, m.Hints[0].Name, m.Hints[0].Hint, kReset);
  }
  if (m.Hints.size() > 1) {
    std::string names;
    for (std::size_t i = 0; i < m.Hints.size(); ++i) {
      if (i > 0) names += "   ";
      names += m.Hints[i].Name;
    }
    return std::string(kHintGrey) + names + std::string(kReset);
  }
  if (notice < std::min<std::size_t>(m.NoticeRows.size(), 2)) return m.NoticeRows[notice++];
  if (!m.Feedback.empty()) return std::string(kHintGrey) + m.Feedback + std::string(kReset);
  if (!m.Tip.empty()) {
    static const int prefix = text_width::String(kTipsPrefix);
    return std::string(kHintGrey) + std::string(kTipsPrefix) + ClipRow(m.Tip, m.Width - prefix) +
           std::string(kReset);
  }
  return {};
}

}  // namespace

int TotalLines(const Model& m) { return static_cast<int>(Wrap(m).size()); }

int Reserved(const Model& m) {
  // The added 1 is the spacer row of a box sized to its text, which shows at most 8 input rows.
  // The 4 below stands for two rows above the top border and the two borders, and the fit test
  // asks for one more row: "hello" needs 6 rows and so a terminal of 7.
  const int n = m.InputRows > 0 ? m.InputRows : std::min(TotalLines(m), 8) + 1;
  if (m.Rows < n + 5) return 0;
  return n + 4;
}

std::pair<int, int> CaretPos(const Model& m) {
  const int reserved = Reserved(m);
  if (reserved == 0) return {0, 0};
  const InputLayout l = LayoutInput(m, reserved, Wrap(m));
  return {l.caret_row, l.caret_col};
}

std::string Render(const Model& m) {
  const int reserved = Reserved(m);
  if (reserved == 0) {
    // The cursor is hidden while drawing and shown at the end. This branch sets no absolute row
    // and prints Line unwrapped.
    std::string out = "\x1b[?25l\r\x1b[2K" + BoldFg(m) + "❯" + std::string(kReset) + " " + m.Line;
    if (m.CursorStyle != 0) out += base::Sprintf("\x1b[%d q", m.CursorStyle);
    out += "\x1b[?25h";
    return out;
  }
  const std::vector<Span> spans = Wrap(m);
  const InputLayout l = LayoutInput(m, reserved, spans);
  const int top = m.Rows - reserved;
  // With two notices, a fixed-height box shows them on its first and second rows, and a text-sized
  // box on its second and third. Pending hints keep the second row for themselves, so neither
  // extra slot is used then.
  const bool two_notices = m.Hints.empty() && m.NoticeRows.size() >= 2;
  std::size_t notice = 0;
  std::string out = "\x1b[?25l";
  At(out, top + 1);
  if (m.InputRows > 0 && two_notices) out += m.NoticeRows[notice++];
  At(out, top + 2);
  out += HintRow(m, notice);
  int row = top + 3;
  if (m.InputRows <= 0) {
    At(out, row);
    if (two_notices && notice < 2) out += m.NoticeRows[notice++];
    ++row;
  }
  PaintTop(out, m, row);
  const std::string glyph = m.TextGlyphs && !m.Target.Ref.empty() ? ">" : "❯";
  for (int j = 0; j < l.visible; ++j) {
    At(out, l.first_row + j);
    const std::size_t k = static_cast<std::size_t>(l.first_shown + j);
    // The row has already been cleared, so input rows beyond the text stay blank.
    if (k >= spans.size()) continue;
    // The glyph marks wrapped row 0 only. Other rows get a two-cell indent, so text starts in
    // column 3 throughout, and a scrolled box shows no glyph.
    out += k == 0 ? BoldFg(m) + glyph + std::string(kReset) + " " : std::string("  ");
    out += std::string_view(m.Line).substr(static_cast<std::size_t>(spans[k].start),
                                           static_cast<std::size_t>(spans[k].end - spans[k].start));
  }
  PaintBottom(out, m, m.Rows);
  out += base::Sprintf("%s\x1b[%d;%dH%s", base::Sprintf("\x1b[%d q", m.CursorStyle == 0 ? 3 : m.CursorStyle),
                       l.caret_row, l.caret_col, "\x1b[?25h");
  return out;
}

int DaemonChipWidth(const Model& m) {
  if (m.PtyVersion.empty()) return 0;
  // The 4 is the chip's three blanks and one separator dot, so "0.4.7" gives 12.
  return Chars("pty") + Chars(m.PtyVersion) + 4;
}

std::string ClearHidden(int rows, int n) {
  if (n <= 0) return "\x1b[?25l\r\x1b[2K";
  std::string out = "\x1b[?25l";
  // Clamped to row 1 when n exceeds the terminal's height.
  for (int r = std::max(rows - n + 1, 1); r <= rows; ++r) At(out, r);
  return out;
}

std::string Reserve(int rows, int have, int want) {
  if (have >= want) return {};
  // For rows 24, have 2 and want 5, the cursor goes to row 22, three newlines follow, and the
  // region becomes rows 1 to 19. Setting the region also homes the cursor, so the caller has to
  // place it again.
  return base::Sprintf("\x1b[%d;1H%s\x1b[1;%dr", rows - have, std::string(static_cast<std::size_t>(want - have), '\n'),
                       rows - want);
}

// Unlike Reserve it sets the region even when nothing scrolls, so it can also shrink the reserved
// area.
std::string ReserveScroll(int rows, int from, int n, int keep) {
  std::string out;
  if (n > 0) out = base::Sprintf("\x1b[%d;1H%s", rows - from, std::string(static_cast<std::size_t>(n), '\n'));
  out += base::Sprintf("\x1b[1;%dr", rows - keep);
  return out;
}

std::string ClipRow(std::string_view text, int w) {
  if (w <= 0) return {};
  if (text_width::String(text) <= w) return std::string(text);
  if (w == 1) return "…";
  std::string out;
  int width = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const utf8::Decoded d = utf8::DecodeRune(text.substr(i));
    const int cw = text_width::Rune(d.rune);
    // One cell is held back for the "…": "abcdef" at w = 4 becomes "abc…". A wide character that
    // would cross the limit is left out whole, so the result can be narrower than w.
    if (width + cw > w - 1) break;
    width += cw;
    i += d.size;
  }
  out.assign(text.substr(0, i));
  out += "…";
  return out;
}

std::string TextRun(const std::vector<std::string>& parts) {
  std::string joined;
  for (const std::string& p : parts) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += " -- ";
    joined += p;
  }
  if (joined.empty()) return "--";
  return "-- " + joined + " --";
}

}  // namespace vantel::compose_box
