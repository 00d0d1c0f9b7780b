// Small string helpers in the manner of a classic strings package. Texts are
// UTF-8; where a rune matters (spaces, cut sets, case), each invalid byte
// counts as one rune U+FFFD. Results are owned strings, so they never dangle.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vantel::base::strings {

bool HasPrefix(std::string_view s, std::string_view prefix);
bool HasSuffix(std::string_view s, std::string_view suffix);
bool Contains(std::string_view s, std::string_view sub);
// Whether s holds any rune of chars.
bool ContainsAny(std::string_view s, std::string_view chars);
bool ContainsRune(std::string_view s, char32_t r);

// Byte offset of the first sub in s, or -1.
long Index(std::string_view s, std::string_view sub);
long LastIndex(std::string_view s, std::string_view sub);
// Byte offset of the first rune of s that is in chars, or -1.
long IndexAny(std::string_view s, std::string_view chars);
long IndexRune(std::string_view s, char32_t r);
// Number of non-overlapping sub in s; for an empty sub, runes + 1.
long Count(std::string_view s, std::string_view sub);

std::string TrimPrefix(std::string_view s, std::string_view prefix);
std::string TrimSuffix(std::string_view s, std::string_view suffix);
// Without the leading and trailing white space (unicode::IsSpace).
std::string TrimSpace(std::string_view s);
// Without the leading and trailing runes that are in cutset.
std::string Trim(std::string_view s, std::string_view cutset);
std::string TrimLeft(std::string_view s, std::string_view cutset);
std::string TrimRight(std::string_view s, std::string_view cutset);
// Without the leading and trailing runes for which f is true.
std::string TrimFunc(std::string_view s, const std::function<bool(char32_t)>& f);

// The pieces of s between runs of white space; none for a blank s.
std::vector<std::string> Fields(std::string_view s);
// The pieces of s between each sep; with an empty sep, each rune of s.
std::vector<std::string> Split(std::string_view s, std::string_view sep);
// Like Split, at most n pieces (the last holds the rest); n == 0 gives none,
// n < 0 all.
std::vector<std::string> SplitN(std::string_view s, std::string_view sep, int n);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);

struct CutResult {
  std::string before;
  std::string after;
  bool found = false;
};
// s split around the first sep; when sep is absent, before is s.
CutResult Cut(std::string_view s, std::string_view sep);

// s with the first n (all when n < 0) non-overlapping old replaced by repl. An
// empty old matches before every rune and at the end.
std::string Replace(std::string_view s, std::string_view old, std::string_view repl, int n);
std::string ReplaceAll(std::string_view s, std::string_view old, std::string_view repl);
std::string Repeat(std::string_view s, std::size_t count);

// Unicode case mapping of every rune. An all-ASCII s maps byte by byte;
// otherwise invalid bytes come out as U+FFFD.
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);
// Whether s and t are equal under simple Unicode case folding.
bool EqualFold(std::string_view s, std::string_view t);

// s as one word of a POSIX shell command line: unchanged when it is made of
// characters no shell treats specially (letters, digits and "@%+=:,./_-"),
// else in single quotes with each ' written as '\''. An empty s is ''.
std::string ShellQuote(std::string_view s);
// The same with the punctuation left bare given as plain_punct (letters and
// digits are always bare): a stricter set for words from outside.
std::string ShellQuote(std::string_view s, std::string_view plain_punct);

}  // namespace vantel::base::strings
