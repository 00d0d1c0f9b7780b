/*
 * Builds a one-row divider that is exactly as wide as asked, giving up detail until it fits.
 * Render walks the tiers from most to least detailed; for each one Build picks the texts and
 * RenderRow lays them out, reporting whether they fit. When no tier fits, Render shortens the name
 * a column at a time, then tries the bare head, and finally falls back to ChipOnly, which cuts or
 * pads the head to any positive width. ColorRow and PlainRow each do their own width arithmetic,
 * so a layout change there must keep the measured and emitted columns equal.
 */
#include "cli/internal/screen_text/remote_divider/remote_divider.h"

#include "base/format.h"
#include "base/utf8.h"
#include "cli/internal/screen_text/text_width/text_width.h"

namespace vantel::remote_divider {
namespace {

constexpr std::string_view kChipSGR = "\x1b[0;1;48;2;97;175;239;38;2;27;38;51m";
// The leading 0 ends the chip's bold. The three colours below set only the foreground, so this
// background runs on to the reset.
constexpr std::string_view kBarSGR = "\x1b[0;48;2;47;74;107;38;2;229;238;251m";
constexpr std::string_view kSepSGR = "\x1b[38;2;147;164;185m";
constexpr std::string_view kTextSGR = "\x1b[38;2;229;238;251m";
constexpr std::string_view kDimSGR = "\x1b[38;2;174;189;207m";
constexpr std::string_view kReset = "\x1b[0m";
constexpr int kChipMin = 17;

int Width(std::string_view s) { return text_width::String(s); }

std::string Spaces(int n) { return n > 0 ? std::string(static_cast<std::size_t>(n), ' ') : std::string(); }

std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Columns taken by the parts and the separators between them, without the blank that ColorRow puts
// in front.
int MidWidth(const std::vector<Part>& parts, int sep_pad) {
  int w = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) w += sep_pad;
    w += Width(parts[i].text);
  }
  return w;
}

std::pair<std::string, bool> ColorRow(int width, const Row& row, const Glyphs& g) {
  const std::string pad = "  " + g.sep + "  ";
  std::string chip = " " + row.head;
  // The minimum counts the leading blank but not the closing one added below, so a short head
  // gives an 18-column chip.
  if (!row.tight) {
    while (Width(chip) < kChipMin) chip += ' ';
  }
  chip += ' ';
  int used = Width(chip);
  if (!row.parts.empty()) used += MidWidth(row.parts, Width(pad)) + 1;
  const int tw = Width(row.time);
  // A time needs two blanks on each side; without one, a single closing blank is enough. Full
  // details use 52 columns, so a 5-column time fits from width 61.
  const int time_room = row.time.empty() ? 1 : tw + 4;
  if (width < used + time_room) return {{}, false};
  std::string out;
  out += kChipSGR;
  out += chip;
  out += kBarSGR;
  if (!row.parts.empty()) out += ' ';
  for (std::size_t i = 0; i < row.parts.size(); ++i) {
    if (i > 0) {
      out += kSepSGR;
      out += pad;
      out += kTextSGR;
    }
    if (row.parts[i].dim) {
      out += kDimSGR;
      out += row.parts[i].text;
      out += kTextSGR;
    } else {
      out += row.parts[i].text;
    }
  }
  // The blanks absorb all spare width: 80 - 52 - 5 - 2 leaves 21 before the time.
  out += Spaces(width - used - tw - (row.time.empty() ? 0 : 2));
  if (!row.time.empty()) out += row.time + "  ";
  out += kReset;
  return {out, true};
}

std::pair<std::string, bool> PlainRow(int width, const Row& row, const Glyphs& g) {
  std::string body = g.rule + g.rule + " " + row.head;
  for (const Part& p : row.parts) body += "  " + p.text;
  body += ' ';
  std::string tail;
  if (!row.time.empty()) tail = " " + row.time + " " + g.rule + g.rule;
  const int fill = width - Width(body) - Width(tail);
  // At least two rules must close the body. A 38-column body fits from width 40, or from 49 with
  // the 9-column tail.
  if (fill < 2) return {{}, false};
  return {body + Repeat(g.rule, fill) + tail, true};
}

}  // namespace

Mode ModeFor(bool text_glyphs, std::string_view no_color) {
  if (text_glyphs) return Mode::kPlainText;
  if (!no_color.empty()) return Mode::kPlain;
  return Mode::kColor;
}

