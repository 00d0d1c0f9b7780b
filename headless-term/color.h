// Colour values of the emulator: a named colour, a palette index or a literal
// RGB colour, held in one tagged 32-bit word so that a cell stays small. The
// kind is never folded into RGB: the screen model reads it back by kind.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vantel::term {

// Names of the named colours beyond the sixteen ANSI ones (0-7, bright 8-15).
enum NamedColor : int {
  kNamedForeground = 256,
  kNamedBackground = 257,
  kNamedCursor = 258,
  kNamedDimBlack = 259,  // 259-266: dim black to dim white
  kNamedDimWhite = 266,
  kNamedBrightForeground = 267,
  kNamedDimForeground = 268,
};

// 8-bit red, green, blue and alpha.
struct RGBA8 {
  std::uint8_t R = 0, G = 0, B = 0, A = 255;
  bool operator==(const RGBA8&) const = default;
};

// Four 16-bit channels, the answer of the RGBA query.
struct RGBA16 {
  std::uint16_t R = 0, G = 0, B = 0, A = 0;
  bool operator==(const RGBA16&) const = default;
};

class Color {
 public:
  enum Kind : std::uint8_t { kNone = 0, kNamed = 1, kIndexed = 2, kRGB = 3 };

  // No colour (only an underline colour is ever none).
  constexpr Color() = default;
  static constexpr Color Named(int name) { return Color(kNamed, static_cast<std::uint32_t>(name) & kValueMask); }
  static constexpr Color Indexed(int index) {
    return Color(kIndexed, static_cast<std::uint32_t>(index) & kValueMask);
  }
  static constexpr Color RGB(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return Color(kRGB, (std::uint32_t{r} << 16) | (std::uint32_t{g} << 8) | b);
  }

  constexpr Kind kind() const { return static_cast<Kind>(v_ >> kTagShift); }
  constexpr bool present() const { return kind() != kNone; }
  // The name of a named colour, the index of an indexed one.
  constexpr int Name() const { return static_cast<int>(v_ & kValueMask); }
  constexpr int Index() const { return static_cast<int>(v_ & kValueMask); }
  constexpr std::uint8_t R() const { return static_cast<std::uint8_t>(v_ >> 16); }
  constexpr std::uint8_t G() const { return static_cast<std::uint8_t>(v_ >> 8); }
  constexpr std::uint8_t B() const { return static_cast<std::uint8_t>(v_); }

  // The RGBA query: the channels of an RGB colour widened to 16 bits; opaque
  // black for named and indexed colours, whose real colour is found by kind.
  RGBA16 RGBA() const;

  constexpr bool operator==(const Color&) const = default;
  constexpr std::uint32_t raw() const { return v_; }

 private:
  static constexpr int kTagShift = 24;
  static constexpr std::uint32_t kValueMask = 0xFFFFFF;
  constexpr Color(Kind k, std::uint32_t value) : v_((std::uint32_t{k} << kTagShift) | value) {}
  std::uint32_t v_ = 0;
};
static_assert(sizeof(Color) == 4);

// The built-in 256-colour palette and the default colours.
const std::array<RGBA8, 256>& Palette();
inline constexpr RGBA8 kDefaultForeground{0xE5, 0xE5, 0xE5, 255};
inline constexpr RGBA8 kDefaultBackground{0x00, 0x00, 0x00, 255};
inline constexpr RGBA8 kDefaultCursor{0xE5, 0xE5, 0xE5, 255};

// The colour of a named colour; unknown names fall back to the default
// foreground (foreground true) or background.
RGBA8 ResolveNamedColor(int name, bool foreground);
// The colour of any colour value, none included.
RGBA8 ResolveDefaultColor(const Color& c, bool foreground);

// Parses an X11 colour name or value as sent in OSC 4/10/11/12: "rgb:R/G/B"
// with 1-4 hex digits per channel, or "#RGB" with 1-4 digits per channel.
std::optional<Color> ParseColorSpec(std::string_view text);

}  // namespace vantel::term
