// Float to text, digit for digit as the classic strconv conversion: decimal
// digits come from std::to_chars (shortest round-trip, or correctly rounded
// to a digit count) and are laid out by the %e / %f / %g rules here.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/format.h"

namespace vantel::base {

namespace {

// A decimal d[0] d[1] ... d[nd-1] * 10^(dp - nd); nd == 0 means zero.
struct Digits {
  std::string d;
  // Place of the decimal point counted from the start of d: 1234.5 is d "12345" with dp 4, and
  // 0.00123 is d "123" with dp -2.
  int dp = 0;
  int nd() const { return static_cast<int>(d.size()); }
};

// Parses "d.ddde±XX" (to_chars scientific form) into digits.
Digits ParseScientific(std::string_view s) {
  Digits out;
  // The text must hold an 'e'. Scientific output of a finite value has one, and FormatFloat
  // returns for infinities and NaN before digits are made.
  std::size_t e = s.find('e');
  for (std::size_t i = 0; i < e; ++i) {
    if (s[i] != '.') out.d.push_back(s[i]);
  }
  int exp = 0;
  // std::from_chars takes a minus sign but not a plus, so a '+' is stepped over.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exp);
  while (!out.d.empty() && out.d.back() == '0') out.d.pop_back();
  // One digit stands before the point, so dp is the exponent plus one: "1.5e+02" gives d "15" and
  // dp 3, which is 150.
  out.dp = out.d.empty() ? 0 : exp + 1;
  return out;
}

// The shortest digits that read back as v (v >= 0).
Digits ShortestDigits(double v, int bits) {
  if (v == 0) return {};
  char buf[64];
  // The cast picks the float overload, which needs only enough digits to tell neighbouring floats
  // apart: 0.1f gives "1e-01", not the longer digits of its double value.
  std::to_chars_result r = bits == 32 ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v),
                                                      std::chars_format::scientific)
                                      : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  return ParseScientific(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

// v (>= 0) correctly rounded to n >= 1 significant digits, trailing zeros
// dropped.
Digits RoundedDigits(double v, int n) {
  if (v == 0) return {};
  std::string buf(static_cast<std::size_t>(n) + 16, '\0');
  // The precision of to_chars counts digits after the point, hence n - 1. For n = 3, 1000 becomes
  // "1.00e+03" and is kept as d "1", dp 4.
  std::to_chars_result r =
      std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::scientific, n - 1);
  return ParseScientific(std::string_view(buf.data(), static_cast<std::size_t>(r.ptr - buf.data())));
}

// prec counts digits after the point. Missing digits become zeros, but surplus ones would be cut
// without rounding, so callers pass at most prec + 1 digits.
void AppendE(std::string& out, bool neg, const Digits& d, int prec, char fmt) {
  if (neg) out.push_back('-');
  out.push_back(d.nd() != 0 ? d.d[0] : '0');
  if (prec > 0) {
    out.push_back('.');
    int i = 1;
    const int m = std::min(d.nd(), prec + 1);
    if (i < m) {
      out.append(d.d, 1, static_cast<std::size_t>(m - 1));
      i = m;
    }
    for (; i <= prec; ++i) out.push_back('0');
  }
  out.push_back(fmt);
  // Zero has dp 0 and would otherwise print the exponent -1.
  int exp = d.nd() == 0 ? 0 : d.dp - 1;
  out.push_back(exp < 0 ? '-' : '+');
  if (exp < 0) exp = -exp;
  if (exp < 10) {
    out.push_back('0');
    out.push_back(static_cast<char>('0' + exp));
  } else if (exp < 100) {
    out.push_back(static_cast<char>('0' + exp / 10));
    out.push_back(static_cast<char>('0' + exp % 10));
  } else {
    out.push_back(static_cast<char>('0' + exp / 100));
    out.push_back(static_cast<char>('0' + exp / 10 % 10));
    out.push_back(static_cast<char>('0' + exp % 10));
  }
}

void AppendF(std::string& out, bool neg, const Digits& d, int prec) {
  if (neg) out.push_back('-');
  if (d.dp > 0) {
    // Integer places beyond the stored digits are zeros: 1e20 has d "1" and dp 21, so twenty zeros
    // follow.
    int m = std::min(d.nd(), d.dp);
    out.append(d.d, 0, static_cast<std::size_t>(m));
    for (; m < d.dp; ++m) out.push_back('0');
  } else {
    out.push_back('0');
  }
  if (prec > 0) {
    out.push_back('.');
    for (int i = 1; i <= prec; ++i) {
      // Index of the digit worth 10^-i. For d "123" and dp -2, i = 1 and 2 fall before the digits
      // and print 0, and i = 3 prints the 1.
      const int j = d.dp + i - 1;
      out.push_back(j >= 0 && j < d.nd() ? d.d[static_cast<std::size_t>(j)] : '0');
    }
  }
}

// %g: exponent form when the exponent is below -4 or at least the precision
// (6 when the precision is the shortest one).
void AppendG(std::string& out, bool neg, const Digits& d, int prec, bool shortest, char fmt) {
  int eprec = prec;
  if (eprec > d.nd() && d.nd() >= d.dp) eprec = d.nd();
  // With 6 as the limit, 123456 (exponent 5) stays plain and 1e6 becomes "1e+06".
  if (shortest) eprec = 6;
  const int exp = d.dp - 1;
  if (exp < -4 || exp >= eprec) {
    // Drops padding zeros: 1000 at precision 3 prints "1e+03", not "1.00e+03".
    if (prec > d.nd()) prec = d.nd();
    AppendE(out, neg, d, prec - 1, fmt == 'g' ? 'e' : 'E');
    return;
  }
  if (prec > d.dp) prec = d.nd();
  AppendF(out, neg, d, std::max(prec - d.dp, 0));
}

// The finite value is mant * 2^(exp - mantbits), with the implicit leading bit already in mant:
// 1.0 as a double is mant 2^52, exp 0, mantbits 52.
struct FloatBits {
  bool neg;
  uint64_t mant;
  int exp;
  int mantbits;
};

FloatBits Decompose(double v, int bits) {
  FloatBits fb{};
  if (bits == 32) {
    const float f = static_cast<float>(v);
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    fb.neg = (u >> 31) != 0;
    fb.mantbits = 23;
    int exp = static_cast<int>((u >> 23) & 0xFF);
    fb.mant = u & ((1u << 23) - 1);
    // Zero and subnormal values have no implicit bit and share the exponent of the smallest normal
    // value, so the field counts as 1.
    if (exp == 0) {
      ++exp;
    } else {
      fb.mant |= uint64_t{1} << 23;
    }
    fb.exp = exp - 127;
  } else {
    uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    fb.neg = (u >> 63) != 0;
    fb.mantbits = 52;
    int exp = static_cast<int>((u >> 52) & 0x7FF);
    fb.mant = u & ((uint64_t{1} << 52) - 1);
    if (exp == 0) {
      ++exp;
    } else {
      fb.mant |= uint64_t{1} << 52;
    }
    fb.exp = exp - 1023;
  }
  return fb;
}

// %b: -ddddp±ddd, the mantissa and binary exponent in decimal.
void AppendB(std::string& out, const FloatBits& fb) {
  if (fb.neg) out.push_back('-');
  out += std::to_string(fb.mant);
  out.push_back('p');
  const int exp = fb.exp - fb.mantbits;
  if (exp >= 0) out.push_back('+');
  out += std::to_string(exp);
}

// %x: -0x1.yyyyp±dd, or -0x0p+00 for zero.
void AppendX(std::string& out, FloatBits fb, int prec, char fmt) {
  uint64_t mant = fb.mant;
  int exp = fb.exp;
  if (mant == 0) exp = 0;
  // Puts the leading 1 at bit 60, with 15 hex digits below it. Subnormal values start lower and
  // are shifted up by the loop, each step lowering exp: 5e-324 ends at exponent -1074.
  mant <<= 60 - fb.mantbits;
  while (mant != 0 && (mant & (uint64_t{1} << 60)) == 0) {
    mant <<= 1;
    --exp;
  }
  if (prec >= 0 && prec < 15) {
    const unsigned shift = static_cast<unsigned>(prec * 4);
    const uint64_t extra = (mant << shift) & ((uint64_t{1} << 60) - 1);
    mant >>= 60 - shift;
    // Rounds half to even. The dropped bits sit in extra, where 2^59 is exactly half, and the low
    // kept bit tips a tie upward only when it is odd. At precision 0, 1.5 is such a tie and
    // becomes 2.
    if ((extra | (mant & 1)) > (uint64_t{1} << 59)) ++mant;
    mant <<= 60 - shift;
    // Rounding up can carry into bit 61; halving the mantissa and raising exp keeps the leading
    // digit 1, so 1.5 at precision 0 prints "0x1p+01".
    if ((mant & (uint64_t{1} << 61)) != 0) {
      mant >>= 1;
      ++exp;
    }
  }
  const char* hex = fmt == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  if (fb.neg) out.push_back('-');
  out.push_back('0');
  out.push_back(fmt);
  out.push_back(static_cast<char>('0' + ((mant >> 60) & 1)));
  mant <<= 4;
  if (prec < 0 && mant != 0) {
    out.push_back('.');
    while (mant != 0) {
      out.push_back(hex[(mant >> 60) & 15]);
      mant <<= 4;
    }
  } else if (prec > 0) {
    out.push_back('.');
    for (int i = 0; i < prec; ++i) {
      out.push_back(hex[(mant >> 60) & 15]);
      mant <<= 4;
    }
  }
  out.push_back(fmt == 'X' ? 'P' : 'p');
  out.push_back(exp < 0 ? '-' : '+');
  if (exp < 0) exp = -exp;
  std::string digits = std::to_string(exp);
  if (digits.size() < 2) digits.insert(0, "0");
  out += digits;
}

}  // namespace

