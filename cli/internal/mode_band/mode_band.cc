#include "cli/internal/mode_band/mode_band.h"

#include <algorithm>
#include <set>

#include "base/utf8.h"
#include "cli/internal/text_width/text_width.h"

namespace vantel::mode_band {
namespace {

constexpr int kChipCells = 17;
constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kNarrowGrey = "\x1b[0;38;2;127;135;148m";

struct Palette {
  std::string_view chip;
  std::string_view band;
};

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

// The longest run of whole characters from the start within n cells.
std::string CutCells(std::string_view text, int n) {
  std::string out;
  int used = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const base::utf8::Decoded d = base::utf8::DecodeRune(text.substr(i));
    const int w = text_width::Rune(d.rune);
    if (used + w > n) break;
    used += w;
    out.append(text.substr(i, d.size));
    i += d.size;
  }
  return out;
}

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
  return used < n ? std::string() : std::string(text.substr(i));
}

std::string Pad(std::string text, int n) {
  const int fill = n - Width(text);
  if (fill > 0) text.append(static_cast<std::size_t>(fill), ' ');
  return text;
}

std::string JoinSegs(const std::vector<Seg>& segs, const std::set<std::string>& dropped) {
  std::string out;
  for (const Seg& s : segs) {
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
  std::string line() const { return right.empty() ? chip + mid : chip + mid + "  " + right; }
};

std::string ChipText(std::string_view chip) {
  const int pad = std::max(kChipCells - Width(chip), 1);
  return std::string(chip) + std::string(static_cast<std::size_t>(pad), ' ');
}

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

std::string Clip(std::string_view text, int n) {
  if (n <= 0) return {};
  if (Width(text) <= n) return std::string(text);
  return CutCells(text, n - 1) + "…";
}

std::string ShortDevice(std::string_view device) {
  const std::size_t at = device.find(" (");
  if (at == std::string_view::npos || at == 0) return std::string(device);
  return std::string(device.substr(0, at));
}

std::string Band::Render(int w) const {
  if (w < 1) return {};
  if (w < 21) return std::string(kNarrowGrey) + Pad(Clip(One, w), w) + std::string(kReset);
  const Palette p = PaletteOf(kind);
  const Layout l = Fit(*this, w);
  const std::string line = l.line();
  std::string out;
  if (Width(line) > w) {
    const std::string clipped = Clip(line, w);
    out.append(p.chip).append(CutCells(clipped, kChipCells)).append(p.band);
    out.append(Pad(DropCells(clipped, kChipCells), w - kChipCells)).append(kReset);
    return out;
  }
  if (!l.right.empty()) {
    const int gap = w - Width(l.chip) - Width(l.mid) - Width(l.right);
    out.append(p.chip).append(l.chip).append(p.band).append(l.mid);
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

}  // namespace vantel::mode_band
