#include "headless-term/width.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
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
// Built at first use in one sweep over the sorted ranges (well under a
// millisecond: the program's first screen does not wait for it).
struct WidthTable {
  using Block = std::array<std::uint8_t, kBlockSize>;
  std::array<std::uint16_t, (kMaxRune + 1) / kBlockSize> index{};
  std::vector<Block> blocks;

  WidthTable() {
    std::array<int, 3> uniform = {-1, -1, -1};  // the block of all 0, 1 or 2
    std::size_t zi = 0, wi = 0;
    const std::size_t nz = std::size(kZeroWidthRanges), nw = std::size(kWideRanges);
    Block block;
    for (std::size_t b = 0; b < index.size(); ++b) {
      const char32_t lo = static_cast<char32_t>(b * kBlockSize), hi = lo + static_cast<char32_t>(kBlockSize - 1);
      while (zi < nz && kZeroWidthRanges[zi].hi < lo) ++zi;
      while (wi < nw && kWideRanges[wi].hi < lo) ++wi;
      block.fill(1);
      // Wide first: a zero-width range wins where both hold, as in
      // RuneWidthByRanges.
      auto paint = [&](const RuneRange& r, std::uint8_t w) {
        const char32_t from = std::max(r.lo, lo), to = std::min(r.hi, hi);
        for (char32_t c = from; c <= to; ++c) block[c - lo] = w;
      };
      for (std::size_t k = wi; k < nw && kWideRanges[k].lo <= hi; ++k) paint(kWideRanges[k], 2);
      for (std::size_t k = zi; k < nz && kZeroWidthRanges[k].lo <= hi; ++k) paint(kZeroWidthRanges[k], 0);
      index[b] = Intern(block, uniform);
    }
  }

  std::uint16_t Intern(const Block& block, std::array<int, 3>& uniform) {
    const bool same = std::all_of(block.begin(), block.end(), [&](std::uint8_t w) { return w == block[0]; });
    if (same && uniform[block[0]] >= 0) return static_cast<std::uint16_t>(uniform[block[0]]);
    if (!same) {
      for (std::size_t k = 0; k < blocks.size(); ++k) {
        if (blocks[k] == block) return static_cast<std::uint16_t>(k);
      }
    }
    blocks.push_back(block);
    if (same) uniform[block[0]] = static_cast<int>(blocks.size() - 1);
    return static_cast<std::uint16_t>(blocks.size() - 1);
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
