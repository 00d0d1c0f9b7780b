// Render and CursorInView: a viewport of a grid as terminal rows.
#include <algorithm>
#include <cstdint>
#include <string>

#include "base/utf8.h"
#include "cli/internal/terminal/screen_grid/grid.h"
#include "cli/internal/screen_text/text_width/text_width.h"

namespace vantel::screen_grid {
namespace {

constexpr std::string_view kReset = "\x1b[0m";

struct Viewport {
  int Top, Left, Height, Width;
};

// Raises the size to 1 and moves the origin back inside the grid where the
// viewport fits; a viewport larger than the grid starts at 0.
Viewport Clamp(int top, int left, int height, int width, const Grid& g) {
  Viewport v{top, left, std::max(height, 1), std::max(width, 1)};
  v.Top = v.Top < 0 ? 0 : std::min(v.Top, std::max(g.Rows - v.Height, 0));
  v.Left = v.Left < 0 ? 0 : std::min(v.Left, std::max(g.Cols - v.Width, 0));
  return v;
}

// The display width of a cell's rune: 1 for an empty cell, and at least 1
// for anything drawn, so that every cell written advances the row.
int CellWidth(char32_t r) {
  if (r < 0x300) return 1;  // the common case, without the full rule
  int w = text_width::Rune(r);
  return w <= 0 ? 1 : w;
}

void RenderRow(int row, int left, int width, const Grid& g, std::string& out) {
  static const Cell kEmpty;
  const Cell* cells = nullptr;
  std::size_t limit = 0;
  if (row < g.Rows && static_cast<std::size_t>(row) < g.Cells.size()) {
    const auto& r = g.Cells[static_cast<std::size_t>(row)];
    cells = r.data();
    limit = std::min<std::size_t>(r.size(), static_cast<std::size_t>(std::max(g.Cols, 0)));
  }

  out.append(kReset);
  // The pen in force on the terminal, by index and by text: two indices
  // with the same text are the same pen.
  std::uint32_t pen = 0;
  std::string_view penText;
  int written = 0, src = 0;
  // Cells with marks take the general path below; the run copy is for
  // grids without any.
  const bool marks = !g.Marks.empty();
  while (src < width && written < width) {
    auto at = static_cast<std::size_t>(left) + static_cast<std::size_t>(src);
    const Cell& c = at < limit ? cells[at] : kEmpty;
    if (c.Pen == pen && !c.Spacer && c.Rune < 0x80 && at < limit && !marks) {
      // A run of one-column cells in the pen in force: copied in one go.
      const auto room = static_cast<std::size_t>(width - std::max(src, written));
      std::size_t n = 1;
      while (n < room && at + n < limit) {
        const Cell& d = cells[at + n];
        if (d.Pen != pen || d.Spacer || d.Rune >= 0x80) break;
        ++n;
      }
      const std::size_t pos = out.size();
      out.resize(pos + n);
      char* p = out.data() + pos;
      for (std::size_t k = 0; k < n; ++k) {
        const char32_t r = cells[at + k].Rune;
        p[k] = r == 0 ? ' ' : static_cast<char>(r);
      }
      written += static_cast<int>(n);
      src += static_cast<int>(n);
      continue;
    }
    if (c.Spacer) {
      // The viewport's left edge cuts a double-width character in half.
      if (src == 0) {
        if (!penText.empty()) {
          out.append(kReset);
          pen = 0;
          penText = {};
        }
        out.push_back(' ');
        ++written;
      }
      ++src;
      continue;
    }
    const int w = CellWidth(c.Rune);
    if (written + w > width) {
      // A double-width character at the right edge does not fit.
      out.push_back(' ');
      ++written;
      break;
    }
    if (c.Pen != pen) {
      std::string_view text = g.PenText(c);
      if (text != penText) {
        out.append(kReset);
        if (!text.empty()) {
          out.append("\x1b[");
          out.append(text);
          out.push_back('m');
        }
        penText = text;
      }
      pen = c.Pen;
    }
    if (c.Rune == 0) {
      out.push_back(' ');
    } else if (c.Rune < 0x80) {
      out.push_back(static_cast<char>(c.Rune));
    } else {
      base::utf8::AppendRune(out, c.Rune);
    }
    if (marks && at < limit) {
      for (char32_t m : g.MarksAt(row, static_cast<int>(at))) base::utf8::AppendRune(out, m);
    }
    written += w;
    src += w;
  }
  if (written < width) {
    if (!penText.empty()) out.append(kReset);
    out.append(static_cast<std::size_t>(width - written), ' ');
  }
  out.append(kReset);
}

}  // namespace

std::vector<std::string> Render(int top, int left, int height, int width, const Grid& grid) {
  Viewport v = Clamp(top, left, height, width, grid);
  std::vector<std::string> rows(static_cast<std::size_t>(v.Height));
  for (int i = 0; i < v.Height; ++i) {
    std::string& out = rows[static_cast<std::size_t>(i)];
    // Room for the text and a pen change every few cells; more grows it.
    out.reserve(static_cast<std::size_t>(v.Width) * 4 + 64);
    RenderRow(v.Top + i, v.Left, v.Width, grid, out);
  }
  return rows;
}

void RenderRowTo(int row, int left, int width, const Grid& grid, std::string& out) {
  const Viewport v = Clamp(row, left, 1, width, grid);
  RenderRow(v.Top, v.Left, v.Width, grid, out);
}

ViewCursor CursorInView(int top, int left, int height, int width, const Grid& grid) {
  Viewport v = Clamp(top, left, height, width, grid);
  ViewCursor c{grid.CursorRow - v.Top, grid.CursorCol - v.Left, false};
  c.Visible = grid.CursorOn && c.Row >= 0 && c.Row < v.Height && c.Col >= 0 && c.Col < v.Width;
  return c;
}

}  // namespace vantel::screen_grid
