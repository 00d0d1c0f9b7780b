/*
 * Picks OSC colour sequences and DECRQSS cursor-style replies out of a buffer that may hold other
 * input around them. ParseReply and ParseDECRQSS cut out the first match and join what surrounds
 * it into rest, so that key bytes typed around a reply are kept; ScanQuery reports offsets
 * instead. Without a match, rest is the whole input.
 */
#include "cli/internal/terminal_io/term_reply.h"

namespace vantel::terminal_io::reply {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

struct Osc {
  int num = 0;
  std::string_view body;
  std::size_t end = 0;  // offset past the terminator, from the ESC
  bool ok = false;
};

// One OSC sequence at the start of s (which begins with ESC ]): at most three
// digits, a semicolon, the body, and BEL or ESC \.
Osc ParseOSC(std::string_view s) {
  Osc o;
  if (s.size() <= 2 || s[0] != '\x1b' || s[1] != ']') return o;
  std::size_t j = 2;
  while (j < s.size() && IsDigit(s[j])) {
    // A fourth digit rejects the sequence, which keeps num at 999 or less.
    if (j - 2 == 3) return o;
    o.num = o.num * 10 + (s[j] - '0');
    ++j;
  }
  if (j == 2 || j >= s.size() || s[j] != ';') return o;
  const std::size_t bodyStart = j + 1;
  for (std::size_t k = bodyStart; k < s.size(); ++k) {
    if (s[k] == '\x07') {
      o.body = s.substr(bodyStart, k - bodyStart);
      o.end = k + 1;
      o.ok = true;
      return o;
    }
    // An ESC in the body must begin ESC \; followed by another byte, or last in s, it leaves ok
    // false.
    if (s[k] == '\x1b') {
      if (k + 1 < s.size() && s[k + 1] == '\\') {
        o.body = s.substr(bodyStart, k - bodyStart);
        o.end = k + 2;
        o.ok = true;
      }
      return o;
    }
  }
  return o;
}

bool IsColorNum(int n) { return n == 10 || n == 11 || n == 12; }

}  // namespace

ColorReply ParseReply(std::string_view bytes) {
  ColorReply r;
  std::size_t i = 0;
  while (i + 1 < bytes.size()) {
    if (bytes[i] != '\x1b' || bytes[i + 1] != ']') {
      ++i;
      continue;
    }
    const Osc o = ParseOSC(bytes.substr(i));
    // An unfinished or malformed OSC ends the search, and all bytes go back in rest; ScanQuery
    // instead steps one byte on and keeps looking.
    if (!o.ok) break;
    if (!IsColorNum(o.num) || o.body.empty() || o.body == "?") {
      i += o.end;
      continue;
    }
    r.num = o.num;
    r.color = std::string(o.body);
    r.found = true;
    // For "ab", ESC ]11;red BEL, "c": i is 2, o.end is 9, and rest becomes "abc".
    r.rest = std::string(bytes.substr(0, i));
    r.rest.append(bytes.substr(i + o.end));
    return r;
  }
  r.rest = std::string(bytes);
  return r;
}

std::vector<Query> ScanQuery(std::string_view bytes) {
  std::vector<Query> out;
  std::size_t i = 0;
  while (i + 1 < bytes.size()) {
    if (bytes[i] != '\x1b' || bytes[i + 1] != ']') {
      ++i;
      continue;
    }
    const Osc o = ParseOSC(bytes.substr(i));
    if (!o.ok) {
      ++i;
      continue;
    }
    bool question = false;
    if (IsColorNum(o.num)) {
      question = o.body == "?";
    } else if (o.num == 4) {
      std::size_t d = 0;
      while (d < o.body.size() && IsDigit(o.body[d])) ++d;
      // Takes a single colour index alone: the body "5;?" counts, "1;?;2;?" does not.
      question = d > 0 && o.body.substr(d) == ";?";
    }
    if (question) out.push_back(Query{o.num, i, i + o.end});
    i += o.end;
  }
  return out;
}

std::string Reply(int num, std::string_view color) {
  std::string out = "\x1b]";
  out += std::to_string(num);
  out += ';';
  out += color;
  out += '\x07';
  return out;
}

StyleReply ParseDECRQSS(std::string_view bytes) {
  constexpr std::string_view kValid = "\x1bP1$r";
  constexpr std::string_view kRefused = "\x1bP0$r\x1b\\";
  StyleReply r;
  for (std::size_t i = bytes.find('\x1b'); i != std::string_view::npos; i = bytes.find('\x1b', i + 1)) {
    const std::string_view at = bytes.substr(i);
    std::size_t len = 0;
    if (at.starts_with(kRefused)) {
      len = kRefused.size();
    } else if (at.starts_with(kValid)) {
      std::size_t j = kValid.size();
      while (j < at.size() && IsDigit(at[j])) ++j;
      const std::string_view digits = at.substr(kValid.size(), j - kValid.size());
      if (digits.empty() || !at.substr(j).starts_with(" q\x1b\\")) continue;
      len = j + 4;
      // Other numbers, such as 0 or 12, still match and are cut out, but do not set ok; a refusal
      // ends the same way.
      if (digits.size() == 1 && digits[0] >= '1' && digits[0] <= '6') {
        r.style = digits[0] - '0';
        r.ok = true;
      }
    } else {
      continue;
    }
    r.matched = true;
    r.rest = std::string(bytes.substr(0, i));
    r.rest.append(bytes.substr(i + len));
    return r;
  }
  r.rest = std::string(bytes);
  return r;
}

}  // namespace vantel::terminal_io::reply
