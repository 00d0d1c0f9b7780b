#include "base/strings_scan.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantel::base::strings {
namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;

// 0x80 in every byte of x that is zero, 0 in every other: exact per byte,
// since no carry crosses from one byte into the next.
std::uint64_t ZeroBytes(std::uint64_t x) { return ~(((x & kLow7) + kLow7) | x | kLow7); }

std::uint64_t Load(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

bool PairAt(std::string_view s, std::size_t i, char lead, std::string_view next) {
  return s[i] == lead && (i + 1 == s.size() || next.find(s[i + 1]) != std::string_view::npos);
}

}  // namespace

std::size_t IndexPair(std::string_view s, std::size_t from, char lead, std::string_view next) {
  const std::size_t n = s.size();
  std::size_t i = from;
#if defined(__SSE2__)
  // Sixteen leads at a time against the sixteen bytes after them.
  if (next.size() <= 4 && i < n) {
    const __m128i leads = _mm_set1_epi8(lead);
    __m128i want[4];
    for (std::size_t k = 0; k < next.size(); ++k) want[k] = _mm_set1_epi8(next[k]);
    for (; n - i >= 17; i += 16) {
      const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
      const int at_lead = _mm_movemask_epi8(_mm_cmpeq_epi8(here, leads));
      if (at_lead == 0) continue;
      const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i + 1));
      __m128i at_next = _mm_setzero_si128();
      for (std::size_t k = 0; k < next.size(); ++k) at_next = _mm_or_si128(at_next, _mm_cmpeq_epi8(after, want[k]));
      const int pairs = at_lead & _mm_movemask_epi8(at_next);
      if (pairs != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(pairs)));
    }
  }
#endif
  if (next.size() <= 4 && i < n) {
    std::uint64_t want[4];
    for (std::size_t k = 0; k < next.size(); ++k) want[k] = kOnes * static_cast<unsigned char>(next[k]);
    const std::uint64_t leads = kOnes * static_cast<unsigned char>(lead);
    // Eight leads at a time against the eight bytes after them; the bytes
    // are compared whatever their order in the word, and a word that holds a
    // pair is looked at byte by byte.
    for (; i + 9 <= n; i += 8) {
      const std::uint64_t at_lead = ZeroBytes(Load(s.data() + i) ^ leads);
      if (at_lead == 0) continue;
      const std::uint64_t after = Load(s.data() + i + 1);
      std::uint64_t at_next = 0;
      for (std::size_t k = 0; k < next.size(); ++k) at_next |= ZeroBytes(after ^ want[k]);
      if ((at_lead & at_next) == 0) continue;
      for (std::size_t j = i; j < i + 8; ++j) {
        if (PairAt(s, j, lead, next)) return j;
      }
    }
  }
  for (; i < n; ++i) {
    if (PairAt(s, i, lead, next)) return i;
  }
  return std::string_view::npos;
}

}  // namespace vantel::base::strings
