/*
 * Builds one-row status bands and draws them at a given width. The functions at the end fill a
 * Band with segments, an order for dropping them and a short form; Render then chooses by width
 * between the short form, a fitted row and a hard cut. Fitting works on plain text, and colours
 * are added once the widths are settled. The ID ties a segment to the drop list, so both must
 * change together. An empty text marks a segment as absent.
 */
#include "cli/internal/screen_text/mode_band/mode_band.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "base/utf8.h"
#include "cli/internal/screen_text/cell_cut/cell_cut.h"
#include "cli/internal/screen_text/text_width/text_width.h"

namespace vantel::mode_band {
namespace {

constexpr int kChipCells = 17;
constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kNarrowGrey = "\x1b[0;38;2;127;135;148m";

struct Palette {
  std::string_view chip;
  std::string_view band;
};

// Each colour string opens with a reset, so the change from chip to band also ends the bold. Kinds
// outside 0 to 3 get no colour.
Palette PaletteOf(Kind k) {
  switch (k) {
    case 0:
      return {"\x1b[0;1;48;2;185;156;240;38;2;34;27;56m", "\x1b[0;48;2;59;53;82;38;2;230;225;247m"};
    case 1:
      return {"\x1b[0;1;48;2;111;208;180;38;2;16;38;31m", "\x1b[0;48;2;36;70;63;38;2;216;241;234m"};
    case 2:
      return {"\x1b[0;1;48;2;229;192;123;38;2;42;33;16m", "\x1b[0;48;2;74;63;38;38;2;243;230;200m"};
    case 3:
      return {"\x1b[0;1;48;2;154;163;178;38;2;30;34;40m", "\x1b[0;48;2;58;63;74;38;2;214;218;226m"};
    default:
      return {"", ""};
  }
}

int Width(std::string_view s) { return text_width::String(s); }

// The rest of the text from the first character before which n cells were
// counted.
std::string DropCells(std::string_view text, int n) {
  int used = 0;
  std::size_t i = 0;
  while (i < text.size() && used < n) {
    const base::utf8::Decoded d = base::utf8::DecodeRune(text.substr(i));
    used += text_width::Rune(d.rune);
    i += d.size;
  }
  // A wide character lying across the cut has been skipped whole, so the rest may start one cell
  // late. Text of fewer than n cells leaves nothing.
  return used < n ? std::string() : std::string(text.substr(i));
}

// Adds blanks only; text already wider than n comes back uncut.
std::string Pad(std::string text, int n) {
  const int fill = n - Width(text);
  if (fill > 0) text.append(static_cast<std::size_t>(fill), ' ');
  return text;
}

std::string JoinSegs(const std::vector<Seg>& segs, const std::set<std::string>& dropped) {
  std::string out;
  for (const Seg& s : segs) {
    // Skipped before the separator is added, so an absent segment leaves no stray dot. Segments
    // that share an ID are dropped together.
    if (s.Text.empty() || dropped.count(s.ID) > 0) continue;
    if (!out.empty()) out += " · ";
    out += s.Text;
  }
  return out;
}

struct Layout {
  std::string chip;
  std::string mid;
  std::string right;
  // The row without colours, used for measuring. It counts two blanks as the least gap before the
  // right part.
  std::string line() const { return right.empty() ? chip + mid : chip + mid + "  " + right; }
};

// A chip of 17 cells or more still gets one blank, which moves the start of the band to the right.
std::string ChipText(std::string_view chip) {
  const int pad = std::max(kChipCells - Width(chip), 1);
  return std::string(chip) + std::string(static_cast<std::size_t>(pad), ' ');
}

// Drops one ID at a time, in the band's order, until the row fits or the list runs out, so the
// result can still be too wide. With a 17-cell chip, "for write" and a count of "12s", the row
// without keys needs 17 + 9 + 2 + 3 = 31 cells; below that the count goes too, leaving 26.
Layout Fit(const Band& b, int w) {
  std::set<std::string> dropped;
  std::size_t next = 0;
  for (;;) {
    Layout l{ChipText(b.Chip), JoinSegs(b.Mid, dropped), JoinSegs(b.Right, dropped)};
    if (next >= b.Drops.size() || Width(l.line()) <= w) return l;
    dropped.insert(b.Drops[next++]);
  }
}

}  // namespace

std::string ShortDevice(std::string_view device) {
  const std::size_t at = device.find(" (");
  // A name that starts with the bracket part is kept whole, as the cut would leave nothing.
  if (at == std::string_view::npos || at == 0) return std::string(device);
  return std::string(device.substr(0, at));
}

std::string Band::Render(int w) const {
  if (w < 1) return {};
  // Here the short form stands alone, with neither chip colours nor segments.
  if (w < 21) return std::string(kNarrowGrey) + Pad(cell_cut::CutRight(One, w), w) + std::string(kReset);
  const Palette p = PaletteOf(kind);
  const Layout l = Fit(*this, w);
  const std::string line = l.line();
  std::string out;
  // The drops were not enough, so the whole row is cut and then split at cell 17 for the two
  // colours, even if the chip itself is longer.
  if (Width(line) > w) {
    const std::string clipped = cell_cut::CutRight(line, w);
    // A double-width character across the chip's edge is left out of both
    // sides; a blank in the chip colours keeps the row its width.
    out.append(p.chip).append(Pad(cell_cut::CutCells(clipped, kChipCells), kChipCells)).append(p.band);
    out.append(Pad(DropCells(clipped, kChipCells), w - kChipCells)).append(kReset);
    return out;
  }
  if (!l.right.empty()) {
    // The fitted row already counted two blanks before the right part, so the gap is normally 2 or
    // more.
    const int gap = w - Width(l.chip) - Width(l.mid) - Width(l.right);
    out.append(p.chip).append(l.chip).append(p.band).append(l.mid);
    // From 3 up, one blank moves to the right end and at least two stay in the middle: a gap of 5
    // becomes 4 and 1.
    if (gap >= 3) {
      out.append(static_cast<std::size_t>(gap - 1), ' ').append(l.right).append(" ");
    } else {
      out.append(static_cast<std::size_t>(std::max(gap, 0)), ' ').append(l.right);
    }
    out.append(kReset);
    return out;
  }
  out.append(p.chip).append(l.chip).append(p.band).append(Pad(l.mid, w - Width(l.chip))).append(kReset);
  return out;
}

// A negative seconds leaves the count out. The state is not in Drops, so it outlasts the keys and
// the count.
Band AskBand(std::string_view device, int seconds) {
  const std::string chip = "⇄ " + ShortDevice(device) + " asks";
  Band b;
  b.kind = 2;
  b.Chip = chip;
  b.Mid = {{"state", "for write"}};
  b.Right = {{"count", seconds >= 0 ? std::to_string(seconds) + "s" : std::string()},
             {"keys", "⏎ hand over · esc keep"}};
  b.Drops = {"keys", "count"};
  b.One = chip;
  return b;
}

// With an empty device, mode and typing are ignored. All notes share one ID, so a single drop
// removes them together.
Band ViewBand(std::string_view device, std::string_view mode, std::string_view keys, bool typing,
              const std::vector<std::string>& notes) {
  Band b;
  b.kind = 0;
  b.Chip = "◉ view mode";
  if (!device.empty()) {
    b.Mid = {{"dev", std::string(device)}, {"mode", std::string(mode)}};
    if (typing) b.Mid.push_back({"typing", "typing"});
  } else {
    b.Mid = {{"who", "nobody writes"}};
  }
  for (const std::string& n : notes) b.Mid.push_back({"note", n});
  b.Right = {{"keys", std::string(keys)}};
  if (!device.empty()) {
    b.Drops = {"keys", "note", "dev"};
    b.One = "◉ view · " + ShortDevice(device);
  } else {
    b.Drops = {"keys", "note"};
    b.One = "◉ view · nobody";
  }
  return b;
}

// typed_ago is used only while asking, and idle only when not. The device is not in Drops, so it
// stays when the other segments are gone.
Band TakeBand(std::string_view device, std::string_view idle, std::string_view typed_ago, int held, bool asking) {
  Band b;
  b.Chip = "⇄ take over";
  std::string keys;
  if (asking) {
    b.kind = 2;
    b.Mid = {{"dev", std::string(device) + " typed " + std::string(typed_ago) + " ago"}, {"state", "asking it"}};
    keys = "esc watch · d detach · q quit";
  } else {
    b.kind = 1;
    b.Mid = {{"dev", std::string(device)}, {"state", idle.empty() ? std::string() : "idle " + std::string(idle)}};
    keys = "⏎ take · esc watch · d detach · q quit";
  }
  b.Right = {{"count", held > 0 ? std::to_string(held) + " new" : std::string()}, {"keys", keys}};
  b.Drops = {"keys", "state", "count"};
  b.One = "⇄ take · " + ShortDevice(device);
  return b;
}

Band HoldBand(bool release, double progress) {
  Band b;
  b.kind = release ? 2 : 1;
  b.Chip = release ? "⇄ release" : "⇄ take over";
  const std::string word = release ? "lift to release" : "lift to take";
  auto bars = [](int n) {
    std::string out;
    for (int i = 0; i < 10; ++i) out += i < n ? "▰" : "▱";
    return out;
  };
  // Completion depends on progress itself and not on the bars: 0.96 rounds to ten filled bars but
  // still says to keep holding.
  if (progress >= 1) {
    b.Mid = {{"state", bars(10) + " " + word}};
    b.One = "⇄ " + word;
    return b;
  }
  // std::lround rounds halves away from zero.
  const int n = std::clamp(static_cast<int>(std::lround(std::max(progress, 0.0) * 10)), 0, 10);
  // A progress of 0.25 gives 2.5, which rounds to 3 filled bars; a negative one counts as 0.
  b.Mid = {{"state", bars(n) + " keep holding"}};
  b.Right = {{"keys", "lift cancels"}};
  b.Drops = {"keys"};
  b.One = "⇄ keep holding";
  return b;
}

// Has no right part, so Render pads the middle to the end of the row. Only the mode can be
// dropped.
Band LostBand(std::string_view device, std::string_view mode) {
  Band b;
  b.kind = 1;
  b.Chip = "⇄ view mode";
  b.Mid = {{"dev", std::string(device) + " took write"}, {"mode", std::string(mode)}};
  b.Drops = {"mode"};
  b.One = "⇄ " + ShortDevice(device) + " took write";
  return b;
}

// The explanation is dropped before the widths. With both gone, the chip and the hint about
// /history remain.
Band WipeBand(int from, int to) {
  Band b;
  b.kind = 3;
  b.Chip = "⇄ write mode";
  b.Mid = {{"width", "width " + std::to_string(from) + " → " + std::to_string(to)},
           {"cleared", "older phone-width output cleared"}};
  b.Right = {{"keys", "/history reprints it"}};
  b.Drops = {"cleared", "width"};
  b.One = "⇄ /history";
  return b;
}

}  // namespace vantel::mode_band
