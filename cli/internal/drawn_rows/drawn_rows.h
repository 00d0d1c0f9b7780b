// The drawn-row log: the remote output the attach drew on the local terminal
// and the sizes it drew it at, within a 4 MiB budget. Rows replays it through
// fresh screen models and returns the rows that output drew, each with the
// width it was drawn at (0 when that cannot be trusted) and whether it
// continued on the next row; copy joining tells the terminal's breaks from the
// program's with them.
#pragma once

#include <vector>

#include "core/screen/screen.h"

namespace vantel::drawn_rows {

// One drawn row.
struct Row {
  std::vector<screen::Cell> Cells;
  int Width = 0;  // the terminal width it was drawn at; 0: not to be trusted
  bool Continues = false;
};

}  // namespace vantel::drawn_rows
