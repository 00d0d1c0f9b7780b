// The box page's table: six columns measured from the rows and the page
// width, the focused cell on the focus background, the selected box and
// user in amber, and the pin glyph at the table's right edge.
#include <algorithm>
#include <string>

#include "base/utf8.h"
#include "cli/internal/boxes/box_tree/box_tree.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/screen_text/glyph/glyph.h"
#include "cli/internal/screen_text/list_frame/list_frame.h"
#include "cli/internal/screen_text/text_width/text_width.h"
#include "cli/internal/screen_text/view_style/view_style.h"

namespace vantel::box_tree {

namespace {

// Indexed by the same column numbers as Cells and Widths. The headings are plain ASCII, so
// HeadsRow can take their byte count as their width.
constexpr std::array<std::string_view, kColumns> kHeadings = {"BOX", "USER", "SESS", "TRANSPORT", "RELAYS / HOSTS",
                                                              "EXTENSIONS"};
// Floors for MeasureColumns. They sum to 63, and with the 17 columns of kGaps a table at its
// minimums is exactly 80 wide.
constexpr Widths kMinWidths = {16, 10, 4, 9, 14, 10};
// Two padding spaces in each of the six cells and one space between neighbours: 6 * 2 + 5 = 17,
// the same as 3 * 5 + 2.
constexpr int kGaps = 3 * 5 + 2;
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
constexpr std::string_view kEmDash = "\xE2\x80\x94";
constexpr std::string_view kAddUser = "+ add user";
constexpr std::string_view kAddHost = "+ add host";
constexpr std::string_view kAmber = view_style::kAccent;
constexpr std::string_view kFocusBg = view_style::kFocusBackground;
constexpr std::string_view kDim = view_style::kDim;
constexpr std::string_view kReset = view_style::kReset;

constexpr int kBox = 0, kUser = 1, kSess = 2, kTransport = 3, kRoutes = 4, kExt = 5;

// The table column of a page column; -1 for none.
int TableColumn(int page_col) {
  // The page has five focusable columns and the table six: SESS cannot take the focus, so page
  // column 2 is TRANSPORT, table column 3.
  static constexpr int kMap[] = {0, 1, 3, 4, 5};
  return page_col >= 0 && page_col < 5 ? kMap[page_col] : -1;
}

// Text cut to n code points and an ellipsis when it has more than n + 1.
std::string CutRunes(std::string_view text, std::size_t n) {
  // The spare code point means an ellipsis never replaces just one character: with n = 23, 24 code
  // points stay whole and 25 become 23 and the ellipsis.
  std::size_t count = 0, cut = std::string_view::npos;
  for (std::size_t i = 0; i < text.size();) {
    if (count == n) cut = i;
    // A step of at least one byte keeps the loop moving whatever size the decoder reports.
    i += std::max<std::size_t>(base::utf8::DecodeRune(text.substr(i)).size, 1);
    ++count;
  }
  if (count <= n + 1) return std::string(text);
  return std::string(text.substr(0, cut)) + std::string(kEllipsis);
}

std::string UserCell(const std::string& user) { return user.empty() ? std::string(kEmDash) : CutRunes(user, 23); }

// Rows whose cells may widen the columns. Section titles are left out, so a long title does not
// stretch BOX; OneRow draws them outside the column grid.
bool Measured(RowKind k) { return k == RowKind::kBox || k == RowKind::kUser || k == RowKind::kAddHost; }

std::string Repeat(const std::string& s, int n) {
  std::string out;
  // A negative count must be clamped before the cast, or it would turn into a huge unsigned size.
  // Spaces does the same.
  out.reserve(s.size() * static_cast<std::size_t>(std::max(n, 0)));
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

void TrimRight(std::string& s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
}

std::string Spaces(int n) { return std::string(static_cast<std::size_t>(std::max(n, 0)), ' '); }

std::string HeadsRow(int focused, const Widths& w) {
  std::string line;
  for (int i = 0; i < kColumns; ++i) {
    if (i > 0) line += ' ';
    const std::string_view h = kHeadings[static_cast<std::size_t>(i)];
    if (i == focused) {
      // The reset comes after the padding, so the background fills the whole cell. TrimRight then
      // leaves it alone, because a focused last cell ends in an escape sequence and not in a
      // space.
      line += std::string(kFocusBg) + std::string(kAmber) + " " + PadCell(h, w[i]) + " " + std::string(kReset);
    } else {
      line += " " + std::string(kDim) + std::string(h) + std::string(kReset) +
              Spaces(w[i] - static_cast<int>(h.size())) + " ";
    }
  }
  TrimRight(line);
  return line;
}

using Paints = std::array<std::string_view, kColumns>;

// Chooses a colour per cell, empty for none. It is given the clipped cells, and must agree with
// SelectionOf about what is selected.
Paints RowPaints(int64_t index, const Focus& focus, const std::string& sel_box, const std::string& sel_user,
                 const Row& row, const Cells& cells) {
  Paints p{};
  const bool box_row = row.Kind == RowKind::kBox;
  const bool selected_box = !row.BoxID.empty() && row.BoxID == sel_box;
  if (box_row && selected_box) {
    p[kBox] = kAmber;
    p[kTransport] = kAmber;
  }
  // The box is compared too, since two boxes can have users of the same name. Without the empty
  // check, a nameless user would match when no user is selected.
  if (RowHasUser(row) && row.BoxID == sel_box && !sel_user.empty() && row.User == sel_user) {
    p[kUser] = kAmber;
  } else if (box_row) {
    // Reached when the box row's user is not the selected one. A focused "+ add user" names no
    // user to select, so it gets its amber here and not above.
    p[kUser] = index == focus.Row && focus.Col == 1 ? kAmber : kDim;
  }
  // Recognises the offer by its text. Clipping cannot have changed it, as its 10 columns fit the
  // 14 that ROUTES keeps at least; a counted cell starts with a parenthesis.
  if (cells[kRoutes] == kAddHost) p[kRoutes] = kDim;
  return p;
}

std::string BoxOrUserRow(int64_t index, const Focus& focus, int64_t highlighted, const std::string& sel_box,
                         const std::string& sel_user, const Row& row, const Widths& w, int table_width,
                         const glyph::Set& g) {
  Cells cells = RowCells(row);
  // These are the three columns MeasureColumns may narrow below their contents. Clipping has to
  // come before painting, because ClipCell would count escape sequences as text.
  for (int i : {kBox, kUser, kRoutes}) cells[i] = ClipCell(cells[i], w[i]);
  const Paints paints = RowPaints(index, focus, sel_box, sel_user, row, cells);
  int focused = -1;
  // A local box has empty TRANSPORT and ROUTES cells, so page columns 2 and 3 show no focused cell
  // on its row.
  if (index == highlighted && !row.BoxID.empty() && !(row.Local && (focus.Col == 2 || focus.Col == 3))) {
    focused = TableColumn(focus.Col);
  }
  std::string line;
  for (int i = 0; i < kColumns; ++i) {
    if (i > 0) line += ' ';
    const std::string& text = cells[static_cast<std::size_t>(i)];
    const std::string_view paint = paints[static_cast<std::size_t>(i)];
    if (i == focused) {
      line += std::string(kFocusBg) + std::string(paint) + " " + PadCell(text, w[i]) + " " + std::string(kReset);
    } else if (!paint.empty() && !text.empty()) {
      // The colour is closed before the padding, and the padding is measured from the bare text.
      line += " " + std::string(paint) + text + std::string(kReset) + Spaces(w[i] - CellWidth(text)) + " ";
    } else {
      line += " " + PadCell(text, w[i]) + " ";
    }
  }
  // Trailing blanks go first, so that the pin's distance is measured from the last thing drawn.
  TrimRight(line);
  if (row.Kind == RowKind::kBox && row.Pinned) {
    const int pin = text_width::String(g.Pinned);
    line += Spaces(std::max(table_width - CellWidth(line) - pin, 1)) + g.Pinned;
  }
  return line;
}

std::string OneRow(int64_t index, const Focus& focus, int64_t highlighted, const std::string& sel_box,
                   const std::string& sel_user, const Row& row, const Widths& w, int table_width, const glyph::Set& g) {
  switch (row.Kind) {
    case RowKind::kRule: return std::string(kDim) + Repeat(g.Rule, table_width) + std::string(kReset);
    case RowKind::kGap:
      if (!row.Dashed) return "";
      return std::string(view_style::kDashedRule) + Repeat(g.Dash, table_width) + std::string(kReset);
    // Drawn on the focus background wherever the focus is, with its own label in place of the
    // row's cells.
    case RowKind::kAddHost:
      return std::string(kFocusBg) + std::string(kAmber) + " " + PadCell(kAddHost, w[kBox]) + " " +
             std::string(kReset);
    case RowKind::kSection: {
      const std::string& glyph = row.Name == "Local" ? g.Local : row.Name == "Pinned" ? g.Pinned : g.Remote;
      // A glyph set may have no glyph for the section; returning here avoids two spaces before the
      // title.
      if (glyph.empty()) return std::string(kDim) + " " + row.Name + " " + std::string(kReset);
      return std::string(kDim) + " " + glyph + " " + row.Name + " " + std::string(kReset);
    }
    case RowKind::kBox:
    case RowKind::kUser: break;
  }
  return BoxOrUserRow(index, focus, highlighted, sel_box, sel_user, row, w, table_width, g);
}

}  // namespace

// Columns on the screen, with escape sequences counting as none, so painted and plain text measure
// alike.
int CellWidth(std::string_view text) { return list_frame::VisibleWidth(text); }

// Pads but never cuts: text already wider than the column is returned unchanged and pushes the
// rest of the row to the right.
std::string PadCell(std::string_view text, int width) {
  return std::string(text) + Spaces(width - CellWidth(text));
}

// Expects text without escape sequences, as it adds up single code points. A width of 0 or less
// means no limit.
std::string ClipCell(std::string_view text, int width) {
  if (width <= 0 || CellWidth(text) <= width) return std::string(text);
  std::string out;
  int used = 0;
  for (std::size_t i = 0; i < text.size();) {
    const base::utf8::Decoded d = base::utf8::DecodeRune(text.substr(i));
    const int w = text_width::Rune(d.rune);
    // One column is held back for the ellipsis. Three double-width characters in 4 columns keep
    // one, since a second would bring the text to 4, over the 3 available; the result is 3 wide.
    if (used + w > width - 1) break;
    used += w;
    out.append(text.substr(i, std::max<std::size_t>(d.size, 1)));
    i += std::max<std::size_t>(d.size, 1);
  }
  return out + std::string(kEllipsis);
}

std::string RoutesCell(const Row& row) {
  auto counted = [](int n, const std::string& name) {
    std::string cell = "(" + std::to_string(n) + ")";
    if (!name.empty()) cell += " \xC2\xB7 " + display_text::Clean(name);
    return cell;
  };
  // A relay box shows its relay count even when that is 0 or when it also has hosts; the offer to
  // add a host belongs to the other transports.
  if (row.Transport == "quillane") return counted(row.RelayCount, row.PinnedRelay);
  if (row.HostCount <= 0) return std::string(kAddHost);
  return counted(row.HostCount, row.PinnedHost);
}

// The single source of cell text for both measuring and drawing, so the widths fit what is drawn.
// Cells that do not apply stay empty.
Cells RowCells(const Row& row) {
  Cells c{};
  switch (row.Kind) {
    case RowKind::kSection: c[kBox] = row.Name; break;
    case RowKind::kRule:
    case RowKind::kGap: break;
    case RowKind::kUser:
      c[kUser] = UserCell(row.User);
      if (row.Count > 0) c[kSess] = std::to_string(row.Count);
      break;
    case RowKind::kBox:
    case RowKind::kAddHost: {
      // Cleaned before it is cut, so control characters in a name are replaced and the code points
      // counted are those that will be drawn.
      const std::string name = display_text::Clean(row.Name);
      c[kBox] = name.empty() ? std::string(kEmDash) : CutRunes(name, 39);
      if (row.HasUsers && !row.User.empty()) {
        c[kUser] = UserCell(row.User);
        if (row.Count > 0) c[kSess] = std::to_string(row.Count);
      } else if (!row.HasUsers) {
        // A box that has users but no name in this row falls through both branches and leaves USER
        // empty.
        c[kUser] = std::string(kAddUser);
      }
      c[kExt] = row.Ext;
      if (!row.Local) {
        c[kTransport] = row.Transport;
        c[kRoutes] = RoutesCell(row);
      }
      break;
    }
  }
  return c;
}

// Widens each column to its widest cell, then takes single columns away until the table fits the
// page. SESS, TRANSPORT and EXTENSIONS are never narrowed.
Widths MeasureColumns(const std::vector<Row>& rows, int width) {
  Widths w = kMinWidths;
  for (const Row& r : rows) {
    if (!Measured(r.Kind)) continue;
    const Cells c = RowCells(r);
    for (int i = 0; i < kColumns; ++i) w[i] = std::max(w[i], CellWidth(c[static_cast<std::size_t>(i)]));
  }
  const int avail = width <= 0 ? 80 : width;
  // A pin's columns are not counted here; TableWidth adds them, so a table with a pinned box can
  // end up wider than the page.
  int total = kGaps;
  for (int x : w) total += x;
  while (total > avail) {
    const int wide = w[kUser] > w[kBox] ? kUser : kBox;
    // The wider of BOX and USER gives way first, BOX on a tie. The second entry matters once the
    // wider one is at its floor: BOX at 16 cannot shrink, but USER at 15 still can. ROUTES comes
    // last.
    const int order[] = {wide, wide == kBox ? kUser : kBox, kRoutes};
    int pick = -1;
    for (int i : order) {
      if (w[i] > kMinWidths[i]) {
        pick = i;
        break;
      }
    }
    // All three are at their minimums, so the table stays wider than the page.
    if (pick < 0) break;
    --w[pick];
    --total;
  }
  return w;
}

int TableWidth(const std::vector<Row>& rows, const Widths& widths) {
  int sum = 0;
  for (int x : widths) sum += x;
  for (const Row& r : rows) {
    // One pinned box widens the whole table by a space and the glyph. The width therefore depends
    // on all the rows and on the glyph set now in use.
    if (r.Kind == RowKind::kBox && r.Pinned) return sum + 3 * 5 + 3 + text_width::String(glyph::Now().Pinned);
  }
  return sum + kGaps;
}

// In the USER column the focused row itself is highlighted. In the others it is the box's header
// row, since a further user's row has nothing but a user and a session count.
int64_t FocusPaintRow(const std::vector<Row>& rows, const Focus& focus) {
  if (focus.Col == 1) return focus.Row;
  if (focus.Row >= 0 && focus.Row < static_cast<int64_t>(rows.size()) &&
      !rows[static_cast<std::size_t>(focus.Row)].BoxID.empty()) {
    const int64_t head = BoxHeaderRow(rows, focus.Row);
    if (head >= 0) return head;
  }
  return focus.Row;
}

// The box and user the focus stands for. In the BOX column the user is left empty, so the box
// alone is selected; a focus outside the rows selects nothing.
std::pair<std::string, std::string> SelectionOf(const std::vector<Row>& rows, const Focus& focus) {
  if (focus.Row < 0 || focus.Row >= static_cast<int64_t>(rows.size())) return {};
  const Row& r = rows[static_cast<std::size_t>(focus.Row)];
  std::string user = focus.Col != 0 && RowHasUser(r) ? r.User : std::string();
  return {r.BoxID, user};
}

std::vector<std::string> ListHeader(const std::vector<Row>& rows, const Focus& focus, int width) {
  return ListHeaderFor(rows, focus, MeasureColumns(rows, width));
}

// Measures from the same rows and width as ListHeader, which is what keeps the headings above
// their cells.
std::vector<std::string> RenderTree(const std::vector<Row>& rows, const Focus& focus, int width) {
  return RenderTreeRange(rows, focus, MeasureColumns(rows, width), 0, static_cast<int64_t>(rows.size()));
}

std::vector<std::string> ListHeaderFor(const std::vector<Row>& rows, const Focus& focus, const Widths& w) {
  const int tw = TableWidth(rows, w);
  return {HeadsRow(TableColumn(focus.Col), w),
          std::string(view_style::kFaintRule) + Repeat(glyph::Now().Rule, tw) + std::string(kReset), ""};
}

// Draws rows from `from` up to but not including `to`, clamped to the list. The result still has
// one entry per row, empty outside the range, so a row's index is also its line's. Table width and
// selection come from the full list, so a partial drawing lines up with a complete one.
std::vector<std::string> RenderTreeRange(const std::vector<Row>& rows, const Focus& focus, const Widths& w,
                                         int64_t from, int64_t to) {
  const glyph::Set g = glyph::Now();
  const int tw = TableWidth(rows, w);
  const auto [sel_box, sel_user] = SelectionOf(rows, focus);
  const int64_t highlighted = FocusPaintRow(rows, focus);
  std::vector<std::string> lines(rows.size());
  for (int64_t i = std::max<int64_t>(from, 0); i < std::min<int64_t>(to, static_cast<int64_t>(rows.size())); ++i) {
    lines[static_cast<std::size_t>(i)] = OneRow(i, focus, highlighted, sel_box, sel_user, rows[i], w, tw, g);
  }
  return lines;
}

}  // namespace vantel::box_tree
