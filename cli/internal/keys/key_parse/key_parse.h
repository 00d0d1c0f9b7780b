// Key sequences as terminals send them: the kitty keyboard protocol's CSI u
// form, xterm's modifyOtherKeys form, xterm's function keys with a modifier
// and the modifier of a cursor key. Every parser takes one complete sequence
// (ESC through its final byte) and keeps no state.
//
// Modifier values are as terminals encode them: 1 + bits, with 1 shift,
// 2 alt, 4 ctrl, 8 super; 1 means none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vantel::key_parse {

inline constexpr int64_t kModShift = 1;
inline constexpr int64_t kModAlt = 2;
inline constexpr int64_t kModCtrl = 4;
inline constexpr int64_t kModSuper = 8;

// Whether the modifier value mods holds the bit (one of kMod*).
inline bool HasMod(int64_t mods, int64_t bit) { return ((mods - 1) & bit) != 0; }

// One key press as a modified-key sequence reports it.
struct ModKey {
  int64_t Code = 0;     // Unicode code point or control code (13 Enter, 27 Escape, 127 Backspace)
  int64_t Mods = 1;     // modifier value
  int64_t Shifted = 0;  // kitty's shifted code point, 0 when none was given

  // The character this key types, if it types one (no ctrl or alt, not a
  // control code, not a kitty functional key).
  std::optional<char32_t> Text() const;

  bool operator==(const ModKey&) const = default;
};

// ESC [ code[:shifted[:base]] [; mods[:event] [; text[:text...]]] u
std::optional<ModKey> ParseKittyCSIu(std::string_view seq);

// ESC [ 27 ; mods ; code ~ (Shifted is 0).
std::optional<ModKey> ParseXtermModKey(std::string_view seq);

struct FnKey {
  int64_t Number = 0;  // 2 Insert, 3 Delete, 5 Page Up, 6 Page Down, 15 F5, ...
  int64_t Mods = 1;
  bool operator==(const FnKey&) const = default;
};

// ESC [ number [; mods] ~ (not the modifyOtherKeys form).
std::optional<FnKey> ParseXtermFnKeyMod(std::string_view seq);

// The modifier of ESC [ X, ESC [ n X or ESC [ 1 ; mods X (X from A to Z).
std::optional<int64_t> CSICursorMod(std::string_view seq);

// Whether b, after an ESC, starts a CSI, SS3, DCS, SOS, OSC, PM or APC
// sequence ("[", "O", "P", "X", "]", "^", "_").
bool IsSequenceIntroducer(unsigned char b);

// The length of the CSI sequence that starts at s[0] == '[' (the byte after
// its ESC), through its final byte (0x40..0x7E); 0 when s holds no final
// byte yet.
std::size_t ScanCSILen(std::string_view s);

// Whether s starts with a two-byte SS3 sequence: "O" and a final byte.
bool IsSS3Sequence(std::string_view s);

}  // namespace vantel::key_parse
