#include "cli/internal/terminal/term_color/term_color.h"

namespace vantel::term_color {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

struct OSC {
  int num = 0;
  std::string_view body;
  std::size_t end = 0;  // offset just past the terminator
  bool ok = false;
};

// One OSC sequence at the start of s: ESC ], one to three digits, a
// semicolon, the body, and BEL or ESC \. Anything else, or no terminator
// yet, is not ok.
OSC parseOSC(std::string_view s) {
  OSC o;
  if (s.size() <= 2 || s[0] != '\x1b' || s[1] != ']') return o;
  std::size_t j = 2;
  while (j < s.size() && isDigit(s[j])) {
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

bool isColorNum(int n) { return n == 10 || n == 11 || n == 12; }

// A question rather than a setting: "?" for OSC 10 to 12, "<index>;?" for
// OSC 4.
bool isQueryBody(int num, std::string_view body) {
  if (isColorNum(num)) return body == "?";
  if (num != 4) return false;
  std::size_t d = 0;
  while (d < body.size() && isDigit(body[d])) ++d;
  return d > 0 && body.substr(d) == ";?";
}

// One part of 1 to 4 hex digits scaled to 0..255, rounded to nearest.
bool scaleHex(std::string_view part, std::uint8_t* out) {
  if (part.empty() || part.size() > 4) return false;
  unsigned v = 0;
  for (char c : part) {
    unsigned d;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
    v = v * 16 + d;
  }
  const unsigned max = (1u << (4 * part.size())) - 1;
  *out = static_cast<std::uint8_t>((v * 255 + max / 2) / max);
  return true;
}

// s split at each '/'.
std::vector<std::string_view> splitParts(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t slash = s.find('/');
    parts.push_back(s.substr(0, slash));
    if (slash == std::string_view::npos) return parts;
    s.remove_prefix(slash + 1);
  }
}

}  // namespace

RGB ParseRGB(std::string_view text) {
  std::vector<std::string_view> parts;
  if (text.starts_with("rgb:")) {
    parts = splitParts(text.substr(4));
    if (parts.size() != 3) return {};
  } else if (text.starts_with("rgba:")) {
    parts = splitParts(text.substr(5));
    if (parts.size() != 3 && parts.size() != 4) return {};
  } else if (text.size() == 7 && text[0] == '#') {
    parts = {text.substr(1, 2), text.substr(3, 2), text.substr(5, 2)};
  } else {
    return {};
  }
  RGB c;
  if (!scaleHex(parts[0], &c.R) || !scaleHex(parts[1], &c.G) || !scaleHex(parts[2], &c.B)) return {};
  c.ok = true;
  return c;
}

ColorReply ParseReply(std::string_view bytes) {
  ColorReply r;
  std::size_t i = 0;
  while (i + 1 < bytes.size()) {
    if (bytes[i] != '\x1b' || bytes[i + 1] != ']') {
      ++i;
      continue;
    }
    const OSC o = parseOSC(bytes.substr(i));
    if (!o.ok) break;
    if (!isColorNum(o.num) || o.body.empty() || o.body == "?") {
      i += o.end;
      continue;
    }
    r.num = o.num;
    r.color = std::string(o.body);
    r.found = true;
    r.rest.reserve(bytes.size() - o.end);
    r.rest.append(bytes.substr(0, i));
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
    const OSC o = parseOSC(bytes.substr(i));
    if (!o.ok) {
      ++i;
      continue;
    }
    if (isQueryBody(o.num, o.body)) out.push_back(Query{o.num, i, i + o.end});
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

}  // namespace vantel::term_color
