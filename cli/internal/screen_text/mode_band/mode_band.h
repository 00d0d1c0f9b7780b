// The one-row bands that announce a mode of an attach that is not plain
// writing: a coloured chip on the left, middle segments, right-aligned
// segments, and a fixed order in which segments are given up when the row
// is narrow. Pure: a Band is a value, Render returns the bytes of one row
// (no cursor movement, no erase); the caller positions and writes them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantel::mode_band {

// One segment; segments sharing an ID are dropped together, an empty Text
// is never shown.
struct Seg {
  std::string ID;
  std::string Text;
};

// The palette of a band: 0 violet, 1 green, 2 amber, 3 grey.
using Kind = int;

struct Band {
  Kind kind = 0;
  std::string Chip;
  std::vector<Seg> Mid;
  std::vector<Seg> Right;
  std::vector<std::string> Drops;  // segment ids in the order they are given up
  std::string One;                 // the whole band as one short text (rows under 21 cells)

  // Exactly `width` cells whenever the band fits after dropping; empty for
  // a width below 1.
  std::string Render(int width) const;
};

// The device label up to its first " (" when that does not start it.
std::string ShortDevice(std::string_view device);

// The band the writer sees while another device asks for write; seconds
// below 0 show no count.
Band AskBand(std::string_view device, int seconds);

// The violet band of view mode: who writes (empty: nobody), in which mode,
// whether they are typing, notes, and the keys text on the right.
Band ViewBand(std::string_view device, std::string_view mode, std::string_view keys, bool typing,
              const std::vector<std::string>& notes);

// The band of a viewer deciding on a take-over (green), or, while asking,
// waiting for the writer's answer (amber); held live frames show as a count.
Band TakeBand(std::string_view device, std::string_view idle, std::string_view typed_ago, int held, bool asking);

// The press-and-hold band: progress from 0 to 1; release holds to give write
// up rather than take it.
Band HoldBand(bool release, double progress);

// The notice that another device took write.
Band LostBand(std::string_view device, std::string_view mode);

// The notice that a take widened the screen from one width to another and
// older narrow output was wiped.
Band WipeBand(int from, int to);

}  // namespace vantel::mode_band
