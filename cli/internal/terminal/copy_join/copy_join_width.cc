// The width table of copy joining. It is narrower than the client's display
// width on purpose (no zero widths, no transport emoji): it only has to tell
// whether a word would have fitted on the row before.
#include "cli/internal/terminal/copy_join/copy_join.h"

namespace vantel::copy_join {
namespace {

struct Range {
  char32_t lo, hi;
};

constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF}, {0x3400, 0x4DBF},
    {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xAC00, 0xD7A3}, {0xF900, 0xFAFF},
    {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F},
    {0x1F900, 0x1F9FF}, {0x20000, 0x3FFFD},
};

}  // namespace

int CellWidth(char32_t r) {
  for (const Range& w : kWide) {
    if (r >= w.lo && r <= w.hi) return 2;
  }
  return 1;
}

}  // namespace vantel::copy_join
