// Fuzzes the screen grid: arbitrary bytes parsed into a grid, a viewport of
// it rendered and its cursor placed, the bytes broken for a narrower
// terminal; and the same bytes fed to a screen model whose serialised form is
// parsed back at the model's size. Nothing may crash, every rendered row must
// span exactly the viewport's width, and the grid's cursor must lie inside it.
//
// Input: bytes 0 and 1 choose the grid's columns (% 200 + 1) and rows
// (% 60 + 1); bytes 2 to 5 the viewport's top and left (signed) and its
// height (% 70) and width (% 210); byte 6 the break width (signed) and
// whether the model's bytes join soft-wrapped rows; the rest is the data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cli/internal/terminal/screen_grid/grid.h"
#include "base/utf8.h"
#include "core/screen/screen.h"

namespace {

namespace sg = vantel::screen_grid;

void CheckGrid(const sg::Grid& g, int cols, int rows) {
  if (g.Cols != cols || g.Rows != rows) std::abort();
  if (g.Cells.size() != static_cast<std::size_t>(rows) || g.Wrapped.size() != static_cast<std::size_t>(rows)) {
    std::abort();
  }
  for (const auto& row : g.Cells) {
    if (row.size() != static_cast<std::size_t>(cols)) std::abort();
    for (const sg::Cell& c : row) {
      if (c.Pen >= g.Pens.Size()) std::abort();
      if (c.Rune != 0 && c.Rune < 32) std::abort();
    }
  }
  if (g.CursorRow < 0 || g.CursorRow >= rows || g.CursorCol < 0 || g.CursorCol >= cols) std::abort();
  if (g.Wrapped[static_cast<std::size_t>(rows - 1)]) std::abort();  // the last row never continues
}

// The display width of a rendered row once its SGR sequences are removed
// (a pen holds no final byte, so each sequence ends at the first 'm').
int RenderedWidth(std::string_view row) {
  std::string text;
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (row[i] == '\x1b') {
      i = row.find('m', i);
      if (i == std::string_view::npos) std::abort();
      continue;
    }
    text.push_back(row[i]);
  }
  int w = 0;
  vantel::base::utf8::ForEachRune(text, [&](char32_t r, std::size_t, std::size_t) { w += sg::CharWidth(r); });
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 7) return 0;
  const int cols = data[0] % 200 + 1, rows = data[1] % 60 + 1;
  const int top = static_cast<std::int8_t>(data[2]), left = static_cast<std::int8_t>(data[3]);
  const int height = data[4] % 70, width = data[5] % 210;
  const int viewHeight = height < 1 ? 1 : height, viewWidth = width < 1 ? 1 : width;
  const int breakWidth = static_cast<std::int8_t>(data[6]);
  std::string_view in(reinterpret_cast<const char*>(data) + 7, size - 7);

  sg::Grid g = sg::Parse(in, cols, rows);
  CheckGrid(g, cols, rows);
  auto out = sg::Render(top, left, height, width, g);
  if (out.size() != static_cast<std::size_t>(viewHeight)) std::abort();
  for (const auto& row : out) {
    if (!row.starts_with("\x1b[0m") || !row.ends_with("\x1b[0m")) std::abort();
    if (RenderedWidth(row) != viewWidth) std::abort();
  }
  sg::ViewCursor vc = sg::CursorInView(top, left, height, width, g);
  if (vc.Visible && (vc.Row < 0 || vc.Row >= viewHeight || vc.Col < 0 || vc.Col >= viewWidth)) std::abort();

  std::string broken = sg::BreakWraps(in, breakWidth);
  if (breakWidth <= 0 && broken != in) std::abort();
  if (broken.size() < in.size()) std::abort();

  auto model = vantel::screen::NewVTWithTranscript(cols, rows, nullptr);
  model->Feed(in);
  const std::string bytes = vantel::screen::serialize(*model, 0, (breakWidth & 1) != 0);
  auto [mcols, mrows] = model->Size();
  CheckGrid(sg::Parse(bytes, mcols, mrows), mcols, mrows);
  return 0;
}
