/*
 * Cuts UTF-8 text by walking whole characters from one end and adding up their cells until the
 * next would not fit. CutCells and TailCells do the walking; CutRight and CutLeft add an ellipsis,
 * for which they set one cell aside. PaintSegs cuts with CutRight and fills what is left with
 * spaces.
 */
#include "cli/internal/screen_text/cell_cut/cell_cut.h"

#include "base/utf8.h"
#include "cli/internal/screen_text/text_width/text_width.h"

namespace vantel::cell_cut {
namespace {

constexpr std::string_view kEllipsis = "…";
// Ends bold, dim and the text colour but not the background, so the prefix's background carries
// on.
constexpr std::string_view kSegEnd = "\x1b[22;39m";
constexpr std::string_view kLineEnd = "\x1b[0m";

}  // namespace

std::string CutCells(std::string_view text, int width) {
  int used = 0;
  std::size_t end = 0;
  while (end < text.size()) {
    const base::utf8::Decoded d = base::utf8::DecodeRune(text.substr(end));
    const int w = text_width::Rune(d.rune);
    // A zero-width character passes even when the width is used up, so a combining mark stays with
    // its base.
    if (used + w > width) break;
    used += w;
    end += d.size;
  }
  return std::string(text.substr(0, end));
}

std::string TailCells(std::string_view text, int width) {
  int used = 0;
  std::size_t start = text.size();
  while (start > 0) {
    const base::utf8::Decoded d = base::utf8::DecodeLastRune(text.substr(0, start));
    const int w = text_width::Rune(d.rune);
    if (used + w > width) break;
    used += w;
    start -= d.size;
  }
  return std::string(text.substr(start));
}

std::string CutRight(std::string_view text, int width) {
  if (width <= 0) return {};
  if (text_width::String(text) <= width) return std::string(text);
  return CutCells(text, width - 1) + std::string(kEllipsis);
}

std::string CutLeft(std::string_view text, int width) {
  if (width <= 0) return {};
  if (text_width::String(text) <= width) return std::string(text);
  return std::string(kEllipsis) + TailCells(text, width - 1);
}

std::string PaintSegs(std::string_view prefix, const std::vector<Seg>& segs, int width) {
  std::string out(prefix);
  int used = 0;
  for (const Seg& s : segs) {
    if (used >= width) break;
    const int left = width - used;
    const std::string text = text_width::String(s.text) > left ? CutRight(s.text, left) : s.text;
    out += s.style;
    out += text;
    out += kSegEnd;
    // Counts the cells really used: "界界" cut to 2 cells gives "…", only 1 wide, and the padding
    // fills the other.
    used += text_width::String(text);
  }
  if (used < width) out.append(static_cast<std::size_t>(width - used), ' ');
  out += kLineEnd;
  return out;
}

}  // namespace vantel::cell_cut
