// Quoting and unquoting of string and rune literals with backslash escapes.
#include <string>

#include "base/format.h"
#include "base/unicode.h"
#include "base/utf8.h"

namespace vantel::base {

// Unquote returns this one sentinel for each kind of malformed input, so callers test for it with
// Is.
const Error& kErrSyntax = Sentinel("invalid syntax");

namespace {

constexpr const char* kLowerHex = "0123456789abcdef";

void AppendEscapedRune(std::string& out, char32_t r, char quote, bool ascii_only) {
  // Tested before printability, because the quote and the backslash are printable and would go out
  // bare. Only the quote in use is escaped: "a'b" keeps its single quote.
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    out.push_back('\\');
    out.push_back(static_cast<char>(r));
    return;
  }
  if (ascii_only) {
    if (r < 0x80 && unicode::IsPrint(r)) {
      out.push_back(static_cast<char>(r));
      return;
    }
  } else if (unicode::IsPrint(r)) {
    utf8::AppendRune(out, r);
    return;
  }
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (r < ' ' || r == 0x7F) {
    out += "\\x";
    out.push_back(kLowerHex[(r >> 4) & 0xF]);
    out.push_back(kLowerHex[r & 0xF]);
    return;
  }
  if (!utf8::ValidRune(r)) r = utf8::kRuneError;
  if (r < 0x10000) {
    out += "\\u";
    for (int s = 12; s >= 0; s -= 4) out.push_back(kLowerHex[(r >> s) & 0xF]);
  } else {
    out += "\\U";
    for (int s = 28; s >= 0; s -= 4) out.push_back(kLowerHex[(r >> s) & 0xF]);
  }
}

std::string QuoteWith(std::string_view s, char quote, bool ascii_only) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back(quote);
  while (!s.empty()) {
    const utf8::Decoded d = utf8::DecodeRune(s);
    // Size 1 with kRuneError marks a byte that is not valid UTF-8. It is written as \xff, so
    // Unquote restores the same byte; a real U+FFFD takes three bytes and goes the other way.
    if (d.size == 1 && d.rune == utf8::kRuneError) {
      const auto b = static_cast<unsigned char>(s[0]);
      out += "\\x";
      out.push_back(kLowerHex[b >> 4]);
      out.push_back(kLowerHex[b & 0xF]);
    } else {
      AppendEscapedRune(out, d.rune, quote, ascii_only);
    }
    s.remove_prefix(d.size);
  }
  out.push_back(quote);
  return out;
}

std::string QuoteRuneWith(char32_t r, bool ascii_only) {
  if (!utf8::ValidRune(r)) r = utf8::kRuneError;
  std::string out = "'";
  AppendEscapedRune(out, r, '\'', ascii_only);
  out.push_back('\'');
  return out;
}

int Unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The result of one UnquoteChar step. ok starts false, so an early return of the untouched value
// means malformed input.
struct UnquotedChar {
  char32_t value = 0;
  bool multibyte = false;  // append as UTF-8 (else as one byte)
  bool ok = false;
};

