#include "cli/internal/terminal/screen_grid/seq.h"

#include "cli/internal/terminal/screen_grid/grid.h"
#include "cli/internal/screen_text/text_width/text_width.h"
#include "headless-term/width.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace vantel::screen_grid {

int CharWidth(char32_t r) {
  // Below U+0300 only the controls (handled apart) and the soft hyphen take
  // no room, and the big CJK and Hangul blocks hold no marks at all: those
  // skip the emulator's tables.
  const bool plain = (r < 0x300 && r != 0xAD) || (r >= 0x3400 && r <= 0x4DBF) || (r >= 0x4E00 && r <= 0x9FFF) ||
                     (r >= 0xAC00 && r <= 0xD7A3);
  if (!plain && r >= 0xA0 && term::RuneWidth(r) == 0) return 0;
  return text_width::Rune(r);
}

Extent EscapeExtent(std::string_view data, std::size_t p) {
  const std::size_t n = data.size();
  if (p + 1 >= n) return {n, false};
  auto ch = static_cast<unsigned char>(data[p + 1]);
  switch (ch) {
    case ']':
    case 'P':
    case 'X':
    case '^':
    case '_':
      for (std::size_t i = p + 2; i < n; ++i) {
        if (data[i] == '\x07') return {i + 1, true};
        // The escape byte starts the next sequence, normally the terminator.
        if (data[i] == kEsc) return {i, true};
      }
      return {n, false};
    default:
      break;
  }
  if (ch >= 0x30 && ch <= 0x7E) return {p + 2, true};
  if (ch < 0x20 || ch > 0x7E) return {p + 1, true};
  std::size_t i = p + 2;
  while (i < n && static_cast<unsigned char>(data[i]) >= 0x20 && static_cast<unsigned char>(data[i]) <= 0x2F) ++i;
  if (i == n) return {n, false};
  auto last = static_cast<unsigned char>(data[i]);
  if (last >= 0x30 && last <= 0x7E) return {i + 1, true};
  return {i, true};
}

Control ScanControl(std::string_view data, std::size_t p) {
  for (std::size_t i = p + 2; i < data.size(); ++i) {
    auto b = static_cast<unsigned char>(data[i]);
    if (b >= 0x40 && b <= 0x7E) return {Control::kFinal, i};
    if (b == 0x1B) return {Control::kEscape, i};
  }
  return {Control::kEnd, data.size()};
}

namespace {

// A decimal integer with an optional sign; 1 when the text is not one or the
// value is below 1. Long digit strings saturate rather than fail: they are
// still numbers past every limit.
std::int64_t PositionValue(std::string_view s) {
  std::size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    neg = s[i] == '-';
    ++i;
  }
  if (i == s.size()) return 1;
  constexpr std::int64_t kCap = std::numeric_limits<int>::max();
  std::int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return 1;
    v = std::min(v * 10 + (s[i] - '0'), kCap);
  }
  if (neg || v < 1) return 1;
  return v;
}

}  // namespace

Position CursorPosition(std::string_view params, int rowLimit, int colLimit) {
  std::string_view first = params, second;
  bool hasSecond = false;
  if (auto semi = params.find(';'); semi != std::string_view::npos) {
    first = params.substr(0, semi);
    second = params.substr(semi + 1);
    hasSecond = true;
  }
  std::int64_t row = PositionValue(first);
  std::int64_t col = hasSecond ? PositionValue(second) : 1;
  return {static_cast<int>(std::min<std::int64_t>(row - 1, std::int64_t{rowLimit} - 1)),
          static_cast<int>(std::min<std::int64_t>(col - 1, std::int64_t{colLimit} - 1))};
}

}  // namespace vantel::screen_grid
