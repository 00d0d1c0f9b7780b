/*
 * Lays out and draws a boxed list as terminal text. LayoutOf turns the frame into row numbers,
 * Viewport::Place picks the window of body lines, and Render fills a buffer of rows before it
 * joins them from top to bottom. Layout and drawing both size the box through BoxHeight; if they
 * differed, the header and body would land on the wrong rows. All width work rests on the CSI
 * scanner near the top, which lets coloured text be measured, clipped and padded by what shows.
 */
#include "cli/internal/screen_text/list_frame/list_frame.h"

#include <algorithm>

#include "base/utf8.h"
#include "cli/internal/screen_text/glyph/glyph.h"
#include "cli/internal/screen_text/text_width/text_width.h"

namespace vantel::list_frame {
namespace {

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kBorder = "\x1b[38;2;74;80;96m";
constexpr std::string_view kAccentTitle = "\x1b[38;2;245;200;120m";
constexpr std::string_view kAlertRed = "\x1b[38;2;242;139;130m";

struct Tone {
  std::string_view border, title;
};

// Plain and accent differ in the title alone; only the alert tone recolours the border as well.
Tone ToneOf(int tone) {
  switch (tone) {
    case kAccent: return {kBorder, kAccentTitle};
    case kAlert: return {kAlertRed, kAlertRed};
    default: return {kBorder, kDim};
  }
}

// The end (one past) of the CSI sequence starting at i (text[i] is ESC and
// text[i+1] is '['): the first byte in 0x40..0x7E after the '[', or the end.
size_t SgrEnd(std::string_view text, size_t i) {
  // Starts past the '[' because that byte, 0x5B, is itself in the final-byte range and would end
  // the scan at once.
  size_t j = i + 2;
  while (j < text.size()) {
    const auto c = static_cast<unsigned char>(text[j]);
    ++j;
    if (c >= 0x40 && c <= 0x7E) return j;
  }
  return text.size();
}

// Needs i inside the text. An ESC that is the last byte does not count as a sequence.
bool CsiAt(std::string_view text, size_t i) { return text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '['; }

// Where a CSI sequence that runs to the end of the text without its final
// byte starts, or npos.
bool Unfinished(std::string_view text, size_t i, size_t end) {
  const auto last = static_cast<unsigned char>(text[end - 1]);
  // The length test is needed for a bare ESC [ at the end: its last byte is the '[', which would
  // pass for a final byte.
  return end == text.size() && (end - i < 3 || last < 0x40 || last > 0x7E);
}

// Steps over finished sequences whole, so only the last one in the text can be reported.
size_t UnfinishedSequence(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    if (!CsiAt(text, i)) {
      ++i;
      continue;
    }
    const size_t end = SgrEnd(text, i);
    if (Unfinished(text, i, end)) return i;
    i = end;
  }
  return std::string::npos;
}

std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::string TopEdge(int w, const FrameBox& box, const glyph::Set& g) {
  const Tone tone = ToneOf(box.tone);
  std::string badge;
  int b = 0;
  if (!box.badge.empty()) {
    // Goes back to the border colour at the end, since the corner that follows sets no colour of
    // its own.
    badge = " " + (box.badge_fg.empty() ? std::string(kDim) : box.badge_fg) + box.badge + std::string(kReset) +
            std::string(tone.border) + " " + g.BoxEdge;
    // The three extra cells are a blank on each side and the edge piece next to the corner.
    b = VisibleWidth(box.badge) + 3;
  }
  // Cells between the corners that the badge leaves free: 20 wide with the badge "v1" gives 20 - 5
  // - 2 = 13.
  const int room = std::max(w - b - 2, 0);
  std::string left = g.BoxEdge;
  int left_w = 1;
  if ((!box.title_spans.empty() || !box.title_text.empty()) && room >= 4) {
    std::string title;
    for (const auto& span : box.title_spans) {
      const std::string_view fg = box.tone == kAlert ? kAlertRed : !span.fg.empty() ? std::string_view(span.fg) : tone.title;
      title += std::string(fg) + span.text + std::string(kReset);
    }
    title += std::string(tone.title) + box.title_text;
    // An edge piece and two blanks take three cells, so a room of 13 leaves 10 for the title. The
    // clip adds a reset only when it cuts, so the next line adds one in either case.
    const std::string clipped = ClipVisible(title, room - 3);
    left = g.BoxEdge + " " + clipped + std::string(kReset) + std::string(tone.border) + " ";
    left_w = VisibleWidth(left);
  }
  int target = room;
  // A title is clipped to fit, so this is the case of no room at all. At 8 cells a 10-cell badge
  // makes b 13 and room 0; the badge goes and the edge fills all 6 cells between the corners.
  if (left_w > room) {
    badge.clear();
    target = std::max(w - 2, 0);
  }
  return std::string(tone.border) + g.BoxTopLeft + left + Repeat(g.BoxEdge, std::max(target - left_w, 0)) + badge +
         g.BoxTopRight + std::string(kReset);
}

// The borders and a blank inside each take 4 cells. Fitting the text to the rest is what lines up
// the right border.
std::string InnerLine(int w, std::string_view line, const FrameBox& box, const glyph::Set& g) {
  const Tone tone = ToneOf(box.tone);
  return std::string(tone.border) + g.BoxSide + std::string(kReset) + " " + FitVisible(line, std::max(w - 4, 1)) + " " +
         std::string(tone.border) + g.BoxSide + std::string(kReset);
}

std::string BottomEdge(int w, const FrameBox& box, const glyph::Set& g) {
  const Tone tone = ToneOf(box.tone);
  const int d = std::max(w - 2, 0);
  std::string label;
  // The clip to d - 4 leaves space for two blanks, the closing edge piece and at least one piece
  // of fill: a box of 8 has d = 6 and shows 2 cells of label.
  if (!box.bottom_label.empty() && d > 5) {
    label = " " + std::string(kDim) + ClipVisible(box.bottom_label, d - 4) + std::string(kReset) +
            std::string(tone.border) + " " + g.BoxEdge;
  }
  return std::string(tone.border) + g.BoxBottomLeft + Repeat(g.BoxEdge, std::max(d - VisibleWidth(label), 0)) + label +
         g.BoxBottomRight + std::string(kReset);
}

std::string MoreMarker(bool up, int count) {
  return std::string(kDim) + "  " + (up ? "↑" : "↓") + " " + std::to_string(count) + " more" + std::string(kReset);
}

// Expects a placement made for the same count: Place has already given up a row for each marker. A
// list shorter than count is filled up with blank rows.
std::vector<std::string> BodyRows(const std::vector<std::string>& lines, const Placement& p, int count) {
  std::vector<std::string> rows;
  if (p.above > 0) rows.push_back(MoreMarker(true, p.above));
  for (int i = p.start; i < p.end; ++i) rows.push_back(lines[i]);
  if (p.below > 0) {
    while (static_cast<int>(rows.size()) < count - 1) rows.emplace_back();
    rows.push_back(MoreMarker(false, p.below));
  }
  while (static_cast<int>(rows.size()) < count) rows.emplace_back();
  return rows;
}

// Without a height no row can be addressed from the bottom, so the lines simply run on from a
// cleared screen, with the whole body and all foot lines. The cursor span and foot_slots play no
// part.
std::string PaintUnbounded(const Layout& l, const Frame& f) {
  std::vector<std::string> lines = {f.top_line, f.sub_line};
  for (auto& b : BoxLines(RuleWidth(l.screen_cols), f.panel_min_rows, f.panel)) lines.push_back(std::move(b));
  // Matches the blank row that NewBoxLayout leaves under the box.
  lines.emplace_back();
  lines.insert(lines.end(), f.head_rows.begin(), f.head_rows.end());
  lines.insert(lines.end(), f.body_lines.begin(), f.body_lines.end());
  lines.insert(lines.end(), f.foot_lines.begin(), f.foot_lines.end());
  std::string out = "\x1b[?25l\x1b[2J\x1b[H";
  for (size_t i = 0; i < lines.size(); ++i) {
    // Goes between lines only, as a break after the last one could scroll the screen. The CR is
    // needed in raw mode, where LF alone keeps the column.
    if (i > 0) out += "\r\n";
    out += lines[i];
  }
  return out;
}

}  // namespace

