/*
 * Turns a Model into positioned terminal bytes for a framed question, a single line of text or a
 * supplied band. Paint asks Reserved whether the box fits and then goes to Render or Fallback; a
 * band takes over both routes. Reserved and Render derive their rows from the same BodyLines and
 * OptionRows, so the height that is measured equals the height that is drawn. Widths are measured
 * on text without colour codes, which are added only while a row is being assembled. Nothing is
 * kept between calls.
 */
#include "cli/internal/screen_text/prompt_panel/prompt_panel.h"

#include <algorithm>
#include <string_view>

#include "base/format.h"
#include "base/utf8.h"
#include "cli/internal/screen_text/text_width/text_width.h"

namespace vantel::prompt_panel {
namespace {

constexpr std::string_view kAmber = "\x1b[38;2;232;162;60m";
constexpr std::string_view kGold = "\x1b[38;2;255;215;70m";
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kReverse = "\x1b[7m";
constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kLine = "─";

int Width(std::string_view s) { return text_width::String(s); }

std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::string Spaces(int n) { return std::string(static_cast<std::size_t>(std::max(n, 0)), ' '); }

std::string Str(std::string_view s) { return std::string(s); }

// text cut to `limit` cells, ending in "…" when it had to be cut.
std::string Clip(std::string_view text, int limit) {
  // One cell is held back for the ellipsis, so a limit of 1 gives just "…". A double-width
  // character that would cross the boundary is dropped whole, which can leave the result one cell
  // short of the limit.
  if (limit <= 0) return {};
  if (Width(text) <= limit) return std::string(text);
  std::size_t i = 0;
  int w = 0;
  while (i < text.size()) {
    const base::utf8::Decoded d = base::utf8::DecodeRune(text.substr(i));
    const int cw = text_width::Rune(d.rune);
    if (w + cw > limit - 1) break;
    w += cw;
    i += d.size;
  }
  return std::string(text.substr(0, i)) + "…";
}

// The frame takes four cells: "│ " on the left, and at least one space plus "│" on the right.
int ContentWidth(const Model& m) { return m.Width - 4; }

// The body lines that fit whole; a wider line is left out, not cut.
std::vector<std::string> BodyLines(const Model& m) {
  std::vector<std::string> kept;
  for (const std::string& line : m.Body) {
    if (Width(line) <= ContentWidth(m)) kept.push_back(line);
  }
  return kept;
}

std::string Framed(const Model& m, const std::string& inner, int inner_width) {
  return Str(kAmber) + "│ " + Str(kReset) + inner + Spaces(std::max(1, m.Width - inner_width - 3)) + Str(kAmber) +
         "│" + Str(kReset);
}

// The limit is two cells below the content width because Cell adds a bracket or space on each
// side. At width 30 the text gets 24 cells and the finished cell 26.
std::string OptionText(const Model& m, const Option& o) { return Clip(o.Key + " " + o.Label, m.Width - 6); }

int CellWidth(const Model& m, std::size_t i) { return Width(OptionText(m, m.Options[i])) + 2; }

std::string Cell(const Model& m, std::size_t i) {
  // Brackets take the place of the plain cell's outer spaces, so moving the selection never
  // changes a cell's width or the wrapping.
  const std::string text = OptionText(m, m.Options[i]);
  if (static_cast<int>(i) == m.Selected) return Str(kReverse) + "[" + text + "]" + Str(kReset);
  return " " + Str(kDim) + text + Str(kReset) + " ";
}

// Answers packed greedily, in order; a row always keeps its first answer.
std::vector<std::vector<std::size_t>> OptionRows(const Model& m) {
  std::vector<std::vector<std::size_t>> rows;
  int width = 0;
  for (std::size_t i = 0; i < m.Options.size(); ++i) {
    const int w = CellWidth(m, i);
    // The extra 1 is the space OptionLine puts between cells. With 26 content cells, cells of 16
    // and 10 need 27, so the second starts a new row.
    if (!rows.empty() && !rows.back().empty() && width + 1 + w <= ContentWidth(m)) {
      rows.back().push_back(i);
      width += 1 + w;
      continue;
    }
    rows.push_back({i});
    width = w;
  }
  return rows;
}

std::string OptionLine(const Model& m, const std::vector<std::size_t>& row) {
  std::string cells;
  int width = 0;
  for (std::size_t k = 0; k < row.size(); ++k) {
    if (k > 0) {
      cells += " ";
      width += 1;
    }
    cells += Cell(m, row[k]);
    width += CellWidth(m, row[k]);
  }
  return Framed(m, cells, width);
}

std::string Lead(const Model& m) { return m.Spinner.empty() ? std::string() : m.Spinner + " "; }

std::string RightTail(const std::string& right) { return right.empty() ? "─╮" : " " + right + " ─╮"; }

// The 5 covers "╭─ ", the space after the title and at least one line cell of fill. At width 40
// with no spinner and "10s" on the right, the tail is 7 cells and the title gets 28.
int TitleRoom(const Model& m, const std::string& right) {
  return m.Width - Width(Lead(m)) - Width(RightTail(right)) - 5;
}

const std::string& RightForTop(const Model& m) {
  return TitleRoom(m, m.Right) < Width(m.Title) ? m.ShortRight : m.Right;
}

std::string TopBorder(const Model& m) {
  const std::string& right = RightForTop(m);
  const std::string title = Clip(m.Title, TitleRoom(m, right));
  const int s = Width(Lead(m));
  const int r = Width(RightTail(right));
  std::string out = Str(kAmber) + "╭─ ";
  if (!m.Spinner.empty()) out += Str(kGold) + m.Spinner + Str(kReset) + " ";
  out += Str(kBold) + title + Str(kReset) + Str(kAmber) + " ";
  // The fill brings the row to exactly the panel width. Lead and RightTail only measure here; the
  // same text is written piece by piece with colours, so both forms must keep equal widths.
  out += Repeat(kLine, std::max(0, m.Width - s - Width(title) - r - 4));
  if (!right.empty()) out += " " + Str(m.RightDim ? kDim : kGold) + right + Str(kReset) + Str(kAmber) + " ";
  out += "─╮" + Str(kReset);
  return out;
}

std::string BottomBorder(const Model& m) {
  for (const std::string* hint : {&m.Hint, &m.ShortHint}) {
    if (hint->empty()) continue;
    const std::string h = " " + *hint + " ";
    // The 3 counts "╰" and "─╯". Width 24 with the hint "y/n" leaves 24 - 5 - 3 = 16 line cells; a
    // hint that leaves none gives way to the shorter one, then to a plain border.
    const int c = m.Width - Width(h) - 3;
    if (c > 0) {
      return Str(kAmber) + "╰" + Repeat(kLine, c) + Str(kReset) + Str(kDim) + h + Str(kReset) + Str(kAmber) + "─╯" +
             Str(kReset);
    }
  }
  return Str(kAmber) + "╰" + Repeat(kLine, m.Width - 2) + "╯" + Str(kReset);
}

int BandRows(const Model& m) { return m.Bottom > 0 && m.Width > 0 ? 1 : 0; }

std::string RenderBand(const Model& m) {
  if (m.Bottom <= 0 || m.Width <= 0) return {};
  return base::Sprintf("\x1b[?25l\x1b[%d;1H\x1b[2K", m.Bottom) + m.band->Render(m.Width);
}

}  // namespace

int Reserved(const Model& m) {
  // Checked before the minimum width, since a band can be drawn on rows too narrow for the box.
  if (m.band) return BandRows(m);
  if (m.Width < 20) return 0;
  const int n = static_cast<int>(BodyLines(m).size() + OptionRows(m).size());
  // The n content rows need two borders and a blank spacer, hence n + 3; the condition asks for
  // one more so a row stays above. With n = 2, Bottom 5 yields 0 and Bottom 6 yields 5.
  return m.Bottom >= n + 4 ? n + 3 : 0;
}

int Rows(const Model& m) {
  const int k = Reserved(m);
  if (k > 0) return k;
  return m.Bottom > 0 && m.Width > 0 ? 1 : 0;
}

std::string Render(const Model& m) {
  if (m.band) return RenderBand(m);
  const int k = Reserved(m);
  if (k == 0) return {};
  // The empty first entry is the spacer: its row is erased but nothing is written on it. It is
  // part of the n + 3 from Reserved, so dropping it would leave the bottom border one row too
  // high.
  std::vector<std::string> rows{std::string(), TopBorder(m)};
  for (const std::string& line : BodyLines(m)) rows.push_back(Framed(m, line, Width(line)));
  for (const auto& row : OptionRows(m)) rows.push_back(OptionLine(m, row));
  rows.push_back(BottomBorder(m));
  std::string out = "\x1b[?25l";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Rows end exactly at Bottom: with Bottom 10 and k = 4 they land on 7 to 10.
    out += base::Sprintf("\x1b[%d;1H\x1b[2K%s", m.Bottom - k + 1 + static_cast<int>(i), rows[i]);
  }
  return out;
}

std::string Fallback(const Model& m) {
  if (m.band) return RenderBand(m);
  if (m.Bottom <= 0) return {};
  std::string text = m.Title;
  if (!m.Right.empty()) text += " · " + m.Right;
  if (!m.ShortHint.empty()) text += " · " + m.ShortHint;
  // A width of zero or less is treated as one cell, so longer text shrinks to "…" instead of
  // vanishing.
  return base::Sprintf("\x1b[%d;1H\x1b[2K%s%s%s", m.Bottom, kAmber, Clip(text, m.Width <= 0 ? 1 : m.Width), kReset);
}

std::string Paint(const Model& m) { return Reserved(m) > 0 ? Render(m) : Fallback(m); }

}  // namespace vantel::prompt_panel
