// Pieces the compose box's borders share: colours, chips and their painting,
// the route tag. Internal to the component.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/screen_text/compose_box/compose_box.h"

namespace vantel::compose_box::internal {

inline constexpr std::string_view kReset = "\x1b[0m";
inline constexpr std::string_view kDim = "\x1b[38;2;116;120;128m";
inline constexpr std::string_view kYellow = "\x1b[38;2;255;215;70m";
inline constexpr std::string_view kHintGrey = "\x1b[38;2;186;192;204m";
inline constexpr std::string_view kLiveGreen = "\x1b[38;2;150;225;150m";
inline constexpr std::string_view kSky = "\x1b[38;2;150;215;245m";
inline constexpr std::string_view kAmber = "\x1b[38;2;225;180;90m";
inline constexpr std::string_view kRed = "\x1b[38;2;225;90;90m";
inline constexpr std::string_view kViolet = "\x1b[38;2;190;170;245m";
inline constexpr std::string_view kUnreadViolet = "\x1b[38;2;185;156;240m";
inline constexpr std::string_view kRule = "─";

// Borders and chips go dim grey when the session is offline or keys go to
// the remote program.
bool Dimmed(const Model& m);
// The border and chip colour of the host load (or dim grey).
std::string Fg(const Model& m);
// The same in bold: the prompt glyph's colour.
std::string BoldFg(const Model& m);

// Characters (code points) of s: chip widths are counted this way.
int Chars(std::string_view s);
std::string Repeat(std::string_view s, int n);
// Row `row`, column 1, cleared.
void At(std::string& out, int row);

struct TopChip {
  std::string text;     // plain, for widths
  std::string sgr;
  std::string painted;  // with colour changes inside; empty: text
  const std::string& body() const { return painted.empty() ? text : painted; }
};

struct VersionChip {
  std::string label;  // "cli" or "pty"
  std::string value;  // empty: no chip
  std::string sgr;
  int width() const { return value.empty() ? 0 : Chars(label) + Chars(value) + 3; }
};

// The live/uptime chip, when either is known.
void AppendAgeChip(const Model& m, std::vector<TopChip>& chips);
// The scrollback size chip in its level's colour, when known.
void AppendHistoryChip(const Model& m, std::vector<TopChip>& chips);
// The cli chip: yellow when an update is known and nothing dims the box.
VersionChip CliChip(const Model& m);
// The pty chip: yellow when the daemon has an update or the holder is older.
VersionChip PtyChip(const Model& m);

// Cells of chips[from..] and the version chip with their separators.
int ChipsRight(const std::vector<TopChip>& chips, std::size_t from, int version);
// chips[from..] and the version chip as the right side of a top border;
// closes the colour when there is no version chip.
void PaintChipsRight(std::string& out, const Model& m, const std::vector<TopChip>& chips, std::size_t from,
                     const VersionChip& version);
void PaintVersionChip(std::string& out, const VersionChip& chip);
// The row as border line only.
void PaintBorder(std::string& out, const Model& m, int row);
// Route with the user part coloured (left plain when the box is dimmed).
std::string PaintRoute(const Model& m, const std::string& fg);

// The top border naming the shown target, with a status label and colour.
void PaintTargetTop(std::string& out, const Model& m, int row, const std::string& status, const std::string& sgr);

}  // namespace vantel::compose_box::internal