// Keeps the stored offset while the span is inside the window and otherwise moves it just far
// enough. A span too long for the window is shown from its first line.
Placement Viewport::Place(int total, int visible, int first, int last) {
  visible = std::max(visible, 1);
  // Also takes the empty list, so the clamps below have a valid range.
  if (total <= visible) {
    offset = 0;
    return {0, total, 0, 0};
  }
  const int lo = std::clamp(first, 0, total - 1);
  const int hi = std::min(std::max(last, lo), total - 1);
  const int span = hi - lo + 1;
  // At the end of the list the upper marker takes a row, so visible - 1 lines show: 100 lines in
  // 10 rows stop at offset 91.
  const int max_off = total - visible + 1;
  auto clamp_off = [&](int o) { return std::clamp(o, 0, max_off); };
  // Each marker costs a row, and the lower one is judged after the upper has taken its own. Of 100
  // lines, 10 rows show 9 from offset 0 but 8 from offset 43.
  auto window_end = [&](int o) {
    const int up = o > 0 ? 1 : 0;
    int room = visible - up;
    const int down = o + room < total ? 1 : 0;
    room = std::max(room - down, 1);
    return std::min(o + room, total);
  };
  int o = clamp_off(offset);
  int end = window_end(o);
  for (int step = 0; step < 4; ++step) {
    if (lo < o) {
      o = lo;
    } else if (hi < end) {
      break;
    } else if (end - o >= span) {
      o = hi - end + o + 1;
    } else {
      o = lo;
    }
    o = clamp_off(o);
    end = window_end(o);
  }
  offset = o;
  return {o, end, o, total - end};
}

