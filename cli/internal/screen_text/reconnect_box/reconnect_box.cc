/*
 * Lays out a box for the bottom of the screen and turns it into terminal bytes. Render gets its
 * rows from Lines, which asks Reserved whether the box fits and then stacks a blank spacer, the
 * top border, the option rows and the bottom border. OptionRows does the packing for both Reserved
 * and Lines, so the reserved height and the drawn rows agree. Option labels and the title are
 * clipped before colour is added, because Clip cuts by decoded character and does not skip escape
 * bytes.
 */
#include "cli/internal/screen_text/reconnect_box/reconnect_box.h"

#include <string>
#include <utility>

#include "base/utf8.h"
#include "cli/internal/screen_text/text_width/text_width.h"

namespace vantel::reconnect_box {
namespace {

constexpr std::string_view kGrey = "\x1b[38;2;116;120;128m";
constexpr std::string_view kYellow = "\x1b[38;2;255;215;70m";
constexpr std::string_view kReverse = "\x1b[7m";
constexpr std::string_view kDim = "\x1b[2m";
// Clears all attributes at once, so a border that continues after it has to emit kGrey again.
constexpr std::string_view kReset = "\x1b[0m";

constexpr std::string_view kLongHint = "←/→ select · ⏎ or letter runs · typing starts draft";
constexpr std::string_view kDraftHint = "←/→ select · ⏎ or ⌥letter runs · typing edits draft";
constexpr std::string_view kShortHint = "←/→ · ⏎";

// Takes a string as the unit because a glyph such as ─ is several bytes in UTF-8; n <= 0 gives an
// empty string.
std::string Repeat(std::string_view unit, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += unit;
  return out;
}

std::string StatusText(const Model& m) {
  if (m.Detail.empty()) return m.Status;
  return m.Status + " — " + m.Detail;
}

std::string OptionText(const Option& o) {
  std::string out;
  base::utf8::AppendRune(out, o.Key);
  out += ' ';
  out += o.Label;
  return out;
}

// The same visible text twice: plain is measured, painted is drawn.
struct Cell {
  std::string plain;
  std::string painted;
};

Cell CellFor(const Model& m, size_t i) {
  // Width - 5 leaves two cells for the brackets or blanks, so a cell stays within the Width - 3
  // cells of a row.
  const std::string t = Clip(OptionText(m.Options[i]), m.Width - 5);
  // Brackets take the same two cells as the blanks, so moving the selection does not repack the
  // rows.
  if (static_cast<int>(i) == m.Selected) {
    return {"[" + t + "]", std::string(kReverse) + "[" + t + "]" + std::string(kReset)};
  }
  return {" " + t + " ", " " + std::string(kDim) + t + std::string(kReset) + " "};
}

// The options packed greedily into rows of at most Width - 3 cells.
std::vector<std::vector<Cell>> OptionRows(const Model& m) {
  std::vector<std::vector<Cell>> rows;
  std::vector<Cell> row;
  int w = 0;
  for (size_t i = 0; i < m.Options.size(); ++i) {
    Cell c = CellFor(m, i);
    const int cw = text_width::String(c.plain);
    // At Width 30 the limit is 27: cells of 13 and 10 take 24 with their gap, and an 8-cell one
    // would reach 33, so it starts a new row. An empty row accepts any cell, so no empty row is
    // pushed.
    if (!row.empty() && w + 1 + cw > m.Width - 3) {
      rows.push_back(std::move(row));
      row.clear();
      w = 0;
    }
    w += cw + (row.empty() ? 0 : 1);
    row.push_back(std::move(c));
  }
  if (!row.empty()) rows.push_back(std::move(row));
  return rows;
}

std::string OptionLine(const Model& m, const std::vector<Cell>& row) {
  std::string plain;
  std::string painted;
  for (size_t i = 0; i < row.size(); ++i) {
    if (i > 0) {
      plain += ' ';
      painted += ' ';
    }
    plain += row[i].plain;
    painted += row[i].painted;
  }
  std::string out = std::string(kGrey) + "│ " + std::string(kReset) + painted;
  const int pad = m.Width - 3 - text_width::String(plain);
  if (pad > 0) out += std::string(static_cast<size_t>(pad), ' ');
  out += std::string(kGrey) + "│" + std::string(kReset);
  return out;
}

std::string TopBorder(const Model& m) {
  const std::string title = StatusText(m);
  std::string out = std::string(kGrey) + "╭─";
  if (title.empty()) return out + Repeat("─", m.Width - 3) + "╮" + std::string(kReset);
  std::string lead = " ";
  if (!m.Spinner.empty()) {
    lead += std::string(kYellow) + m.Spinner + std::string(kReset) + std::string(kGrey) + " ";
  }
  // The 5 covers the left corner and its rule, the blank after the title, at least one more rule
  // and the right corner. At Width 30 a 3-cell lead leaves 22 cells for the title.
  const std::string segment = lead + std::string(kReset) + Clip(title, m.Width - Width(lead) - 5) +
                              std::string(kGrey) + " ";
  return out + segment + Repeat("─", m.Width - Width(segment) - 3) + "╮" + std::string(kReset);
}

std::string BottomBorder(const Model& m) {
  std::string hint;
  std::string short_hint;
  // A custom Hint brings its own fallback: if ShortHint is empty, the plain border follows, not
  // kShortHint.
  if (!m.Hint.empty()) {
    hint = m.Hint;
    short_hint = m.ShortHint;
  } else {
    hint = m.Drafting ? kDraftHint : kLongHint;
    short_hint = kShortHint;
  }
  for (const std::string* h : {&hint, &short_hint}) {
    if (h->empty()) continue;
    // The corners and the last rule take 3 cells, the blanks around the hint 2. At Width 40 the
    // 51-cell long hint gives -16 and is skipped; the 7-cell short one leaves 28 rules.
    const int fill = m.Width - (Width(*h) + 2) - 3;
    if (fill <= 0) continue;
    return std::string(kGrey) + "╰" + Repeat("─", fill) + std::string(kReset) + std::string(kDim) + " " + *h +
           " " + std::string(kReset) + std::string(kGrey) + "─╯" + std::string(kReset);
  }
  return std::string(kGrey) + "╰" + Repeat("─", m.Width - 2) + "╯" + std::string(kReset);
}

}  // namespace

std::string_view SpinnerFrame(std::int64_t n) {
  // The % operator keeps the sign of n, so adding 10 maps -1 to frame 9 instead of a negative
  // index.
  const std::int64_t i = ((n % 10) + 10) % 10;
  return kSpinnerFrames[i];
}

std::string StripSGR(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
      const size_t m = s.find('m', i + 2);
      if (m == std::string_view::npos) break;
      i = m + 1;
      continue;
    }
    out += s[i++];
  }
  return out;
}

