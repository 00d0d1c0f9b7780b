// The key legend, the input line's label and the input line itself.
#include <algorithm>

#include "base/utf8.h"
#include "cli/internal/messages/msg_panel/msg_panel_internal.h"

namespace vantel::msg_panel {
namespace {

using internal::Seg;
using internal::Segs;

// The segments view the strings in keys, so the vector must outlive them.
Segs Pairs(const std::vector<Key>& keys) {
  Segs segs;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) segs.push_back({" · ", internal::kDim});
    segs.push_back({keys[i].key, internal::kStrong});
    segs.push_back({" ", internal::kAction});
    segs.push_back({keys[i].action, internal::kAction});
  }
  return segs;
}

int PairsWidth(const std::vector<Key>& keys) { return internal::SegsWidth(Pairs(keys)); }

// The fixed parts take 8 cells with pane keys (3 before, 2 around the rule, 3 after) and 4
// without. The strict comparison leaves the rule at least one cell.
bool KeysFit(const std::vector<Key>& left, const std::vector<Key>& right, int width) {
  if (!right.empty()) return PairsWidth(left) + PairsWidth(right) + 8 < width;
  return PairsWidth(left) + 4 < width;
}

// The item key with the highest drop above 0, the later one on a tie; -1
// when none may go.
int FirstToDrop(const std::vector<Key>& keys) {
  // With drops 0, 1, 2, 1, repeated calls take the 2, then the later 1, then the other 1; the 0
  // that is left gives -1.
  int at = -1;
  for (int i = 0; i < static_cast<int>(keys.size()); ++i)
    if (keys[i].drop > 0 && (at < 0 || keys[i].drop >= keys[at].drop)) at = i;
  return at;
}

std::string Join(const Segs& segs) { return internal::Paint(segs, internal::SegsWidth(segs)); }


std::string Encode(std::u32string_view text) {
  std::string out;
  for (char32_t r : text) base::utf8::AppendRune(out, r);
  return out;
}

}  // namespace

std::string KeyLine(const std::vector<Key>& left_in, const std::vector<Key>& right_in, int width, bool focus) {
  std::vector<Key> left = left_in, right = right_in;
  const std::string_view line = internal::LineStyle(focus);
  // Each pass removes one key, so the loop ends even at width 0. Item keys with a drop go first,
  // then pane keys from the end, then the remaining item keys from the end.
  while (!KeysFit(left, right, width)) {
    if (left.empty() && right.empty()) break;
    if (const int at = FirstToDrop(left); at >= 0) {
      left.erase(left.begin() + at);
    } else if (!right.empty()) {
      right.pop_back();
    } else {
      left.pop_back();
    }
  }
  // Tested before the other forms, which would leave blanks in the rule where the legend is
  // missing.
  if (left.empty() && right.empty()) return internal::Styled(line, internal::Repeat("─", width));
  const int lw = PairsWidth(left);
  if (!right.empty()) {
    const int rw = PairsWidth(right);
    return internal::Styled(line, "── ") + Join(Pairs(left)) +
           internal::Styled(line, " " + internal::Repeat("─", width - lw - rw - 8) + " ") + Join(Pairs(right)) +
           internal::Styled(line, " ──");
  }
  return internal::Styled(line, "── ") + Join(Pairs(left)) +
         internal::Styled(line, " " + internal::Repeat("─", width - lw - 4));
}

std::string LabelLine(const Input& input, int width, bool focus) {
  const Segs label = {{input.lead, internal::kDim}, {input.target, internal::kStrong}, {input.tail, internal::kDim}};
  // Five cells are held back: three for the leading rule and its blank, one for the blank after
  // the label, one for the closing rule. At width 20 a 19-cell label is cut to 15.
  const int n = std::max(std::min(internal::SegsWidth(label), width - 5), 0);
  const std::string_view line = internal::LineStyle(focus);
  return internal::Styled(line, "── ") + internal::Paint(label, n) +
         internal::Styled(line, " " + internal::Repeat("─", width - n - 4));
}

std::string InputLine(const Input& input, int width, bool focus) {
  const int len = static_cast<int>(input.text.size());
  const int cur = std::clamp(input.cur, 0, len);
  const std::u32string_view text = input.text;
  // Text scrolls off on the left until the part before the cursor takes at most width - 4 cells.
  // Beside the two-cell prompt that leaves two cells, enough for a wide character under the
  // cursor. At width 20, 26 letters with the cursor at the end start at index 10.
  int start = 0;
  while (start < cur && internal::WidthOf(Encode(text.substr(start, cur - start))) >= width - 3) ++start;
  if (!focus) {
    const std::string shown = Encode(text.substr(start));
    return internal::Styled(internal::kFrameBold, "❯ ") + internal::Paint({{shown, {}}}, width - 2);
  }
  const std::string before = Encode(text.substr(start, cur - start));
  // Past the last character the cursor is drawn on a blank.
  const std::string at = cur < len ? Encode(text.substr(cur, 1)) : " ";
  const std::string after = cur < len ? Encode(text.substr(cur + 1)) : "";
  const int left = width - 2 - internal::WidthOf(before) - internal::WidthOf(at);
  return internal::Styled(internal::kAccentBold, "❯ ") + before + "\x1b[7m" + at + "\x1b[27m" +
         internal::Paint({{after, {}}}, left);
}

}  // namespace vantel::msg_panel
