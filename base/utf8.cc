/*
 * Decodes, encodes, checks and repairs UTF-8 without shared state. DecodeRune is the core: the
 * walking functions advance by the size it returns, which is at least 1 on non-empty input, so
 * their loops end. An invalid byte comes back as kRuneError with size 1, while a genuine U+FFFD
 * has size 3, so callers must test both fields. Encoding goes through AppendRune.
 */
#include "base/utf8.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace vantel::base::utf8 {

// The lead byte gives the number of continuation bytes and the top bits, then each continuation
// byte adds six bits. E4 B8 96 starts with r = 4, becomes 0x138, then 0x4E16.
Decoded DecodeRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t need;
  char32_t r;
  char32_t min;
  unsigned char lo = 0x80, hi = 0xBF;  // accepted range of the second byte
  // C0 and C1 are left out because they could only encode values below 0x80, which fit in one
  // byte.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1; r = b0 & 0x1F; min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2; r = b0 & 0x0F; min = 0x800;
    // E0 A0 80 is U+0800; a smaller second byte would be an overlong form.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3; r = b0 & 0x07; min = 0x10000;
    if (b0 == 0xF0) lo = 0x90;
    // F4 8F BF BF is U+10FFFF, the highest rune.
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {kRuneError, 1};
  }
  // Size 1 even when several bytes are left, so a cut-off E4 B8 counts as two invalid bytes.
  if (s.size() < need + 1) return {kRuneError, 1};
  for (std::size_t i = 1; i <= need; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    const unsigned char l = i == 1 ? lo : 0x80;
    const unsigned char h = i == 1 ? hi : 0xBF;
    if (b < l || b > h) return {kRuneError, 1};
    r = (r << 6) | (b & 0x3F);
  }
  if (r < min) return {kRuneError, 1};
  return {r, need + 1};
}

// Steps back over continuation bytes, at most three since a rune has at most four bytes, then
// decodes forward.
Decoded DecodeLastRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  const std::size_t end = s.size();
  std::size_t start = end - 1;
  const std::size_t limit = end >= 4 ? end - 4 : 0;
  while (start > limit && !RuneStart(static_cast<unsigned char>(s[start]))) --start;
  Decoded d = DecodeRune(s.substr(start));
  // The rune must end exactly at the end of s. For "a" followed by 80, decoding at "a" covers one
  // byte of two, so the stray 80 is reported instead.
  if (start + d.size != end) return {kRuneError, 1};
  return d;
}

bool ValidRune(char32_t r) { return r <= kMaxRune && !(r >= 0xD800 && r <= 0xDFFF); }

std::size_t RuneLen(char32_t r) {
  if (!ValidRune(r)) return 3;
  if (r < 0x80) return 1;
  if (r < 0x800) return 2;
  if (r < 0x10000) return 3;
  return 4;
}

void AppendRune(std::string& out, char32_t r) {
  // Replaced first, so the branches below never encode a surrogate or an oversized value.
  if (!ValidRune(r)) r = kRuneError;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    // U+00E9 gives C3 here and A9 on the next line.
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

std::string EncodeRune(char32_t r) {
  std::string s;
  AppendRune(s, r);
  return s;
}

bool ValidString(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    Decoded d = DecodeRune(s.substr(i));
    if (d.rune == kRuneError && d.size == 1) return false;
    i += d.size;
  }
  return true;
}

std::size_t AsciiPrefix(std::string_view s) {
  // Little-endian order puts the earliest byte in the lowest bits, which the trailing-zero count
  // relies on.
  static_assert(std::endian::native == std::endian::little);
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t x;
    // memcpy allows a load from any alignment.
    std::memcpy(&x, s.data() + i, 8);
    if (const std::uint64_t high = x & kHighs; high != 0) {
      // The lowest set bit is bit 7 of the first non-ASCII byte: at byte 2 that is bit 23, and 23
      // >> 3 = 2.
      return i + (static_cast<std::size_t>(std::countr_zero(high)) >> 3);
    }
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

std::size_t RuneCount(std::string_view s) {
  std::size_t n = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t ascii = AsciiPrefix(s.substr(i));
    n += ascii;
    i += ascii;
    // Without this stop, the empty rest would be counted as one more rune.
    if (i == s.size()) break;
    i += DecodeRune(s.substr(i)).size;
    ++n;
  }
  return n;
}

std::string Sanitize(std::string_view s) {
  if (ValidString(s)) return std::string(s);
  std::string out;
  // Each replacement turns one byte into three, so the spare 8 bytes cover four of them.
  out.reserve(s.size() + 8);
  std::size_t i = 0;
  while (i < s.size()) {
    Decoded d = DecodeRune(s.substr(i));
    if (d.rune == kRuneError && d.size == 1) {
      AppendRune(out, kRuneError);
    } else {
      out.append(s.substr(i, d.size));
    }
    i += d.size;
  }
  return out;
}

std::string SanitizeRuns(std::string_view s) {
  if (ValidString(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  bool in_run = false;
  std::size_t i = 0;
  while (i < s.size()) {
    Decoded d = DecodeRune(s.substr(i));
    const bool bad = d.rune == kRuneError && d.size == 1;
    if (bad && !in_run) AppendRune(out, kRuneError);
    if (!bad) out.append(s.substr(i, d.size));
    // A valid rune ends the run: E2 82 C3 A9 80 gives one replacement, the intact C3 A9, then
    // another replacement.
    in_run = bad;
    i += d.size;
  }
  return out;
}

}  // namespace vantel::base::utf8