int RuleWidth(int cols) {
  if (cols < 1) return 79;
  if (cols == 1) return 1;
  return cols - 1;
}

// min_rows counts both edges, so 2 lines with a minimum of 6 give 4 inner rows. An empty box still
// has one.
int BoxHeight(int line_count, int min_rows) { return std::max({line_count, 1, min_rows - 2}); }

std::vector<std::string> BoxLines(int width, int min_rows, const FrameBox& box) {
  const glyph::Set g = glyph::Now();
  const int n = BoxHeight(static_cast<int>(box.panel_lines.size()), min_rows);
  std::vector<std::string> out;
  out.reserve(n + 2);
  out.push_back(TopEdge(width, box, g));
  for (int i = 0; i < n; ++i) {
    // Rows past the last panel line are blank but bordered. The conditional yields a temporary
    // string that lives until the call returns, so the view into it stays valid.
    out.push_back(InnerLine(width, i < static_cast<int>(box.panel_lines.size()) ? box.panel_lines[i] : "", box, g));
  }
  out.push_back(BottomEdge(width, box, g));
  return out;
}

std::string BoxRows(int cols, int min_rows, const FrameBox& box) {
  std::string out = "\x1b[?7l";
  const std::vector<std::string> lines = BoxLines(RuleWidth(cols), min_rows, box);
  for (size_t i = 0; i < lines.size(); ++i) out += Cup(static_cast<int>(i) + 3, 1) + "\x1b[K" + lines[i];
  return out + "\x1b[?7h";
}

// Both arguments count from 0. The top edge is on row 3, and the border and a blank take columns 1
// and 2, so (0, 0) becomes row 4, column 3.
std::string BoxCaret(int line, int col) { return Cup(line + 4, col + 3) + "\x1b[?25h"; }

