// A screen as golden files hold it: bytes fed to a fresh emulator of a size,
// every row as "NN|text" with its trailing blanks dropped, and, when asked,
// the runs of cells of one look that are not plain. Header only: shared by
// the golden screens of the program's full-screen views.
#pragma once

#include <cstdio>
#include <string>

#include "headless-term/terminal.h"

namespace vantel::term::testutil {

inline std::string ColourName(const Color& c) {
  char buf[16];
  switch (c.kind()) {
    case Color::kRGB: std::snprintf(buf, sizeof buf, "%d,%d,%d", c.R(), c.G(), c.B()); return buf;
    case Color::kIndexed: return "i" + std::to_string(c.Index());
    default: return "";
  }
}

// The screen as text: every row as "NN|text" (trailing blanks dropped), then
// with colours, for every row, its runs of cells of one look that are not
// plain: "NN c0-c1 fg flags" (0-based columns) with fg as R,G,B and the
// dim and underline flags.
inline std::string ScreenText(const std::string& bytes, int rows, int cols, bool colours) {
  auto t = Terminal::New({WithSize(rows, cols)});
  (void)t->Write(bytes);
  std::string out;
  char num[16];
  for (int r = 0; r < t->Rows(); ++r) {
    std::snprintf(num, sizeof num, "%02d|", r + 1);
    out += num;
    out += t->LineContent(r);
    out += '\n';
  }
  if (!colours) return out;
  out += "-- colours\n";
  for (int r = 0; r < t->Rows(); ++r) {
    std::string look_prev;
    int start = -1;
    auto flush = [&](int end) {
      if (start >= 0 && !look_prev.empty()) {
        std::snprintf(num, sizeof num, "%02d", r + 1);
        out += std::string(num) + " " + std::to_string(start) + "-" + std::to_string(end - 1) + " " + look_prev + "\n";
      }
    };
    for (int c = 0; c < t->Cols(); ++c) {
      const Cell* cell = t->Cell(r, c);
      if (cell == nullptr || (cell->Flags & CellFlagWideSpacer)) continue;
      std::string look = ColourName(cell->Fg);
      if (cell->Flags & CellFlagDim) look += look.empty() ? "dim" : " dim";
      if (cell->Flags & kUnderlineMask) look += look.empty() ? "ul" : " ul";
      if (look != look_prev) {
        flush(c);
        look_prev = look;
        start = c;
      }
    }
    flush(t->Cols());
  }
  return out;
}

}  // namespace vantel::term::testutil
