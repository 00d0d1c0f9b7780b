// The palette and the painting primitives every row is made with.
#include <algorithm>

#include "base/utf8.h"
#include "cli/internal/messages/msg_panel/msg_panel_internal.h"
#include "cli/internal/screen_text/text_width/text_width.h"

namespace vantel::msg_panel::internal {

// Each constant is an SGR sequence that only switches a style on: 38;2;r;g;b sets the foreground,
// 48;2;r;g;b the background, and a leading 1 is bold. Paint and Styled add kReset after the text,
// without which the style would run on into whatever is drawn next.
const std::string_view kDim = "\x1b[38;2;107;112;122m";
const std::string_view kDimBold = "\x1b[1;38;2;107;112;122m";
const std::string_view kFrame = "\x1b[38;2;116;120;128m";
const std::string_view kFrameBold = "\x1b[1;38;2;116;120;128m";
const std::string_view kAccent = "\x1b[38;2;99;165;230m";
const std::string_view kAccentBold = "\x1b[1;38;2;99;165;230m";
const std::string_view kStrong = "\x1b[1;38;2;230;232;236m";
const std::string_view kAction = "\x1b[38;2;138;143;153m";
const std::string_view kBright = "\x1b[38;2;255;255;255m";
const std::string_view kUnread = "\x1b[38;2;255;215;70m";
const std::string_view kDraft = "\x1b[38;2;195;155;255m";
const std::string_view kOwn = "\x1b[1;38;2;127;183;255m";
const std::string_view kActiveTab = "\x1b[1;48;2;99;165;230;38;2;20;20;20m";
const std::string_view kBadge = "\x1b[1;48;2;255;215;70;38;2;20;20;20m";

int WidthOf(std::string_view text) { return text_width::String(text); }

int SegsWidth(const Segs& segs) {
  int w = 0;
  for (const auto& s : segs) w += WidthOf(s.text);
  return w;
}

// Text that fits comes back whole; otherwise one column is kept for the ellipsis, so "abcdef" cut
// to 4 gives "abc…". A wide character that would cross column n - 1 is left out, so the result can
// be narrower than n.
std::string Cut(std::string_view text, int n) {
  if (WidthOf(text) <= n) return std::string(text);
  if (n <= 0) return "";
  std::string out;
  int w = 0;
  size_t i = 0;
  while (i < text.size()) {
    const auto d = base::utf8::DecodeRune(text.substr(i));
    const int cw = text_width::Rune(d.rune);
    if (w + cw > n - 1) break;
    out.append(text.substr(i, d.size));
    w += cw;
    i += d.size;
  }
  return out + "…";
}

// With n = 6, "abc" leaves a room of 3, so a following "defgh" becomes "de…" and later segments
// are skipped. Room left at the end is filled with unstyled spaces.
std::string Paint(const Segs& segs, int n) {
  std::string out;
  int room = n;
  for (const auto& s : segs) {
    if (room <= 0) break;
    const int w = WidthOf(s.text);
    // Owns the shortened text that the view below points to, so it has to outlive the append.
    std::string cut;
    std::string_view text = s.text;
    if (w > room) text = cut = Cut(s.text, room);
    if (!s.style.empty()) out += s.style;
    out += text;
    if (!s.style.empty()) out += kReset;
    room -= w > room ? WidthOf(text) : w;
  }
  if (room > 0) out.append(static_cast<size_t>(room), ' ');
  return out;
}

std::string Styled(std::string_view style, std::string_view text) {
  std::string out(style);
  out += text;
  out += kReset;
  return out;
}

std::string Repeat(std::string_view text, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += text;
  return out;
}

std::string_view LineStyle(bool focus) { return focus ? kAccent : kFrame; }

}  // namespace vantel::msg_panel::internal
