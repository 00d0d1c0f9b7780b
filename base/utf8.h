// UTF-8 decoding and encoding with the usual replacement rule: every byte that
// does not start a valid, shortest-form sequence decodes as U+FFFD of width 1.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantel::base::utf8 {

inline constexpr char32_t kRuneError = 0xFFFD;
inline constexpr char32_t kMaxRune = 0x10FFFF;

struct Decoded {
  char32_t rune;
  std::size_t size;  // bytes consumed; 0 only for empty input
};

// Decodes the rune starting at s[0]. Invalid input yields {U+FFFD, 1}.
Decoded DecodeRune(std::string_view s);

// Decodes the rune ending at s[s.size()-1] (for walking backwards).
Decoded DecodeLastRune(std::string_view s);

// Appends the UTF-8 form of r; surrogates and out-of-range values append U+FFFD.
void AppendRune(std::string& out, char32_t r);
std::string EncodeRune(char32_t r);

// Bytes needed to encode r (3 for invalid runes, which encode as U+FFFD).
std::size_t RuneLen(char32_t r);

bool ValidString(std::string_view s);
bool ValidRune(char32_t r);

// Number of runes, counting each invalid byte as one.
std::size_t RuneCount(std::string_view s);

// The length of s's leading run of ASCII bytes, found a word at a time: the
// text measured is mostly ASCII around a few icons.
std::size_t AsciiPrefix(std::string_view s);

// Whether s[0] can begin a rune (is not a continuation byte).
inline bool RuneStart(unsigned char b) { return (b & 0xC0) != 0x80; }

// s with every invalid byte replaced by U+FFFD (one replacement per byte).
std::string Sanitize(std::string_view s);
// s with every run of invalid bytes replaced by one U+FFFD.
std::string SanitizeRuns(std::string_view s);

// Calls f(rune, byte_offset, size) for each rune of s.
template <class F>
void ForEachRune(std::string_view s, F&& f) {
  std::size_t i = 0;
  while (i < s.size()) {
    Decoded d = DecodeRune(s.substr(i));
    f(d.rune, i, d.size);
    i += d.size;
  }
}

}  // namespace vantel::base::utf8
