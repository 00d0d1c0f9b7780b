// Delimiting escape sequences in terminal output, shared by the output
// filters (the mode trackers, the cursor tracker, the screen clamp).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantel::csi {

inline constexpr unsigned char kEsc = 0x1B;
inline constexpr unsigned char kBel = 0x07;

// 0x30 to 0x3F.
inline bool IsParamByte(unsigned char b) { return b >= 0x30 && b <= 0x3F; }
// 0x20 to 0x2F.
inline bool IsIntermediateByte(unsigned char b) { return b >= 0x20 && b <= 0x2F; }
// 0x20 to 0x3F.
inline bool IsParamOrIntermediate(unsigned char b) { return b >= 0x20 && b <= 0x3F; }
// The byte after ESC that opens a DCS, SOS, OSC, PM or APC string.
inline bool IsStringIntroducer(unsigned char b) {
  return b == 'P' || b == 'X' || b == ']' || b == '^' || b == '_';
}

struct Sequence {
  std::size_t length = 0;   // bytes of the sequence (the input's length when incomplete)
  unsigned char final = 0;  // its last byte; 0 when incomplete
  bool complete = false;
};

// One escape sequence at the start of b (which begins with ESC): a two-byte
// escape when the second byte is not '[', else ESC [ up to and including the
// first byte outside 0x20..0x3F.
inline Sequence ScanSequence(std::string_view b) {
  if (b.size() < 2) return {b.size(), 0, false};
  const auto* p = reinterpret_cast<const unsigned char*>(b.data());
  if (p[1] != '[') return {2, p[1], true};
  for (std::size_t i = 2; i < b.size(); ++i) {
    if (!IsParamOrIntermediate(p[i])) return {i + 1, p[i], true};
  }
  return {b.size(), 0, false};
}

struct Terminator {
  std::size_t length = 0;  // bytes of the body through the terminator
  bool found = false;
};

// The end of a control string's body: the first BEL, or the first ESC '\'.
Terminator ScanStringTerminator(std::string_view body);

// The first p >= from where s holds ESC, then `second`, then `third`
// (npos when none). It searches for the third byte, which in ordinary
// output is much rarer than ESC.
std::size_t FindIntro(std::string_view s, std::size_t from, char second, char third);
// The same, searching backwards: the last p < end where the three bytes
// start and fit before end.
std::size_t FindIntroBefore(std::string_view s, std::size_t end, char second, char third);

// The bytes a stateful scanner works on: the bytes it held back from the last
// chunk (taken out of `pending`) followed by `chunk`. `joined` is the storage
// when both are non-empty; the result points into it or into `chunk`.
inline std::string_view TakePending(std::string& pending, std::string_view chunk, std::string& joined) {
  if (pending.empty()) return chunk;
  joined = std::move(pending);
  pending.clear();
  joined.append(chunk);
  return joined;
}

}  // namespace vantel::csi
