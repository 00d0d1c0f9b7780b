#include "cli/internal/screen_text/display_text/display_text.h"

#include "base/utf8.h"

namespace vantel::display_text {

namespace {

// A literal U+FFFD is refused as well as an invalid byte (which decodes as
// U+FFFD), so that a name cannot pose as a damaged one.
bool isUnsafe(char32_t r) {
  return r < 0x20 || (r >= 0x7F && r <= 0x9F) || (r >= 0x202A && r <= 0x202E) || (r >= 0x2066 && r <= 0x2069) ||
         r == base::utf8::kRuneError;
}

// The offset of the first unsafe code point of s, or s.size().
std::size_t firstUnsafe(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b < 0x7F) {  // printable ASCII: the common case
      ++i;
      continue;
    }
    const base::utf8::Decoded d = base::utf8::DecodeRune(s.substr(i));
    if (isUnsafe(d.rune)) return i;
    i += d.size;
  }
  return i;
}

}  // namespace

std::string Clean(std::string_view s) {
  std::size_t i = firstUnsafe(s);
  if (i == s.size()) return std::string(s);
  std::string out;
  out.reserve(s.size());
  out.append(s.substr(0, i));
  while (i < s.size()) {
    // An invalid byte decodes as {U+FFFD, 1}: one "?" per byte of a bad
    // sequence, one per code point otherwise.
    const base::utf8::Decoded d = base::utf8::DecodeRune(s.substr(i));
    if (isUnsafe(d.rune)) {
      out.push_back('?');
    } else {
      out.append(s.substr(i, d.size));
    }
    i += d.size;
  }
  return out;
}

std::string CleanLines(std::string_view s) {
  std::string out;
  for (std::size_t start = 0;;) {
    const std::size_t nl = s.find('\n', start);
    std::string_view line = s.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out += Clean(line);
    if (nl == std::string_view::npos) return out;
    out += '\n';
    start = nl + 1;
  }
}

}  // namespace vantel::display_text