int Width(std::string_view s) {
  if (s.find('\x1b') == std::string_view::npos) return text_width::String(s);
  return text_width::String(StripSGR(s));
}

std::string Clip(std::string_view s, int width) {
  if (width <= 0) return "";
  if (Width(s) <= width) return std::string(s);
  std::string out;
  int w = 0;
  for (size_t i = 0; i < s.size();) {
    const base::utf8::Decoded d = base::utf8::DecodeRune(s.substr(i));
    const int rw = text_width::Rune(d.rune);
    // One cell is held back for the ellipsis. A double-width character that does not fit can leave
    // the result a cell short of width.
    if (w + rw > width - 1) break;
    out.append(s.substr(i, d.size));
    w += rw;
    i += d.size;
  }
  return out + "…";
}

int Reserved(const Model& m) {
  if (m.Width < 20) return 0;
  const int n = static_cast<int>(OptionRows(m).size());
  // The 3 are the spacer and the two borders, which must match what Lines pushes; the fourth keeps
  // a row free above the box.
  return m.Height >= n + 4 ? n + 3 : 0;
}

std::vector<std::string> Lines(const Model& m) {
  if (Reserved(m) == 0) return {};
  std::vector<std::string> rows;
  rows.emplace_back();
  rows.push_back(TopBorder(m));
  for (const auto& row : OptionRows(m)) rows.push_back(OptionLine(m, row));
  rows.push_back(BottomBorder(m));
  return rows;
}

std::string Render(const Model& m) {
  const std::vector<std::string> rows = Lines(m);
  if (rows.empty()) return "";
  // Terminal rows count from 1: Height 24 with 4 rows starts at row 21 and ends on 24.
  const int first = m.Height - static_cast<int>(rows.size()) + 1;
  std::string out = "\x1b[?25l";
  for (size_t i = 0; i < rows.size(); ++i) {
    out += "\x1b[" + std::to_string(first + static_cast<int>(i)) + ";1H\x1b[2K";
    out += rows[i];
  }
  return out;
}

}  // namespace vantel::reconnect_box