// The rule and ellipsis must stay one column wide: PlainRow repeats the rule once per free column
// and Clip holds back one column for the ellipsis.
Glyphs GlyphsFor(Mode mode) {
  if (mode == Mode::kPlainText) return Glyphs{"v", "|", "-", "~"};
  return Glyphs{"▼", "·", "─", "…"};
}

// Values follow the field order of Tier: time, event, full_route, dim_id, route. Each tier
// switches off the leftmost one still on, so reordering the fields would change what is dropped
// first.
const std::vector<Tier>& Tiers() {
  static const std::vector<Tier> tiers = {
      {true, true, true, true, true},      {false, true, true, true, true},    {false, false, true, true, true},
      {false, false, false, true, true},   {false, false, false, false, true}, {false, false, false, false, false},
  };
  return tiers;
}

// The ellipsis is added even when width is 0, so callers pass at least 1 for text that may need
// cutting.
std::string Clip(std::string_view text, int width, std::string_view ellipsis) {
  if (Width(text) <= width) return std::string(text);
  std::string out;
  int w = 0;
  std::string_view rest = text;
  while (!rest.empty()) {
    const base::utf8::Decoded d = base::utf8::DecodeRune(rest);
    const int rw = text_width::Rune(d.rune);
    if (w + rw > width - 1) break;
    out.append(rest.substr(0, d.size));
    w += rw;
    rest.remove_prefix(d.size);
  }
  out += ellipsis;
  return out;
}

Row Build(base::Time now, const Tier& tier, int clip_width, const Input& in, const Glyphs& g) {
  Row row;
  row.head = g.arrow + " remote";
  if (tier.event) row.head += " " + g.sep + " " + (in.kind == Kind::kOpened ? "opened" : "new");
  std::string shown = in.name.empty() ? in.id : in.name;
  if (clip_width >= 0) shown = Clip(shown, clip_width, g.ellipsis);
  if (!shown.empty()) row.parts.push_back({shown, false});
  // When the name is empty the id already stands in its place, so it is not added a second time.
  if (tier.dim_id && !in.name.empty() && !in.id.empty()) row.parts.push_back({in.id, true});
  if (tier.route) {
    std::string route = in.route;
    // Route and via share one part, "lap · ssh"; an empty route leaves via alone, without a
    // separator.
    if (tier.full_route && !in.via.empty()) route = in.route.empty() ? in.via : in.route + " " + g.sep + " " + in.via;
    if (!route.empty()) row.parts.push_back({route, false});
  }
  if (tier.time) row.time = base::Sprintf("%02d:%02d", now.Hour(), now.Minute());
  return row;
}

std::pair<std::string, bool> RenderRow(int width, Mode mode, const Row& row, const Glyphs& g) {
  return mode == Mode::kColor ? ColorRow(width, row, g) : PlainRow(width, row, g);
}

std::string ChipOnly(int width, Mode mode, std::string_view head, std::string_view ellipsis) {
  std::string text = Clip(head, width, ellipsis);
  text += Spaces(width - Width(text));
  if (mode != Mode::kColor) return text;
  return std::string(kChipSGR) + text + std::string(kReset);
}

std::string Render(int width, base::Time now, const Input& in, Mode mode) {
  if (width <= 0) return {};
  const Glyphs g = GlyphsFor(mode);
  for (const Tier& tier : Tiers()) {
    auto [text, fits] = RenderRow(width, mode, Build(now, tier, -1, in, g), g);
    if (fits) return text;
  }
  const Tier none;
  // Starting at the full width tries the whole name once more with a tight chip. In colour "build"
  // needs 25 columns with the padded chip but only 17 with the tight one.
  int n = Width(in.name.empty() ? in.id : in.name);
  for (;;) {
    if (n <= 0) {
      // Name and id are blanked so that Build adds no parts and only the head is left.
      Row bare = Build(now, none, -1, Input{in.kind, {}, {}, {}, {}}, g);
      auto [text, fits] = RenderRow(width, mode, bare, g);
      if (fits) return text;
      return ChipOnly(width, mode, bare.head, g.ellipsis);
    }
    Row row = Build(now, none, n, in, g);
    row.tight = true;
    auto [text, fits] = RenderRow(width, mode, row, g);
    if (fits) return text;
    --n;
  }
}

}  // namespace vantel::remote_divider
