// Fuzzes the emulator's write path and resize: arbitrary output in arbitrary
// chunks, with resizes in between, must never crash, and the cursor and the
// scrolling region must stay inside the screen.
//
// Input: byte 0 and 1 choose the first size, byte 2 the options; the rest is
// a stream in which 0xFE n splits the output into separate writes and
// 0xFF r c resizes to (r % 60 + 1) x (c % 200 + 1).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string_view>

#include "headless-term/terminal.h"

namespace {

using vantel::term::Terminal;

void Check(const Terminal& t) {
  int rows = t.Rows(), cols = t.Cols();
  auto [r, c] = t.CursorPos();
  if (r < 0 || r >= rows || c < 0 || c > cols) std::abort();
  auto [top, bottom] = t.ScrollRegion();
  if (top < 0 || top >= bottom || bottom > rows) std::abort();
  if (t.Cell(rows - 1, cols - 1) == nullptr || t.Cell(rows, 0) != nullptr) std::abort();
  // A cell that says it has zero-width marks has them, and never too many.
  for (int row = 0; row < rows; ++row) {
    std::span<const vantel::term::Cell> cells = t.RowCells(row);
    for (std::size_t col = 0; col < cells.size(); ++col) {
      if (!cells[col].hasMarks) continue;
      std::size_t n = t.CellMarks(row, static_cast<int>(col)).size();
      if (n == 0 || n > vantel::term::kMaxMarksPerCell) std::abort();
    }
  }
  (void)t.String();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  int rows = data[0] % 60 + 1, cols = data[1] % 200 + 1;
  std::uint8_t opts = data[2];
  auto scrollback = std::make_shared<vantel::term::MemoryScrollback>(opts & 1 ? 50 : 0);
  vantel::term::Middleware m;
  if (opts & 2) {
    // Observing hooks, as the screen model installs them.
    m.DeleteLines = [](int n, const vantel::term::Continuation<int>& next) { next(n); };
    m.ResetState = [](const vantel::term::Continuation<>& next) { next(); };
    m.Input = [](char32_t r, const vantel::term::Continuation<char32_t>& next) { next(r); };
  }
  auto t = Terminal::New({vantel::term::WithSize(rows, cols), vantel::term::WithScrollback(scrollback),
                          vantel::term::WithReflow((opts & 4) != 0), vantel::term::WithMiddleware(m)});
  std::string_view in(reinterpret_cast<const char*>(data) + 3, size - 3);
  std::size_t start = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    auto b = static_cast<std::uint8_t>(in[i]);
    if (b == 0xFE && i + 1 < in.size()) {
      (void)t->Write(in.substr(start, i - start));
      Check(*t);
      start = i + 2;
      ++i;
    } else if (b == 0xFF && i + 2 < in.size()) {
      (void)t->Write(in.substr(start, i - start));
      t->Resize(static_cast<std::uint8_t>(in[i + 1]) % 60 + 1, static_cast<std::uint8_t>(in[i + 2]) % 200 + 1);
      Check(*t);
      start = i + 3;
      i += 2;
    }
  }
  if (start < in.size()) (void)t->Write(in.substr(start));
  Check(*t);
  return 0;
}