std::string Cup(int row, int col) { return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H"; }

Layout NewLayoutAt(int top, int rows, int cols, int header_rows, int footer_rows) {
  Layout l;
  l.screen_rows = rows;
  l.screen_cols = cols < 1 ? 80 : cols;
  l.header_count = std::max(header_rows, 0);
  l.body_top = top + l.header_count;
  const int f = std::clamp(footer_rows, 0, 5);
  if (rows < 1) {
    l.body_count = 0;
    l.footer_top = 0;
    l.footer_count = f;
    return l;
  }
  const int span = rows - l.body_top;
  // The footer gives way before the body, which keeps three rows first. With top 7, no header and
  // 10 rows, span is 3, so a footer of 3 shrinks to 1 and the body gets rows 7 to 9.
  const int footer = std::min(f, std::max(span - 2, 0));
  // Stays at 1 even when the body starts below the screen; Render drops such rows.
  l.body_count = std::max(span - footer + 1, 1);
  if (footer > 0) {
    l.footer_top = rows - footer + 1;
    l.footer_count = footer;
  }
  return l;
}

// Two top lines, n + 2 box rows and a blank row come first, so a box of one line puts the first
// header row at 7.
Layout NewBoxLayout(int n, int rows, int cols, int header_rows, int footer_rows) {
  return NewLayoutAt(n + 6, rows, cols, header_rows, footer_rows);
}

Layout LayoutOf(const Frame& frame, int rows, int cols) {
  return NewBoxLayout(BoxHeight(static_cast<int>(frame.panel.panel_lines.size()), frame.panel_min_rows), rows, cols,
                      static_cast<int>(frame.head_rows.size()), frame.foot_slots);
}

std::pair<int, int> Stretch(int first, int last, bool at_top, bool at_bottom, int body_rows, int total) {
  if (at_top && body_rows >= last + 1) first = 0;
  // Uses the first that the line above may have moved, so with both flags set, entry 3 of 8 lines
  // in 10 rows widens to 0..7.
  if (at_bottom && body_rows >= total - first) last = total - 1;
  return {first, last};
}

std::string Render(int rows, int cols, Viewport* viewport, const Frame& frame, Placement* placement) {
  const Layout l = LayoutOf(frame, rows, cols);
  // Returns before the viewport is used, so its offset survives a paint at unknown height.
  if (l.Unbounded()) {
    if (placement) *placement = {0, static_cast<int>(frame.body_lines.size()), 0, 0};
    return PaintUnbounded(l, frame);
  }
  Viewport scratch;
  Viewport& vp = viewport ? *viewport : scratch;
  const Placement p = vp.Place(static_cast<int>(frame.body_lines.size()), l.body_count, frame.cursor_first,
                               frame.cursor_last);
  if (placement) *placement = p;
  std::vector<std::string> screen(l.screen_rows);
  // Drops rows outside the screen, so on a short terminal the callers below need no bounds checks.
  auto set = [&](int row, std::string text) {
    if (row >= 1 && row <= l.screen_rows) screen[row - 1] = std::move(text);
  };
  set(1, frame.top_line);
  std::vector<std::string> top = {frame.sub_line};
  for (auto& b : BoxLines(RuleWidth(l.screen_cols), frame.panel_min_rows, frame.panel)) top.push_back(std::move(b));
  for (size_t i = 0; i < top.size(); ++i) set(static_cast<int>(i) + 2, top[i]);
  for (size_t i = 0; i < frame.head_rows.size(); ++i) {
    set(l.body_top - l.header_count + static_cast<int>(i), frame.head_rows[i]);
  }
  const std::vector<std::string> body = BodyRows(frame.body_lines, p, l.body_count);
  for (size_t i = 0; i < body.size(); ++i) set(l.body_top + static_cast<int>(i), body[i]);
  if (l.footer_count > 0) {
    // Too many lines keep the last ones, and too few get blank rows above them: 2 lines in 5 slots
    // start with 3 blanks.
    const int k = std::min(l.footer_count, static_cast<int>(frame.foot_lines.size()));
    std::vector<std::string> foot(l.footer_count - k);
    foot.insert(foot.end(), frame.foot_lines.end() - k, frame.foot_lines.end());
    for (size_t i = 0; i < foot.size(); ++i) set(l.footer_top + static_cast<int>(i), foot[i]);
  }
  std::string out = "\x1b[?25l\x1b[?7l";
  // Erasing each row before its text removes what an earlier paint left there, without a clear of
  // the whole screen.
  for (int r = 1; r <= l.screen_rows; ++r) out += Cup(r, 1) + "\x1b[K" + screen[r - 1];
  return out + "\x1b[?7h";
}

Placement Paint(const std::function<void(std::string_view)>& write, int rows, int cols, Viewport* viewport,
                const Frame& frame) {
  Placement p;
  const std::string out = Render(rows, cols, viewport, frame, &p);
  write(out);
  return p;
}

std::string StripSGR(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (CsiAt(text, i)) {
      i = SgrEnd(text, i);
      continue;
    }
    out += text[i++];
  }
  return out;
}

int VisibleWidth(std::string_view text) { return text_width::String(StripSGR(text)); }

// Text that fits comes back unchanged, with no reset added. Otherwise sequences are copied at no
// cost in cells until a character would pass max. A wide character is not split, so three of 2
// cells cut to 5 give 4 cells.
std::string ClipVisible(std::string_view text, int max) {
  if (VisibleWidth(text) <= max) return std::string(text);
  std::string out;
  int w = 0;
  for (size_t i = 0; i < text.size();) {
    if (CsiAt(text, i)) {
      const size_t end = SgrEnd(text, i);
      // An open sequence would take the reset below into itself.
      if (Unfinished(text, i, end)) break;
      out.append(text.substr(i, end - i));
      i = end;
      continue;
    }
    const base::utf8::Decoded d = base::utf8::DecodeRune(text.substr(i));
    const int cw = text_width::Rune(d.rune);
    if (w + cw > max) break;
    w += cw;
    out.append(text.substr(i, d.size));
    i += d.size;
  }
  return out + std::string(kReset);
}

std::string FitVisible(std::string_view text, int width) {
  std::string out = ClipVisible(text, width);
  // Measured again because a cut before a wide character can leave the text a cell short.
  const int w = VisibleWidth(out);
  if (w < width) {
    // A sequence still open at the end would swallow the padding (spaces are
    // CSI intermediates to a terminal too), so it goes; it draws nothing.
    const size_t open = UnfinishedSequence(out);
    if (open != std::string::npos) out.resize(open);
    out.append(width - w, ' ');
  }
  return out;
}

}  // namespace vantel::list_frame
