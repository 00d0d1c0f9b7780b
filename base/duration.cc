// Text form of durations, written to match the classic String/ParseDuration.
#include "base/duration.h"

#include <cstdint>
#include <string>

namespace vantel::base {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Writes the fraction v/10**prec into the tail of buf (ending at w) without
// trailing zeros, and no point when the fraction is zero.
int FmtFrac(char* buf, int w, uint64_t& v, int prec) {
  // Digits come out from the right, and print turns on at the first non-zero one, so later zeros
  // are kept. With v = 1500 and prec = 3 the digits are 0, 0, 5: ".5" is written and v is left as
  // 1, the whole part.
  bool print = false;
  for (int i = 0; i < prec; i++) {
    uint64_t digit = v % 10;
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return w;
}

// Writes v leftwards from w and returns the new start. Zero needs its own branch, as the loop
// would write no digit for it.
int FmtInt(char* buf, int w, uint64_t v) {
  if (v == 0) {
    buf[--w] = '0';
    return w;
  }
  while (v > 0) {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return w;
}

Error Invalid(std::string_view orig) { return MakeError("time: invalid duration " + TimeQuote(orig)); }

struct Unit {
  std::string_view name;
  uint64_t ns;
};
constexpr Unit kUnits[] = {
    {"ns", 1},
    {"us", 1'000},
    {"\xC2\xB5s", 1'000},  // U+00B5 micro sign
    {"\xCE\xBCs", 1'000},  // U+03BC Greek mu
    {"ms", 1'000'000},
    {"s", 1'000'000'000},
    {"m", 60'000'000'000},
    {"h", 3'600'000'000'000},
};

// 2^63 is the magnitude of the lowest int64_t and one more than the highest, so only a negative
// duration may reach it.
constexpr uint64_t kLimit = uint64_t{1} << 63;

}  // namespace

std::string TimeQuote(std::string_view s) {
  std::string out = "\"";
  // Unsigned, because where char is signed a byte from 0x80 up would be negative and index kHex
  // out of range.
  for (unsigned char c : s) {
    if (c >= 0x80 || c < ' ') {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      if (c == '"' || c == '\\') out += '\\';
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

std::string FormatDuration(Duration d) {
  // Filled from the end towards the front. The longest text, that of the lowest value, takes 25
  // bytes.
  char buf[32];
  int w = sizeof buf;
  int64_t n = d.count();
  bool neg = n < 0;
  uint64_t u = static_cast<uint64_t>(n);
  // Negating the unsigned value is defined even for the lowest int64_t, whose magnitude 2^63 has
  // no positive int64_t.
  if (neg) u = -u;

  if (u < 1'000'000'000) {
    int prec = 0;
    buf[--w] = 's';
    // Reserves the byte before the 's' for the unit's prefix, or for the digit of "0s".
    --w;
    if (u == 0) {
      buf[w] = '0';
      return std::string(buf + w, sizeof buf - w);
    } else if (u < 1'000) {
      prec = 0;
      buf[w] = 'n';
    } else if (u < 1'000'000) {
      prec = 3;
      --w;  // two bytes for U+00B5
      buf[w] = '\xC2';
      buf[w + 1] = '\xB5';
    } else {
      prec = 6;
      buf[w] = 'm';
    }
    w = FmtFrac(buf, w, u, prec);
    w = FmtInt(buf, w, u);
  } else {
    buf[--w] = 's';
    // Takes nine fraction digits off u and leaves whole seconds. For 90 minutes u is 5400: it
    // gives "0s", then 90 minutes give "30m", then "1h".
    w = FmtFrac(buf, w, u, 9);
    w = FmtInt(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      w = FmtInt(buf, w, u % 60);
      u /= 60;
      if (u > 0) {  // days vary in length, so hours are the largest unit
        buf[--w] = 'h';
        w = FmtInt(buf, w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - w);
}

Result<Duration> ParseDuration(std::string_view orig) {
  std::string_view s = orig;
  uint64_t d = 0;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Tested after the sign is gone, so "-0" and "+0" pass too, while a lone sign leaves nothing and
  // is rejected.
  if (s == "0") return Duration(0);
  if (s.empty()) return Invalid(orig);

  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  while (!s.empty()) {
    if (!(s[0] == '.' || is_digit(s[0]))) return Invalid(orig);

    // [0-9]*
    uint64_t v = 0;
    size_t i = 0;
    for (; i < s.size() && is_digit(s[i]); i++) {
      // Checked before multiplying, so that v * 10 plus a digit cannot wrap around 64 bits.
      if (v > kLimit / 10) return Invalid(orig);
      v = v * 10 + static_cast<uint64_t>(s[i] - '0');
      if (v > kLimit) return Invalid(orig);
    }
    bool pre = i > 0;
    s.remove_prefix(i);

    // (\.[0-9]*)?  Extra fraction digits only stop adding precision.
    uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t j = 0;
      bool overflow = false;
      for (; j < s.size() && is_digit(s[j]); j++) {
        // Skipped digits change neither f nor scale, so f / scale remains the fraction read so
        // far.
        if (overflow) continue;
        if (f > (kLimit - 1) / 10) {
          overflow = true;
          continue;
        }
        uint64_t y = f * 10 + static_cast<uint64_t>(s[j] - '0');
        if (y > kLimit) {
          overflow = true;
          continue;
        }
        f = y;
        scale *= 10;
      }
      post = j > 0;
      s.remove_prefix(j);
    }
    // A digit on one side of the point is enough: "5.s" and ".5s" pass, ".s" does not.
    if (!pre && !post) return Invalid(orig);

    size_t k = 0;
    // The unit runs to the next digit or point, spaces included, so "1h 30m" fails on the unit "h
    // ".
    for (; k < s.size(); k++) {
      if (s[k] == '.' || is_digit(s[k])) break;
    }
    if (k == 0) return MakeError("time: missing unit in duration " + TimeQuote(orig));
    std::string_view u = s.substr(0, k);
    s.remove_prefix(k);
    uint64_t unit = 0;
    for (const Unit& cand : kUnits) {
      if (cand.name == u) unit = cand.ns;
    }
    if (unit == 0) {
      return MakeError("time: unknown unit " + TimeQuote(u) + " in duration " + TimeQuote(orig));
    }
    // Dividing the limit tests the product before it is formed, when it could still overflow.
    if (v > kLimit / unit) return Invalid(orig);
    v *= unit;
    // For ".5h", f is 5 and scale is 10, which adds half of the unit, 1'800'000'000'000 ns.
    if (f > 0) {
      // A double keeps the fraction of an hour exact to the nanosecond.
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kLimit) return Invalid(orig);
    }
    d += v;
    if (d > kLimit) return Invalid(orig);
  }
  // A magnitude of 2^63 negates to itself and converts to the lowest int64_t. This return must
  // precede the check below, which refuses that magnitude for positive input.
  if (neg) return Duration(static_cast<int64_t>(-d));
  if (d > kLimit - 1) return Invalid(orig);
  return Duration(static_cast<int64_t>(d));
}

}  // namespace vantel::base
