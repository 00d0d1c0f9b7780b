/*
 * Turns flag text into integers, floats and booleans, telling malformed text apart from values
 * that do not fit. The signed reader strips one sign and leans on the unsigned reader, which picks
 * the base and accumulates digits. The float reader tries the special words first, then checks the
 * whole grammar itself, and only then hands the text to strtod_l. Underscores are skipped while
 * scanning and judged afterwards by one shared check, on text that still has its base prefix. The
 * integer and boolean readers write their output only on success; the float reader also stores the
 * infinity when it reports an overflow.
 */
#include "base/flag_number.h"

#include <locale.h>
#include <stdlib.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <string>

namespace vantel::base::flagnum {
namespace {

// Sets one bit, which lowers letters but also changes some other characters ('@' becomes a
// back-quote). No non-letter lands in a-z, so comparing the result with a letter or a letter range
// is exact.
char Lower(char c) { return static_cast<char>(c | ('x' - 'X')); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Underscores may only separate digits, or a base prefix from a digit.
bool UnderscoreOK(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! other
  std::size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    // The prefix counts as a digit, so "0x_ff" passes. "0_7" needs no special case, because its
    // leading 0 is an ordinary digit.
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (IsDigit(c) || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    // An underscore must be followed by a digit, so "1_.5" fails here. "1._5" fails at the
    // underscore itself, since the point has set the state to '!'.
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// Only s is folded, so prefix must be given in lower case.
std::size_t CommonPrefixLenIgnoreCase(std::string_view s, std::string_view prefix) {
  std::size_t n = 0;
  while (n < s.size() && n < prefix.size() && Lower(s[n]) == prefix[n]) ++n;
  return n;
}

// "inf", "infinity" (optionally signed) and "nan", any case.
bool Special(std::string_view s, double* out) {
  if (s.empty()) return false;
  double sign = 1;
  std::string_view rest = s;
  std::size_t nsign = 0;
  if (s[0] == '+' || s[0] == '-') {
    if (s[0] == '-') sign = -1;
    nsign = 1;
    rest.remove_prefix(1);
  } else if (Lower(s[0]) == 'n') {
    // Only the unsigned spelling is matched: "+nan" takes the sign branch and is then compared
    // with "infinity" alone.
    if (s.size() == 3 && CommonPrefixLenIgnoreCase(s, "nan") == 3) {
      *out = std::numeric_limits<double>::quiet_NaN();
      return true;
    }
    return false;
  }
  std::size_t n = CommonPrefixLenIgnoreCase(rest, "infinity");
  if (n > 3 && n < 8) n = 3;
  // Counting the sign makes the word cover the whole text: "-inf" gives 1 + 3 = 4, while
  // "infinityx" gives 8 against a size of 9.
  if ((n == 3 || n == 8) && nsign + n == s.size()) {
    *out = sign * std::numeric_limits<double>::infinity();
    return true;
  }
  return false;
}

// Whether s is a whole float literal: sign, decimal or 0x mantissa with an
// optional point, exponent (required for hex), underscores between digits.
bool WellFormedFloat(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  bool hex = false;
  // Something must follow the prefix. A bare "0x" is scanned as decimal 0, stops at the x and
  // fails the end check.
  if (i + 2 < s.size() && s[i] == '0' && Lower(s[i + 1]) == 'x') {
    hex = true;
    i += 2;
  }
  bool underscores = false, sawdot = false, sawdigits = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_') {
      underscores = true;
    } else if (c == '.') {
      if (sawdot) break;
      sawdot = true;
    } else if (IsDigit(c) || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      sawdigits = true;
    } else {
      break;
    }
  }
  if (!sawdigits) return false;
  // In hex, 'e' has already been consumed as a digit, so 'p' marks the exponent.
  if (i < s.size() && Lower(s[i]) == (hex ? 'p' : 'e')) {
    ++i;
    if (i >= s.size()) return false;
    if (s[i] == '+' || s[i] == '-') ++i;
    if (i >= s.size() || !IsDigit(s[i])) return false;
    for (; i < s.size() && (IsDigit(s[i]) || s[i] == '_'); ++i) {
      if (s[i] == '_') underscores = true;
    }
  } else if (hex) {
    return false;
  }
  if (i != s.size()) return false;
  return !underscores || UnderscoreOK(s);
}

locale_t CLocale() {
  // Created once and kept for the life of the process, so the decimal point stays '.' whatever
  // locale the program has set.
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace

NumStatus ParseUint(std::string_view s, int bits, uint64_t* out) {
  if (s.empty()) return NumStatus::kSyntax;
  const std::string_view s0 = s;
  uint64_t base = 10;
  if (s[0] == '0') {
    if (s.size() >= 3 && Lower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      // Plain "0" leaves nothing to loop over and yields 0. A bare "0x" also lands here, and its
      // x, worth 33, is refused as an octal digit.
      base = 8;
      s.remove_prefix(1);
    }
  }
  // Shifting a 64-bit value by 64 is undefined, so full width is handled apart.
  const uint64_t max_val = bits >= 64 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << bits) - 1;
  // The smallest n for which n * base overflows; for base 10 it is 1844674407370955162.
  const uint64_t cutoff = std::numeric_limits<uint64_t>::max() / base + 1;
  bool underscores = false;
  uint64_t n = 0;
  for (char c : s) {
    uint64_t d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (IsDigit(c)) {
      d = static_cast<uint64_t>(c - '0');
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      d = static_cast<uint64_t>(Lower(c) - 'a') + 10;
    } else {
      return NumStatus::kSyntax;
    }
    if (d >= base) return NumStatus::kSyntax;
    // An overflow is reported at once, even if a bad digit follows.
    if (n >= cutoff) return NumStatus::kRange;
    n *= base;
    uint64_t n1 = n + d;
    // The sum can wrap even when the product fitted: 18446744073709551610 + 6 becomes 0, which is
    // less than n.
    if (n1 < n || n1 > max_val) return NumStatus::kRange;
    n = n1;
  }
  if (underscores && !UnderscoreOK(s0)) return NumStatus::kSyntax;
  *out = n;
  return NumStatus::kOk;
}

NumStatus ParseInt(std::string_view s, int bits, int64_t* out) {
  if (s.empty()) return NumStatus::kSyntax;
  bool neg = false;
  std::string_view digits = s;
  if (s[0] == '+') {
    digits.remove_prefix(1);
  } else if (s[0] == '-') {
    neg = true;
    digits.remove_prefix(1);
  }
  uint64_t un = 0;
  NumStatus st = ParseUint(digits, 64, &un);
  if (st == NumStatus::kSyntax) return st;
  // The magnitude is read at 64 bits and narrowed here. For 32 bits the cutoff is 2147483648,
  // which only a negative number may reach.
  const uint64_t cutoff = uint64_t{1} << (bits - 1);
  if (st == NumStatus::kRange) return NumStatus::kRange;
  if (!neg && un >= cutoff) return NumStatus::kRange;
  // The negation below is done in unsigned arithmetic because the magnitude of the lowest int64_t
  // has no positive signed counterpart.
  if (neg && un > cutoff) return NumStatus::kRange;
  *out = neg ? static_cast<int64_t>(0 - un) : static_cast<int64_t>(un);
  return NumStatus::kOk;
}

NumStatus ParseFloat64(std::string_view s, double* out) {
  if (Special(s, out)) return NumStatus::kOk;
  if (!WellFormedFloat(s)) return NumStatus::kSyntax;
  std::string clean;
  clean.reserve(s.size());
  for (char c : s) {
    // strtod_l does not accept underscores, so they are dropped once their placement has been
    // approved.
    if (c != '_') clean.push_back(c);
  }
  // strtod_l leaves errno alone on success, so an old ERANGE would otherwise be taken for this
  // call's.
  errno = 0;
  char* end = nullptr;
  double v = strtod_l(clean.c_str(), &end, CLocale());
  if (end != clean.c_str() + clean.size()) return NumStatus::kSyntax;
  // ERANGE also flags underflow, which rounds to zero or a subnormal
  // without being an error; only an overflow to infinity is out of range.
  if (errno == ERANGE && std::isinf(v)) {
    *out = v;
    return NumStatus::kRange;
  }
  *out = v;
  return NumStatus::kOk;
}

bool ParseBool(std::string_view s, bool* out) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") {
    *out = true;
    return true;
  }
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") {
    *out = false;
    return true;
  }
  return false;
}

}  // namespace vantel::base::flagnum
