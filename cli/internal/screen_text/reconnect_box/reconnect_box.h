// The rounded box drawn on the bottom rows while an attach reconnects: a
// title row with the status and a spinner, rows of lettered options, and a
// bottom border carrying a key hint. A pure renderer: a Model in, terminal
// bytes out; it keeps no state and writes nothing. Any box of the same shape
// (a take-over question with y and n, a "starting…" box) draws through it
// with its own status, options and hint.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantel::reconnect_box {

// One choice: the letter that runs it and its label.
struct Option {
  char32_t Key = 0;
  std::string Label;
  bool operator==(const Option&) const = default;
};

struct Model {
  std::string Status;            // the title, e.g. "reconnecting…"; empty: a plain top border
  std::string Spinner;           // the current spinner frame, empty for none
  std::vector<Option> Options;   // in display order
  int Selected = -1;             // the highlighted option; not a valid index: none
  int Width = 0;                 // the terminal's columns
  std::string Detail;            // drawn after the status as " — " + Detail
  int Height = 0;                // rows available; the box ends on row Height
  bool Drafting = false;         // a composer line is being typed in the box
  std::string Hint;              // when not empty, Hint and ShortHint replace
  std::string ShortHint;         //   the default hint pair
};

// The ten spinner frames shared by the boxes of the attach; frame n is
// entry n mod 10.
inline constexpr std::string_view kSpinnerFrames[10] = {"·", "✢", "✳", "✶", "✻", "✽", "✻", "✶", "✳", "✢"};
std::string_view SpinnerFrame(std::int64_t n);

// Rows the box takes at the bottom: 0 (not drawn) when Width < 20 or when
// the box would leave no row above it.
int Reserved(const Model& m);

// The bytes that draw the box: cursor hidden, then each row placed on its
// line (CUP) after erasing it; the first row is a blank spacer and the last
// is row Height. Empty when Reserved is 0. The cursor is left hidden.
std::string Render(const Model& m);

// The painted rows of the box, top to bottom (spacer first), without the
// cursor moves; empty when Reserved is 0.
std::vector<std::string> Lines(const Model& m);

// s cut to width cells, ending in "…" when cut; empty for width ≤ 0. A
// double-width character that would straddle the limit is left out whole.
std::string Clip(std::string_view s, int width);

// s without its SGR runs (ESC [ … m); an ESC [ with no later m drops the
// rest of the text.
std::string StripSGR(std::string_view s);

// The cells s takes on screen, SGR runs not counted.
int Width(std::string_view s);

}  // namespace vantel::reconnect_box
