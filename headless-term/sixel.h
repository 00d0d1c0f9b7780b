// Sixel images: the data of a DCS q string decoded into RGBA pixels.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantel::term {

struct SixelImage {
  std::uint32_t Width = 0;
  std::uint32_t Height = 0;
  std::string Data;  // RGBA, rows top to bottom
  bool Transparent = false;
};

struct RGBA {
  std::uint8_t R = 0, G = 0, B = 0, A = 0;
  bool operator==(const RGBA&) const = default;
};

// The raster a sixel string may paint: pixels beyond it are not set.
inline constexpr int kMaxSixelWidth = 4096;
inline constexpr int kMaxSixelHeight = 4096;

SixelImage ParseSixel(const std::vector<int>& params, std::string_view data);
RGBA HlsToRGB(std::int64_t hue, std::int64_t lightness, std::int64_t saturation);

}  // namespace vantel::term
