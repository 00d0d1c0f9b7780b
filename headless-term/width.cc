#include "headless-term/width.h"

#include <algorithm>
#include <iterator>

namespace vantel::term {

namespace {

struct RuneRange {
  char32_t lo, hi;
};

#include "headless-term/width_tables.inc"

template <std::size_t N>
bool InTable(const RuneRange (&table)[N], char32_t r) {
  if (r < table[0].lo || r > table[N - 1].hi) return false;
  const RuneRange* it =
      std::upper_bound(std::begin(table), std::end(table), r, [](char32_t v, const RuneRange& e) { return v < e.lo; });
  if (it == std::begin(table)) return false;
  --it;
  return r <= it->hi;
}

}  // namespace

int RuneWidth(char32_t r) {
  if (r >= 0x20 && r <= 0x7E) return 1;
  if (InTable(kZeroWidthRanges, r)) return 0;
  if (InTable(kWideRanges, r)) return 2;
  return 1;
}

int ZeroWidthRangeCount() { return static_cast<int>(std::size(kZeroWidthRanges)); }
int WideRangeCount() { return static_cast<int>(std::size(kWideRanges)); }

}  // namespace vantel::term
