// The box picker's rows: every configured box as a tree under up to three
// sections (this machine, pinned boxes, the other remote boxes), each box
// followed by its further users, and the six-column table the rows are drawn
// as. Pure: rows are plain values holding copies, rebuilt from scratch on
// every change, and drawing is a function of the rows, the focus and a width.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/config/ssh_config/ssh_config.h"

namespace vantel::box_tree {

enum class RowKind : int {
  kSection = 0,  // Name is "Local", "Pinned" or "Remote"
  kRule = 1,     // under a section title
  kGap = 2,      // closes a section; Dashed: the divider between two boxes
  kBox = 3,      // a box, carrying its first user
  kUser = 5,     // each further user of a box
  kAddHost = 7,  // "+ add host", only when no box row exists
};

struct Row {
  std::string BoxID;  // empty on section, rule, gap and add-host rows
  RowKind Kind = RowKind::kSection;
  std::string Name;  // the section title, or the box's shown name
  std::string User;  // a box row's first user, a user row's user
  int Count = 0;     // local session records of the route key and user
  int RelayCount = 0;
  std::string PinnedRelay;  // the relay shown for the box's gateway
  int HostCount = 0;
  std::string PinnedHost;  // the shown address of the pinned (else first) ssh host
  bool Local = false;      // also on the local box's user rows
  bool Pinned = false;
  std::string RouteKey;   // the gateway, "local", the pinned or first host; also on user rows
  std::string SSHKey;     // the pinned, else first ssh host; also on user rows
  std::string Transport;  // "" for the local box, else "ssh" or "quillane"
  std::string Ext;        // the extensions cell
  bool HasUsers = false;  // box rows only
  bool Dashed = false;    // gap rows only
  friend bool operator==(const Row&, const Row&) = default;
};

// What a box advertises of its extensions, as far as it is known.
enum class AdvertState { kUnknown = 0, kFetching = 1, kKnown = 2, kFailed = 3 };
struct BoxAdvert {
  AdvertState state = AdvertState::kUnknown;
  std::vector<std::string> names;
};
// The extensions cell: "…" fetching, the count (or "—" for none) once known,
// "?" failed, "" unknown.
std::string AdvertCell(const BoxAdvert& advert);

struct TreeInput {
  const client_config::Config* Cfg = nullptr;
  std::vector<ssh_config::Stanza> SSH;
  std::map<std::string, int, std::less<>> RelayCounts;           // by gateway id
  std::map<std::string, std::string, std::less<>> PinnedRelays;  // by gateway id
  bool LocalPresent = false;  // enrolled, or this machine's daemon answers
  std::string LocalName;      // shown for the local box when not empty
  // Session records of a route key and user; all 0 when absent.
  std::function<int(const std::string& route_key, const std::string& user)> Counts;
  // A box's adverts; no extensions cells when absent.
  std::function<BoxAdvert(const client_config::BoxPref& box)> Advert;
};

std::vector<Row> BuildBoxTree(const TreeInput& in);
// A box's box row and its user rows.
std::vector<Row> BoxRows(const client_config::BoxPref& box, const TreeInput& in);
// Whether a box that is not flagged local is this machine all the same: by
// its host fingerprint when it has one, else by the local daemon's instance
// id recorded on one of its routes.
bool IsThisMachine(const client_config::BoxPref& box, const client_config::Config& cfg);
// The shown address of the box's pinned, else first, ssh host: its stanza's
// host:port, else the host itself; "" without hosts.
std::string PinnedHostDisplay(const client_config::BoxPref& box, const std::vector<ssh_config::Stanza>& stanzas);

// A box or user row with a user.
bool RowHasUser(const Row& row);
// The index of the box row at or above index with the same box; -1 when the
// row is out of range, has no box or none is found.
int64_t BoxHeaderRow(const std::vector<Row>& rows, int64_t index);

// ---- the table

// The focus of the box page: a row, and a column of the page (0 box, 1 user,
// 2 transport, 3 relays/hosts, 4 extensions).
struct Focus {
  int64_t Row = 0;
  int Col = 0;
  friend bool operator==(const Focus&, const Focus&) = default;
};

inline constexpr int kColumns = 6;
using Widths = std::array<int, kColumns>;
using Cells = std::array<std::string, kColumns>;

// Display width without SGR sequences; padded with spaces to a width; cut to
// a width with an ellipsis (a width of 0 or less, or text that fits, is kept).
int CellWidth(std::string_view text);
std::string PadCell(std::string_view text, int width);
std::string ClipCell(std::string_view text, int width);

// The six cell texts of a row (box names made safe to draw).
Cells RowCells(const Row& row);
// The routes cell of a remote box: "(N) · <relay>" for a relay box, "(N) ·
// <host>" for an ssh box, "+ add host" for one without hosts.
std::string RoutesCell(const Row& row);
// The column widths for a page width (80 when 0 or less): each column as
// wide as its widest cell, then BOX, USER and RELAYS / HOSTS narrowed, never
// below their minimums, until the table fits.
Widths MeasureColumns(const std::vector<Row>& rows, int width);
// The table's width; wider by the pin glyph when a box is pinned.
int TableWidth(const std::vector<Row>& rows, const Widths& widths);
// The row that carries the focus highlight.
int64_t FocusPaintRow(const std::vector<Row>& rows, const Focus& focus);
// The selected box and user.
std::pair<std::string, std::string> SelectionOf(const std::vector<Row>& rows, const Focus& focus);

// The three fixed lines above the body: headings, rule, an empty line.
std::vector<std::string> ListHeader(const std::vector<Row>& rows, const Focus& focus, int width);
// One line per row.
std::vector<std::string> RenderTree(const std::vector<Row>& rows, const Focus& focus, int width);
// The same over widths measured once; RenderTreeRange draws only the rows
// [from, to) and leaves the others empty, for a screen that shows a window
// of a long table.
std::vector<std::string> ListHeaderFor(const std::vector<Row>& rows, const Focus& focus, const Widths& widths);
std::vector<std::string> RenderTreeRange(const std::vector<Row>& rows, const Focus& focus, const Widths& widths,
                                         int64_t from, int64_t to);

}  // namespace vantel::box_tree
