/*
 * Builds the 256-entry palette at compile time and turns a Color of each kind into concrete 8-bit
 * channels, with that one table and three default constants behind the answers.
 * ResolveDefaultColor chooses by kind and hands named colours to ResolveNamedColor, which reads
 * the palette, a default or a dimmed copy of either. ParseColorSpec works the other way, from
 * request text to a literal RGB Color, and returns an empty optional for text it can't read.
 * Nothing here changes at run time, so calls may come in any order.
 */
#include "headless-term/color.h"

#include <cctype>

namespace vantel::term {

namespace {

constexpr std::array<RGBA8, 256> BuildPalette() {
  std::array<RGBA8, 256> p{};
  constexpr std::uint32_t kAnsi[16] = {0x000000, 0xCD3131, 0x0DBC79, 0xE5E510, 0x2472C8, 0xBC3FBC,
                                       0x11A8CD, 0xE5E5E5, 0x666666, 0xF14C4C, 0x23D18B, 0xF5F543,
                                       0x3B8EEA, 0xD670D6, 0x29B8DB, 0xFFFFFF};
  for (int i = 0; i < 16; ++i) {
    p[i] = RGBA8{static_cast<std::uint8_t>(kAnsi[i] >> 16), static_cast<std::uint8_t>(kAnsi[i] >> 8),
                 static_cast<std::uint8_t>(kAnsi[i]), 255};
  }
  // The cube uses evenly spaced levels (0, 51, ... 255).
  for (int r = 0; r < 6; ++r) {
    for (int g = 0; g < 6; ++g) {
      for (int b = 0; b < 6; ++b) {
        // The cube fills entries 16 to 231 with blue moving fastest: r=5, g=2, b=0 lands on
        // 16+180+12 = 208 and holds (255, 102, 0).
        p[16 + 36 * r + 6 * g + b] = RGBA8{static_cast<std::uint8_t>(r * 51), static_cast<std::uint8_t>(g * 51),
                                           static_cast<std::uint8_t>(b * 51), 255};
      }
    }
  }
  for (int k = 0; k < 24; ++k) {
    // The greys run from 8 to 238 in steps of 10, so the ramp contains neither pure black nor pure
    // white.
    auto v = static_cast<std::uint8_t>(8 + 10 * k);
    p[232 + k] = RGBA8{v, v, v, 255};
  }
  return p;
}

constexpr std::array<RGBA8, 256> kPalette = BuildPalette();

// For example 0xE5 (229) gives 151.14 and so 151.
RGBA8 Dim(RGBA8 c) {
  // Truncation toward zero, channel by channel.
  auto d = [](std::uint8_t v) { return static_cast<std::uint8_t>(static_cast<double>(v) * 0.66); };
  return RGBA8{d(c.R), d(c.G), d(c.B), 255};
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Parses 1-4 hex digits; returns the value and the digit count.
bool ParseHex(std::string_view s, unsigned& value) {
  // Four digits at most keep the value within 0xFFFF, which the scaling in ParseColorSpec counts
  // on.
  if (s.empty() || s.size() > 4) return false;
  value = 0;
  for (char c : s) {
    int h = HexValue(c);
    if (h < 0) return false;
    value = value * 16 + static_cast<unsigned>(h);
  }
  return true;
}

}  // namespace

RGBA16 Color::RGBA() const {
  if (kind() == kRGB) {
    // Multiplying by 257 repeats the byte in both halves: 0xAB becomes 0xABAB and 255 becomes
    // 65535, so full intensity stays full.
    auto w = [](std::uint8_t v) { return static_cast<std::uint16_t>(v * 257); };
    return RGBA16{w(R()), w(G()), w(B()), 0xFFFF};
  }
  return RGBA16{0, 0, 0, 0xFFFF};
}

const std::array<RGBA8, 256>& Palette() { return kPalette; }

RGBA8 ResolveNamedColor(int name, bool foreground) {
  if (name >= 0 && name <= 15) return kPalette[name];
  switch (name) {
    case kNamedForeground:
      return kDefaultForeground;
    case kNamedBackground:
      return kDefaultBackground;
    case kNamedCursor:
      return kDefaultCursor;
    case kNamedBrightForeground:
      return kPalette[15];
    case kNamedDimForeground:
      return Dim(kDefaultForeground);
    default:
      break;
  }
  // The dim names follow the order of the first eight palette entries: 261 is entry 2, dimmed.
  if (name >= kNamedDimBlack && name <= kNamedDimWhite) return Dim(kPalette[name - kNamedDimBlack]);
  return foreground ? kDefaultForeground : kDefaultBackground;
}

RGBA8 ResolveDefaultColor(const Color& c, bool foreground) {
  switch (c.kind()) {
    case Color::kNone:
      return foreground ? kDefaultForeground : kDefaultBackground;
    case Color::kRGB:
      return RGBA8{c.R(), c.G(), c.B(), 255};
    case Color::kIndexed:
      // An index can hold 24 bits, so the table is read only after this check; a negative index
      // was masked to a large one and ends here too.
      if (c.Index() > 255) return foreground ? kDefaultForeground : kDefaultBackground;
      return kPalette[c.Index()];
    case Color::kNamed:
      return ResolveNamedColor(c.Name(), foreground);
  }
  RGBA16 q = c.RGBA();
  return RGBA8{static_cast<std::uint8_t>(q.R >> 8), static_cast<std::uint8_t>(q.G >> 8),
               static_cast<std::uint8_t>(q.B >> 8), static_cast<std::uint8_t>(q.A >> 8)};
}

std::optional<Color> ParseColorSpec(std::string_view text) {
  unsigned ch[3];
  if (text.size() > 4 && (text.substr(0, 4) == "rgb:" || text.substr(0, 4) == "RGB:")) {
    std::string_view rest = text.substr(4);
    for (int i = 0; i < 3; ++i) {
      std::size_t slash = rest.find('/');
      std::string_view part = i < 2 ? rest.substr(0, slash) : rest;
      // The last channel takes all that remains, so a fourth "/part" fails as a non-hex digit.
      if ((i < 2 && slash == std::string_view::npos) || !ParseHex(part, ch[i])) return std::nullopt;
      // Scale n hex digits to 8 bits.
      unsigned max = (1u << (4 * part.size())) - 1;
      // Adding max / 2 rounds to the nearest: "8" gives (8*255 + 7) / 15 = 136, and "f" gives
      // exactly 255.
      ch[i] = (ch[i] * 255 + max / 2) / max;
      if (i < 2) rest = rest.substr(slash + 1);
    }
    return Color::RGB(static_cast<std::uint8_t>(ch[0]), static_cast<std::uint8_t>(ch[1]),
                      static_cast<std::uint8_t>(ch[2]));
  }
  if (!text.empty() && text[0] == '#') {
    std::string_view digits = text.substr(1);
    if (digits.empty() || digits.size() % 3 != 0 || digits.size() > 12) return std::nullopt;
    std::size_t n = digits.size() / 3;
    for (int i = 0; i < 3; ++i) {
      if (!ParseHex(digits.substr(i * n, n), ch[i])) return std::nullopt;
      // The legacy form keeps the high bits of each channel.
      int bits = static_cast<int>(4 * n);
      // One digit is shifted up, so "#800" has red 0x80 where "rgb:8/0/0" has 0x88; with three
      // digits 0xABC becomes 0xAB.
      ch[i] = bits >= 8 ? ch[i] >> (bits - 8) : ch[i] << (8 - bits);
    }
    return Color::RGB(static_cast<std::uint8_t>(ch[0]), static_cast<std::uint8_t>(ch[1]),
                      static_cast<std::uint8_t>(ch[2]));
  }
  return std::nullopt;
}

}  // namespace vantel::term
