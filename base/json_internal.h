// Pieces shared by the codec's own files; not for use outside base/json*.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vantel::base::json::internal {

// Byte classes inside a string literal.
inline constexpr uint8_t kPlain = 0;  // printable ASCII other than '"' and '\'
inline constexpr uint8_t kStop = 1;   // '"', '\' or a control byte
inline constexpr uint8_t kHigh = 2;   // 0x80 and above: part of a multi-byte rune
inline constexpr std::array<uint8_t, 256> kStringClass = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[c] = c < 0x20 || c == '"' || c == '\\' ? kStop : c >= 0x80 ? kHigh : kPlain;
  }
  return t;
}();

// Word-at-a-time skipping inside string literals: 8 bytes per step while none
// of them is of interest.
namespace swar {
inline constexpr uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr uint64_t kHighs = 0x8080808080808080ULL;
inline uint64_t Load(const char* p) {
  uint64_t x;
  std::memcpy(&x, p, 8);
  return x;
}
inline uint64_t HasByte(uint64_t x, uint8_t b) {
  const uint64_t v = x ^ (kOnes * b);
  return (v - kOnes) & ~v & kHighs;
}
// Some byte below n (n <= 128).
inline uint64_t HasLess(uint64_t x, uint8_t n) { return (x - kOnes * n) & ~x & kHighs; }
}  // namespace swar

// The byte a non-zero mask of HasByte / HasLess / high bits points at: the
// lowest flagged byte is always a true match (a false one can only follow a
// true one), so no byte-by-byte walk is needed to find it.
inline std::size_t FirstFlagged(uint64_t mask) {
  static_assert(std::endian::native == std::endian::little);
  return static_cast<std::size_t>(std::countr_zero(mask)) >> 3;
}

// The first index from i on holding '"' or '\\'.
inline std::size_t FindQuoteOrEscape(std::string_view s, std::size_t i) {
  while (i + 8 <= s.size()) {
    const uint64_t x = swar::Load(s.data() + i);
    const uint64_t m = swar::HasByte(x, '"') | swar::HasByte(x, '\\');
    if (m != 0) return i + FirstFlagged(m);
    i += 8;
  }
  while (i < s.size() && s[i] != '"' && s[i] != '\\') ++i;
  return i;
}

// The first index from i on holding a byte of class kStop (validator) or,
// with stop_high, also of class kHigh.
inline std::size_t SkipStringBytes(std::string_view s, std::size_t i, bool stop_high) {
  const uint64_t high_mask = stop_high ? swar::kHighs : 0;
  while (i + 8 <= s.size()) {
    const uint64_t x = swar::Load(s.data() + i);
    const uint64_t m = swar::HasByte(x, '"') | swar::HasByte(x, '\\') | swar::HasLess(x, 0x20) | (x & high_mask);
    if (m != 0) return i + FirstFlagged(m);
    i += 8;
  }
  while (i < s.size()) {
    const uint8_t c = kStringClass[static_cast<unsigned char>(s[i])];
    if (c == kStop || (stop_high && c == kHigh)) break;
    ++i;
  }
  return i;
}

// The nesting limit of the classic reader: 10,000 open arrays and objects.
inline constexpr std::size_t kMaxDepth = 10000;

// The end of the one well-formed value at s[pos] (white space before it
// skipped), inside `depth` open arrays and objects; npos when it is not one.
std::size_t CheckedValueEnd(std::string_view s, std::size_t pos, std::size_t depth);

Error MakeSyntaxError(std::string msg, int64_t offset);
Error MakeTypeError(std::string value, std::string type, int64_t offset, std::string struct_name,
                    std::string field);

// Appends compact JSON of a VALID text; inside strings, with escape_html
// also escapes `<` `>` `&`, and with escape_separators U+2028 U+2029.
void AppendCompact(std::string& out, std::string_view valid, bool escape_html, bool escape_separators);

// Appends the writer's text of a finite float ("0.1", "1e-7", "1e+21").
void AppendFloat(std::string& out, double v, int bits);

// Whether s is one JSON number.
bool IsValidNumber(std::string_view s);

}  // namespace vantel::base::json::internal