// Decodes one character or escape at the front of s, consuming it.
UnquotedChar UnquoteChar(std::string_view& s, char quote) {
  UnquotedChar out;
  if (s.empty()) return out;
  const auto c = static_cast<unsigned char>(s[0]);
  if (c == static_cast<unsigned char>(quote)) return out;
  // A raw byte that is not valid UTF-8 comes out as U+FFFD here; only the \x and octal escapes can
  // yield such a byte.
  if (c >= 0x80) {
    const utf8::Decoded d = utf8::DecodeRune(s);
    s.remove_prefix(d.size);
    return {d.rune, true, true};
  }
  if (c != '\\') {
    s.remove_prefix(1);
    return {c, false, true};
  }
  if (s.size() <= 1) return out;
  const char e = s[1];
  // The backslash and its letter are dropped together, so the cases below find s at the first
  // remaining digit.
  s.remove_prefix(2);
  switch (e) {
    case 'a': out.value = '\a'; break;
    case 'b': out.value = '\b'; break;
    case 'f': out.value = '\f'; break;
    case 'n': out.value = '\n'; break;
    case 'r': out.value = '\r'; break;
    case 't': out.value = '\t'; break;
    case 'v': out.value = '\v'; break;
    case 'x':
    case 'u':
    case 'U': {
      const std::size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
      if (s.size() < n) return out;
      char32_t v = 0;
      for (std::size_t j = 0; j < n; ++j) {
        const int x = Unhex(s[j]);
        if (x < 0) return out;
        v = (v << 4) | static_cast<char32_t>(x);
      }
      s.remove_prefix(n);
      if (e == 'x') {
        out.value = v;  // one byte, possibly not UTF-8
        break;
      }
      if (!utf8::ValidRune(v)) return out;
      out.value = v;
      out.multibyte = true;
      break;
    }
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
      char32_t v = static_cast<char32_t>(e - '0');
      // Octal takes three digits, the first already in e: \377 is 3*64 + 7*8 + 7 = 255, while \400
      // would be 256 and is refused below.
      if (s.size() < 2) return out;
      for (std::size_t j = 0; j < 2; ++j) {
        if (s[j] < '0' || s[j] > '7') return out;
        v = (v << 3) | static_cast<char32_t>(s[j] - '0');
      }
      s.remove_prefix(2);
      if (v > 255) return out;
      out.value = v;
      break;
    }
    case '\\': out.value = '\\'; break;
    case '\'':
    case '"':
      // Only the enclosing quote may be escaped, so \' inside double quotes is malformed.
      if (e != quote) return out;
      out.value = static_cast<char32_t>(e);
      break;
    default:
      return out;
  }
  out.ok = true;
  return out;
}

}  // namespace

std::string Quote(std::string_view s) { return QuoteWith(s, '"', false); }
std::string QuoteASCII(std::string_view s) { return QuoteWith(s, '"', true); }
std::string QuoteRune(char32_t r) { return QuoteRuneWith(r, false); }
std::string QuoteRuneASCII(char32_t r) { return QuoteRuneWith(r, true); }

bool CanBackquote(std::string_view s) {
  while (!s.empty()) {
    const utf8::Decoded d = utf8::DecodeRune(s);
    s.remove_prefix(d.size);
    // Bytes that decode as a longer rune are valid UTF-8, so a real U+FFFD passes here while a bad
    // byte, of size 1, is refused below.
    if (d.size > 1) {
      if (d.rune == 0xFEFF) return false;  // invisible, so never back-quoted
      continue;
    }
    if (d.rune == utf8::kRuneError) return false;
    if ((d.rune < ' ' && d.rune != '\t') || d.rune == '`' || d.rune == 0x7F) return false;
  }
  return true;
}

Result<std::string> Unquote(std::string_view in) {
  if (in.size() < 2) return kErrSyntax;
  const char quote = in[0];
  // For a back-quoted literal this must be the last character. For the other two it only shows
  // that some quote follows, which may be an escaped one, so the loop below finds the true end.
  const std::size_t close = in.find(quote, 1);
  if (close == std::string_view::npos) return kErrSyntax;
  if (quote == '`') {
    if (close != in.size() - 1) return kErrSyntax;
    // Carriage returns inside raw literals are discarded.
    std::string out;
    for (char c : in.substr(1, close - 1)) {
      if (c != '\r') out.push_back(c);
    }
    return out;
  }
  if (quote != '"' && quote != '\'') return kErrSyntax;
  std::string out;
  std::string_view rest = in.substr(1);
  while (!rest.empty() && rest[0] != quote) {
    if (rest[0] == '\n') return kErrSyntax;
    const UnquotedChar c = UnquoteChar(rest, quote);
    if (!c.ok) return kErrSyntax;
    // A value from \x or octal goes out as one raw byte, even from 0x80 up.
    if (c.value < 0x80 || !c.multibyte) {
      out.push_back(static_cast<char>(c.value));
    } else {
      utf8::AppendRune(out, c.value);
    }
    // For 'ab' the loop stops at b, which is not the closing quote, and the check below fails.
    if (quote == '\'') break;  // exactly one character
  }
  if (rest.empty() || rest[0] != quote) return kErrSyntax;
  rest.remove_prefix(1);
  if (!rest.empty()) return kErrSyntax;
  // '' never enters the loop and passes the checks above, but a rune literal needs one character.
  if (quote == '\'' && out.empty()) return kErrSyntax;
  return out;
}

}  // namespace vantel::base
