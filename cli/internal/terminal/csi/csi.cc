/*
 * Finds where control strings end and where three-byte sequence openings start, using memchr and
 * memrchr to skip ordinary bytes. Results are offsets into the given text; nothing is kept between
 * calls.
 */
#include "cli/internal/terminal/csi/csi.h"

#include <cstring>

namespace vantel::csi {

Terminator ScanStringTerminator(std::string_view body) {
  const char* s = body.data();
  const std::size_t n = body.size();
  const void* bel = std::memchr(s, kBel, n);
  const std::size_t bel_at = bel ? static_cast<const char*>(bel) - s : n;
  std::size_t from = 0;
  // ESC is searched only up to the first BEL, so whichever terminator comes first wins.
  while (from < bel_at) {
    const void* esc = std::memchr(s + from, kEsc, bel_at - from);
    if (esc == nullptr) break;
    const std::size_t at = static_cast<const char*>(esc) - s;
    // An ESC in the last place is no terminator yet, as its backslash may still come.
    if (at + 1 < n && s[at + 1] == '\\') return {at + 2, true};
    from = at + 1;
  }
  if (bel) return {bel_at + 1, true};
  return {0, false};
}

std::size_t FindIntro(std::string_view s, std::size_t from, char second, char third) {
  const char* p = s.data();
  const std::size_t n = s.size();
  // Starting two bytes in keeps q - 1 and q - 2 at or after from.
  std::size_t at = from + 2;
  while (at < n) {
    const void* hit = std::memchr(p + at, third, n - at);
    if (hit == nullptr) return std::string_view::npos;
    const std::size_t q = static_cast<const char*>(hit) - p;
    if (p[q - 1] == second && static_cast<unsigned char>(p[q - 2]) == kEsc) return q - 2;
    at = q + 1;
  }
  return std::string_view::npos;
}

std::size_t FindIntroBefore(std::string_view s, std::size_t end, char second, char third) {
  const char* p = s.data();
  std::size_t limit = end;  // the third byte lies before limit
  while (limit > 2) {
    const void* hit = ::memrchr(p + 2, third, limit - 2);
    if (hit == nullptr) return std::string_view::npos;
    const std::size_t q = static_cast<const char*>(hit) - p;
    if (p[q - 1] == second && static_cast<unsigned char>(p[q - 2]) == kEsc) return q - 2;
    // Excludes this hit, so each round searches a shorter stretch and the loop ends.
    limit = q;
  }
  return std::string_view::npos;
}

}  // namespace vantel::csi
