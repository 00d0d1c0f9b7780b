// Shared by the files of the panel's layout; not for other components.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/screen_text/list_frame/list_frame.h"
#include "cli/internal/messages/msg_panel/msg_panel.h"

namespace vantel::msg_panel::internal {

// A styled piece of text; style is an SGR sequence or empty.
struct Seg {
  std::string_view text;
  std::string_view style;
};
using Segs = std::vector<Seg>;

// The palette.
extern const std::string_view kDim, kDimBold, kFrame, kFrameBold, kAccent, kAccentBold, kStrong, kAction, kBright,
    kUnread, kDraft, kOwn, kActiveTab, kBadge;
inline constexpr std::string_view kReset = "\x1b[0m";

int WidthOf(std::string_view text);
int SegsWidth(const Segs& segs);
std::string Cut(std::string_view text, int n);
std::string Paint(const Segs& segs, int n);
std::string Styled(std::string_view style, std::string_view text);
std::string Repeat(std::string_view text, int n);
std::string_view LineStyle(bool focus);

// Splits before the first character that takes the width past n; at least
// one character goes into the first part of a non-empty text.
std::pair<std::string_view, std::string_view> SplitAt(std::string_view text, int n);
// Styled segments wrapped into rows of at most `first` cells, then `rest`;
// the rows point into the segments' texts.
std::vector<Segs> WrapSegs(const Segs& segs, int first, int rest);
// How many rows WrapSegs and Wrap give, without building them.
int WrapSegsCount(const Segs& segs, int first, int rest);
int WrapCount(std::string_view text, int width);
// An item's header segments, pointing into the item.
Segs Header(const Item& item);

// One body row, painted on demand so that only the shown rows cost a paint.
struct BodyRow {
  enum Kind { kTitle, kBlank, kEmpty, kHeader, kText };
  Kind kind = kBlank;
  int item = -1;   // running item index; -1 for title, blank and empty rows
  int group = 0;   // for kTitle
  int index = 0;   // header row or text line of the item's wrap
};

// One item of the body; its rows are wrapped again when painted, so a
// paint over many items wraps only the ones it shows.
struct ItemWrap {
  const Item* item = nullptr;
  bool selected = false;
};

struct Body {
  std::vector<BodyRow> rows;
  std::vector<ItemWrap> items;  // indexed by running item index
};

Body BodyRows(int width, const Model& model);
std::string PaintRow(const Body& body, const BodyRow& row, int width, const Model& model);

// The window over the body rows, and the offset it settled.
struct Window {
  list_frame::Placement place;
  int offset = 0;
};
Window Place(const Body& body, int height, const Model& model);
std::vector<std::string> WindowRows(const Body& body, const Window& w, int width, int height, const Model& model);

std::vector<std::string> TailRows(int width, const Model& model);
int GapRows(int height, int tail_rows);

}  // namespace vantel::msg_panel::internal
