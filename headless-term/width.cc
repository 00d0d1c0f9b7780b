#include "headless-term/width.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <map>
#include <vector>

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

constexpr char32_t kMaxRune = 0x10FFFF;
constexpr int kBlockBits = 8;
constexpr std::size_t kBlockSize = std::size_t{1} << kBlockBits;

// The widths of every code point in two levels: the block of 256 code points
// a rune falls in names one of the distinct blocks (most of the code space
// shares a handful: all 1, all 2 for the CJK planes, all 0 for the tags), so
// the lookup is two loads from some 30 KB instead of two binary searches.
struct WidthTable {
  std::array<std::uint16_t, (kMaxRune + 1) / kBlockSize> index{};
  std::vector<std::array<std::uint8_t, kBlockSize>> blocks;

  WidthTable() {
    std::map<std::array<std::uint8_t, kBlockSize>, std::uint16_t> seen;
    for (std::size_t b = 0; b < index.size(); ++b) {
      std::array<std::uint8_t, kBlockSize> block;
      for (std::size_t k = 0; k < kBlockSize; ++k) {
        block[k] = static_cast<std::uint8_t>(RuneWidthByRanges(static_cast<char32_t>(b * kBlockSize + k)));
      }
      auto [it, fresh] = seen.emplace(block, static_cast<std::uint16_t>(blocks.size()));
      if (fresh) blocks.push_back(block);
      index[b] = it->second;
    }
  }
};

const WidthTable& Table() {
  static const WidthTable table;
  return table;
}

}  // namespace

int RuneWidthByRanges(char32_t r) {
  if (r >= 0x20 && r <= 0x7E) return 1;
  if (InTable(kZeroWidthRanges, r)) return 0;
  if (InTable(kWideRanges, r)) return 2;
  return 1;
}

int RuneWidth(char32_t r) {
  if (r >= 0x20 && r <= 0x7E) return 1;
  if (r > kMaxRune) return 1;
  const WidthTable& t = Table();
  return t.blocks[t.index[r >> kBlockBits]][r & (kBlockSize - 1)];
}

int WidthTableBlockCount() { return static_cast<int>(Table().blocks.size()); }

int ZeroWidthRangeCount() { return static_cast<int>(std::size(kZeroWidthRanges)); }
int WideRangeCount() { return static_cast<int>(std::size(kWideRanges)); }

}  // namespace vantel::term
