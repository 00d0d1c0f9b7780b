/*
 * String helpers that search by bytes where bytes suffice and decode UTF-8 where whole characters
 * matter. Positions are byte offsets, with -1 for not found, and trimmed, split or replaced text
 * comes back as new strings that do not refer to the input. The trimming functions share two scans
 * that return byte offsets, and splitting and replacing each have one general function with a
 * limit, where a negative limit means no limit.
 */
#include "base/strings.h"

#include <algorithm>

#include "base/unicode.h"
#include "base/utf8.h"

namespace vantel::base::strings {

namespace {

// Whether s (decoded with the replacement rule) contains r; an invalid byte
// in s counts as U+FFFD.
bool HasRune(std::string_view s, char32_t r) {
  // The callback cannot stop the walk, so a match is only noted and the scan goes on to the end.
  bool found = false;
  utf8::ForEachRune(s, [&](char32_t c, std::size_t, std::size_t) {
    if (c == r) found = true;
  });
  return found;
}

// Returns the offset of the first rune that f rejects, or s.size() when f accepts them all.
std::size_t TrimLeftBy(std::string_view s, const std::function<bool(char32_t)>& f) {
  std::size_t i = 0;
  while (i < s.size()) {
    const utf8::Decoded d = utf8::DecodeRune(s.substr(i));
    if (!f(d.rune)) break;
    i += d.size;
  }
  return i;
}

// Returns how many bytes to keep, 0 when f accepts every rune. It decodes backwards from the end,
// so a multi-byte rune is dropped whole.
std::size_t TrimRightBy(std::string_view s, const std::function<bool(char32_t)>& f) {
  std::size_t end = s.size();
  while (end > 0) {
    const utf8::Decoded d = utf8::DecodeLastRune(s.substr(0, end));
    if (!f(d.rune)) break;
    end -= d.size;
  }
  return end;
}

// The reserved size is only a first guess, as a mapped rune may take more or fewer bytes than the
// one it replaces.
std::string MapRunes(std::string_view s, char32_t (*map)(char32_t)) {
  std::string out;
  out.reserve(s.size());
  utf8::ForEachRune(s, [&](char32_t r, std::size_t, std::size_t) { utf8::AppendRune(out, map(r)); });
  return out;
}

bool IsASCII(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

// substr stops at the end of s, so a prefix longer than s simply compares unequal.
bool HasPrefix(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The size check has to come first: without it the subtraction would wrap around and substr would
// throw.
bool HasSuffix(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool Contains(std::string_view s, std::string_view sub) { return s.find(sub) != std::string_view::npos; }

bool ContainsAny(std::string_view s, std::string_view chars) { return IndexAny(s, chars) >= 0; }

bool ContainsRune(std::string_view s, char32_t r) { return IndexRune(s, r) >= 0; }

// An empty sub is found at 0, while LastIndex finds it at s.size().
long Index(std::string_view s, std::string_view sub) {
  const std::size_t i = s.find(sub);
  return i == std::string_view::npos ? -1 : static_cast<long>(i);
}

long LastIndex(std::string_view s, std::string_view sub) {
  const std::size_t i = s.rfind(sub);
  return i == std::string_view::npos ? -1 : static_cast<long>(i);
}

// Compares runes rather than bytes, so two characters that share a byte do not match. Each rune of
// s costs a scan of chars.
long IndexAny(std::string_view s, std::string_view chars) {
  if (chars.empty()) return -1;
  long found = -1;
  std::size_t i = 0;
  while (i < s.size()) {
    const utf8::Decoded d = utf8::DecodeRune(s.substr(i));
    if (HasRune(chars, d.rune)) {
      found = static_cast<long>(i);
      break;
    }
    i += d.size;
  }
  return found;
}

long IndexRune(std::string_view s, char32_t r) {
  // A byte below 0x80 never occurs inside a multi-byte UTF-8 sequence, so a plain byte search is
  // exact here.
  if (r < 0x80) {
    const std::size_t i = s.find(static_cast<char>(r));
    return i == std::string_view::npos ? -1 : static_cast<long>(i);
  }
  if (!utf8::ValidRune(r)) return -1;
  std::size_t i = 0;
  while (i < s.size()) {
    const utf8::Decoded d = utf8::DecodeRune(s.substr(i));
    // U+FFFD matches an invalid byte as well as its own encoding.
    if (d.rune == r) return static_cast<long>(i);
    i += d.size;
  }
  return -1;
}

// Counts matches that do not overlap: "aa" occurs twice in "aaaa". An empty sub matches before
// each rune and at the end, so "abc" gives 4; Replace relies on this number.
long Count(std::string_view s, std::string_view sub) {
  if (sub.empty()) return static_cast<long>(utf8::RuneCount(s)) + 1;
  long n = 0;
  std::size_t i = 0;
  while ((i = s.find(sub, i)) != std::string_view::npos) {
    ++n;
    i += sub.size();
  }
  return n;
}

std::string TrimPrefix(std::string_view s, std::string_view prefix) {
  if (HasPrefix(s, prefix)) s.remove_prefix(prefix.size());
  return std::string(s);
}

std::string TrimSuffix(std::string_view s, std::string_view suffix) {
  if (HasSuffix(s, suffix)) s.remove_suffix(suffix.size());
  return std::string(s);
}

// The right end goes first and the left scan sees only what remains, so text that f accepts
// throughout is cut to nothing once and the left scan returns 0.
std::string TrimFunc(std::string_view s, const std::function<bool(char32_t)>& f) {
  const std::size_t end = TrimRightBy(s, f);
  s = s.substr(0, end);
  return std::string(s.substr(TrimLeftBy(s, f)));
}

std::string TrimSpace(std::string_view s) { return TrimFunc(s, unicode::IsSpace); }

std::string Trim(std::string_view s, std::string_view cutset) {
  return TrimFunc(s, [cutset](char32_t r) { return HasRune(cutset, r); });
}

std::string TrimLeft(std::string_view s, std::string_view cutset) {
  return std::string(s.substr(TrimLeftBy(s, [cutset](char32_t r) { return HasRune(cutset, r); })));
}

std::string TrimRight(std::string_view s, std::string_view cutset) {
  return std::string(s.substr(0, TrimRightBy(s, [cutset](char32_t r) { return HasRune(cutset, r); })));
}

// Splits at runs of whitespace and yields no empty pieces. For " a  b", the field starting at 1 is
// stored on reaching the space at 2, the second space changes nothing, and "b" is stored after the
// loop.
std::vector<std::string> Fields(std::string_view s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  bool in_field = false;
  std::size_t i = 0;
  while (i < s.size()) {
    const utf8::Decoded d = utf8::DecodeRune(s.substr(i));
    const bool space = unicode::IsSpace(d.rune);
    if (space && in_field) {
      out.emplace_back(s.substr(start, i - start));
      in_field = false;
    } else if (!space && !in_field) {
      start = i;
      in_field = true;
    }
    i += d.size;
  }
  if (in_field) out.emplace_back(s.substr(start));
  return out;
}

// Gives at most n pieces, the last holding the unsplit rest: "a,b,c" with n = 2 gives "a" and
// "b,c". A negative n splits everywhere and 0 gives no pieces.
std::vector<std::string> SplitN(std::string_view s, std::string_view sep, int n) {
  std::vector<std::string> out;
  if (n == 0) return out;
  if (sep.empty()) {
    // One piece per rune, the last holding the rest.
    const auto runes = static_cast<long>(utf8::RuneCount(s));
    // With an empty separator an empty s has no runes and so gives no pieces, whereas a non-empty
    // separator gives one empty piece for it.
    const long pieces = (n < 0 || n > runes) ? runes : n;
    for (long k = 0; k + 1 < pieces; ++k) {
      const std::size_t size = utf8::DecodeRune(s).size;
      out.emplace_back(s.substr(0, size));
      s.remove_prefix(size);
    }
    if (pieces > 0) out.emplace_back(s);
    return out;
  }
  // One place is kept for the rest, which is appended after the loop even when empty, so "a,"
  // splits into "a" and "".
  while (n < 0 || static_cast<long>(out.size()) + 1 < n) {
    const std::size_t i = s.find(sep);
    if (i == std::string_view::npos) break;
    out.emplace_back(s.substr(0, i));
    s.remove_prefix(i + sep.size());
  }
  out.emplace_back(s);
  return out;
}

std::vector<std::string> Split(std::string_view s, std::string_view sep) { return SplitN(s, sep, -1); }

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

// Splits at the first sep only. Without a match the whole of s is the first part and the flag is
// false, which tells this apart from a sep at the very end.
CutResult Cut(std::string_view s, std::string_view sep) {
  const std::size_t i = s.find(sep);
  if (i == std::string_view::npos) return {std::string(s), "", false};
  return {std::string(s.substr(0, i)), std::string(s.substr(i + sep.size())), true};
}

std::string Replace(std::string_view s, std::string_view old, std::string_view repl, int n) {
  if (old == repl || n == 0) return std::string(s);
  const long m = Count(s, old);
  if (m == 0) return std::string(s);
  // With n held to the number of matches, the find in the loop below always succeeds and needs no
  // check for npos.
  if (n < 0 || m < n) n = static_cast<int>(m);
  std::string out;
  std::size_t start = 0;
  for (int k = 0; k < n; ++k) {
    std::size_t j = start;
    // An empty old inserts repl before the first rune and then after each one. Replacing it by "-"
    // in "ab" makes three rounds, with j at 0, 1 and 2, and gives "-a-b-".
    if (old.empty()) {
      if (k > 0) j += utf8::DecodeRune(s.substr(start)).size;
    } else {
      j = s.find(old, start);
    }
    out.append(s.substr(start, j - start));
    out.append(repl);
    start = j + old.size();
  }
  out.append(s.substr(start));
  return out;
}

std::string ReplaceAll(std::string_view s, std::string_view old, std::string_view repl) {
  return Replace(s, old, repl, -1);
}

std::string Repeat(std::string_view s, std::size_t count) {
  std::string out;
  out.reserve(s.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += s;
  return out;
}

std::string ToLower(std::string_view s) {
  // Pure ASCII is changed byte by byte without decoding; a single byte from 0x80 up sends the
  // whole string through the rune mapping.
  if (IsASCII(s)) {
    std::string out(s);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
    return out;
  }
  return MapRunes(s, unicode::ToLower);
}

std::string ToUpper(std::string_view s) {
  if (IsASCII(s)) {
    std::string out(s);
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
    }
    return out;
  }
  return MapRunes(s, unicode::ToUpper);
}

// Each side advances by the size of its own rune, since runes that fold alike may differ in
// encoded length; comparing byte lengths up front would therefore be wrong.
bool EqualFold(std::string_view s, std::string_view t) {
  while (!s.empty() && !t.empty()) {
    const utf8::Decoded a = utf8::DecodeRune(s);
    const utf8::Decoded b = utf8::DecodeRune(t);
    s.remove_prefix(a.size);
    t.remove_prefix(b.size);
    if (a.rune != b.rune && unicode::FoldKey(a.rune) != unicode::FoldKey(b.rune)) return false;
  }
  // If only one side has run out, the other has runes left over and the two differ.
  return s.empty() && t.empty();
}

std::string ShellQuote(std::string_view s) { return ShellQuote(s, "@%+=:,./_-"); }

// Returns s bare when every byte is an ASCII letter, a digit or in plain_punct, so plain_punct
// must hold only characters the shell takes literally. Everything else is put in single quotes,
// and an empty s becomes '' so that it still counts as an argument.
std::string ShellQuote(std::string_view s, std::string_view plain_punct) {
  auto plain = [plain_punct](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           plain_punct.find(c) != std::string_view::npos;
  };
  if (!s.empty() && std::all_of(s.begin(), s.end(), plain)) return std::string(s);
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      // Nothing can be escaped within single quotes, so the quoting is closed, an escaped quote
      // added and the quoting opened again: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

}  // namespace vantel::base::strings
