// Shared by the key filter's two source files.
#pragma once

#include <cstddef>
#include <string_view>

namespace vantel::key_filter::internal {

inline constexpr unsigned char kEsc = 0x1B;
// The longest unfinished sequence held for the next chunk.
inline constexpr std::size_t kHoldMax = 32;
inline constexpr std::string_view kPasteStart = "\x1b[200~";
inline constexpr std::string_view kPasteEnd = "\x1b[201~";

// The length of the CSI sequence at in[i] (ESC [ ... up to the first byte
// from 0x40 to 0x7E); 0 when it is unfinished.
std::size_t CSILen(std::string_view in, std::size_t i);

}  // namespace vantel::key_filter::internal
