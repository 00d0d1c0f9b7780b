// The body's rows: group titles, item headers and texts, blank spacers.
#include "cli/internal/messages/msg_panel/msg_panel_internal.h"

namespace vantel::msg_panel::internal {

// An empty clock or meta takes its two-blank gap with it, and kNone adds no mark. The segments
// view the item's strings, so the item must outlive them.
Segs Header(const Item& item) {
  Segs segs;
  switch (item.mark) {
    case Mark::kUnread: segs.push_back({"● ", kUnread}); break;
    case Mark::kRead: segs.push_back({"○ ", kDim}); break;
    case Mark::kDraft: segs.push_back({"✎ ", kDraft}); break;
    case Mark::kNone: break;
  }
  if (!item.clock.empty()) {
    segs.push_back({item.clock, kDim});
    segs.push_back({"  ", kDim});
  }
  segs.push_back({item.name, item.you ? kOwn : kStrong});
  if (!item.meta.empty()) {
    segs.push_back({"  ", kDim});
    segs.push_back({item.meta, kDim});
  }
  return segs;
}

namespace {

// Both forms take two cells, so selecting an item does not shift its text.
std::string Prefix(bool selected, bool focus) {
  if (!selected) return "  ";
  return Styled(focus ? kAccentBold : kFrameBold, "▌ ");
}

}  // namespace

// Rows carry indices instead of text, and the body keeps pointers into model.groups, so the model
// must stay unchanged while the body is in use.
Body BodyRows(int width, const Model& model) {
  Body body;
  int index = 0;
  for (size_t g = 0; g < model.groups.size(); ++g) {
    const Group& group = model.groups[g];
    if (group.items.empty()) continue;
    if (!group.title.empty()) body.rows.push_back({BodyRow::kTitle, -1, static_cast<int>(g), 0});
    for (const Item& item : group.items) {
      // The prefix takes two cells and the indent of later rows two more: at width 24 the first
      // header row has 22 cells, later ones and text lines have 20. PaintRow must wrap with the
      // same widths, or its row index could run past the wrapped rows.
      const int header = WrapSegsCount(Header(item), width - 2, width - 4);
      const int text = WrapCount(item.text, width - 4);
      for (int r = 0; r < header; ++r) body.rows.push_back({BodyRow::kHeader, index, 0, r});
      for (int r = 0; r < text; ++r) body.rows.push_back({BodyRow::kText, index, 0, r});
      if (model.spaced) body.rows.push_back({BodyRow::kBlank, -1, 0, 0});
      // Pushed once per item in step with index, so that body.items[row.item] finds the item a row
      // belongs to; a selected of -1 matches none.
      body.items.push_back({&item, index == model.selected});
      ++index;
    }
  }
  return body;
}

std::string PaintRow(const Body& body, const BodyRow& row, int width, const Model& model) {
  switch (row.kind) {
    case BodyRow::kTitle: return Paint({{model.groups[row.group].title, kDimBold}}, width);
    case BodyRow::kBlank: return std::string(static_cast<size_t>(width), ' ');
    case BodyRow::kEmpty: return Paint({{model.empty, kDim}}, width);
    case BodyRow::kHeader: {
      const ItemWrap& w = body.items[row.item];
      const std::string prefix = Prefix(w.selected, model.focus);
      const std::vector<Segs> header = WrapSegs(Header(*w.item), width - 2, width - 4);
      if (row.index == 0) return prefix + Paint(header[0], width - 2);
      return prefix + "  " + Paint(header[row.index], width - 4);
    }
    case BodyRow::kText: {
      const ItemWrap& w = body.items[row.item];
      const std::string_view style = w.selected && model.focus ? kBright : std::string_view();
      const std::vector<std::string> text = Wrap(w.item->text, width - 4);
      return Prefix(w.selected, model.focus) + "  " + Paint({{text[row.index], style}}, width - 4);
    }
  }
  return {};
}

}  // namespace vantel::msg_panel::internal