std::string FormatFloat(double v, char fmt, int prec, int bits) {
  // Narrowing comes first so that later steps see the float's own value: 0.1 with 32 bits and 20
  // digits prints 0.10000000149011611938.
  if (bits == 32) v = static_cast<float>(v);
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  std::string out;
  if (fmt == 'b' || fmt == 'x' || fmt == 'X') {
    const FloatBits fb = Decompose(v, bits);
    if (fmt == 'b') {
      AppendB(out, fb);
    } else {
      AppendX(out, fb, prec, fmt);
    }
    return out;
  }
  // Taken from the sign bit because -0.0 < 0 is false and the minus of "-0" would be lost.
  const bool neg = std::signbit(v);
  const double a = std::fabs(v);
  if (prec < 0) {
    const Digits d = ShortestDigits(a, bits);
    switch (fmt) {
      case 'e':
      case 'E':
        AppendE(out, neg, d, std::max(d.nd() - 1, 0), fmt);
        break;
      case 'f':
        AppendF(out, neg, d, std::max(d.nd() - d.dp, 0));
        break;
      case 'g':
      case 'G':
        AppendG(out, neg, d, d.nd(), true, fmt);
        break;
      default:
        return std::string("%") + fmt;
    }
    return out;
  }
  switch (fmt) {
    case 'e':
    case 'E': {
      AppendE(out, neg, RoundedDigits(a, prec + 1), prec, fmt);
      break;
    }
    case 'f': {
      // Exact digits of the integer part (up to 309) plus the fraction.
      std::string buf(static_cast<std::size_t>(prec) + 330, '\0');
      // Rounds the exact binary value, so 2.675 to two places gives 2.67: the nearest double lies
      // just below 2.675.
      std::to_chars_result r =
          std::to_chars(buf.data(), buf.data() + buf.size(), a, std::chars_format::fixed, prec);
      if (neg) out.push_back('-');
      out.append(buf.data(), r.ptr);
      break;
    }
    case 'g':
    case 'G': {
      // RoundedDigits needs at least one digit, so precision 0 acts as 1: 25 prints "2e+01".
      if (prec == 0) prec = 1;
      AppendG(out, neg, RoundedDigits(a, prec), prec, false, fmt);
      break;
    }
    default:
      return std::string("%") + fmt;
  }
  return out;
}

std::string FormatFloatShortest(double v, int bits) {
  if (bits == 32) v = static_cast<float>(v);
  const double a = std::fabs(v);
  char fmt = 'f';
  if (a != 0 && (a < 1e-6 || a >= 1e21)) fmt = 'e';
  // Limits are compared as floats, because 1e-6f widened to double lies just below 1e-6 and would
  // wrongly take the exponent form.
  if (bits == 32 && a != 0) {
    const float fa = static_cast<float>(a);
    fmt = (fa < 1e-6f || fa >= 1e21f) ? 'e' : 'f';
  }
  std::string s = FormatFloat(v, fmt, -1, bits);
  if (fmt == 'e') {
    const std::size_t n = s.size();
    // Only a negative exponent can be padded here, since positive ones start at 21: "1e-07"
    // becomes "1e-7", and "1e+21" is left alone.
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') {
      s[n - 2] = s[n - 1];
      s.pop_back();
    }
  }
  return s;
}

}  // namespace vantel::base
