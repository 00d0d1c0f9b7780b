// The divider row drawn above the remote screen when an attach opens right
// after the session picker left the screen: a chip "▼ remote · opened", the
// session's name and short id, the route and the time, dropping detail as
// the width shrinks so the row is always exactly the width asked for.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/timefmt.h"

namespace vantel::remote_divider {

enum class Mode : int {
  kColor = 0,      // the blue bar
  kPlain = 1,      // rules and text, no colour (NO_COLOR)
  kPlainText = 2,  // plain with ASCII glyphs (the text glyph set)
};

// The mode for this run: the text glyph set wins over NO_COLOR.
Mode ModeFor(bool text_glyphs, std::string_view no_color);

enum class Kind : int { kNew = 0, kOpened = 1 };

// The glyphs of one mode.
struct Glyphs {
  std::string arrow;
  std::string sep;
  std::string rule;
  std::string ellipsis;
};
Glyphs GlyphsFor(Mode mode);

// Which details a row carries (one tier of the fallback order).
struct Tier {
  bool time = false;
  bool event = false;
  bool full_route = false;
  bool dim_id = false;
  bool route = false;
};
// The six tiers, most detailed first.
const std::vector<Tier>& Tiers();

struct Part {
  std::string text;
  bool dim = false;
  bool operator==(const Part&) const = default;
};

struct Row {
  bool tight = false;  // no chip padding (while the name is being clipped)
  std::string head;
  std::vector<Part> parts;
  std::string time;
  bool operator==(const Row&) const = default;
};

struct Input {
  Kind kind = Kind::kOpened;
  std::string name;  // primary name, may be empty
  std::string id;    // short id, may be empty
  std::string route;
  std::string via;
};

// The whole row, exactly width columns ("" for width <= 0). now is shown
// as hours and minutes in its own zone (callers pass local time). Texts are
// drawn as given: clean outside text first.
std::string Render(int width, base::Time now, const Input& in, Mode mode);

// The pieces Render is made of, exposed for tests.
// clip_width < 0: no clipping of the name.
Row Build(base::Time now, const Tier& tier, int clip_width, const Input& in, const Glyphs& g);
// The row in the mode's form and whether it fits width.
std::pair<std::string, bool> RenderRow(int width, Mode mode, const Row& row, const Glyphs& g);
std::string ChipOnly(int width, Mode mode, std::string_view head, std::string_view ellipsis);
// text cut to width columns with the ellipsis after the cut.
std::string Clip(std::string_view text, int width, std::string_view ellipsis);

}  // namespace vantel::remote_divider
