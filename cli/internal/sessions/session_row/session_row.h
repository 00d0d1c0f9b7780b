// One session as two fixed-column text lines, the way the session picker,
// the plain session listing and the lock screen's list show it, and the
// small pieces those screens share: the name-column width for a terminal
// width, status tags, attention and kind icons, connection marks, the human
// size and the short id.
//
// Line 1: session id, name, icons, status, ages (and the pty cell and self
// mark). Line 2: local record id, device, connection marks, route with the
// viewer count, size; every cell sits under a cell of line 1. No colours are
// added here. Widths are display cells (text_width::Rune) except where a
// function says code points. Icons come from the glyph set in use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vantel::attention {
struct Attention;
}
namespace vantel::protocol {
struct SessionInfo;
}

namespace vantel::session_row {

inline constexpr int kLocalIDCol = 10;
inline constexpr int kDefaultNameWidth = 28;
inline constexpr int kStatusCells = 11;
inline constexpr int kAgeCells = 9;

// The cells of one row, filled by the caller.
struct RowCells {
  std::string sid;          // short form (Short)
  std::string name;         // cleaned
  std::string status;       // StatusText, then VudoTagged
  std::string last_output;  // age of the last output
  std::string created;      // age of the session
  std::string attn_icon;    // AttentionIcon
  std::string opened_icon;  // KindIcon of the opening kind
  std::string conn_mark;    // ConnectionMark
  std::string conn_icon;    // CurrentKindIcon
  bool mine = false;        // the current connection is this client's key
  std::string local_id;
  std::string device;  // cleaned
  std::string via;     // cleaned route word
  std::string size;    // SessionSize
  int64_t viewers = 0;
  std::string pty_version;  // short version of the holding daemon process
  bool older_holder = false;
  int name_width = 0;  // NameWidthFor; 0 or less means 28
};

// The pieces Rows2 joins: line 1 = columns + pty + self; line 2 = left +
// route + tail.
struct RowSegments {
  std::string columns;
  std::string pty;   // empty when not drawn
  std::string self;  // empty unless mine
  std::string left;
  std::string route;
  std::string tail;
};

// The current connection of a session: the writer, else the attached client.
struct ConnInfo {
  std::string device;
  std::string via;
  std::string kind;
  std::string fp;
};

// This client as the owner of connections.
struct Principal {
  std::string fp;
  std::string kind;
  // Whether a connection with that fingerprint and kind is this client's.
  bool Owns(std::string_view fp, std::string_view kind) const;
};
// Kind "tui" when the given kind is empty.
Principal OwnPrincipal(std::string_view fp, std::string_view kind);

// Row layout.
std::pair<std::string, std::string> Rows2(const RowCells& cells);
RowSegments Segments(const RowCells& cells);
// Segments into s, whose strings keep their room: a caller measuring many
// rows reuses one.
void SegmentsInto(const RowCells& cells, RowSegments& s);
// Line 1's columns; the picker's column header is drawn with it.
std::string Cols2W(int name_width, std::string_view id, std::string_view name, std::string_view attn_icon,
                   std::string_view kind_icon, std::string_view status, std::string_view live,
                   std::string_view created);
// One space and the text right-aligned in 9 columns.
std::string PtyCell(std::string_view text);
// The name column width for a terminal width (0 or less: unknown, 28).
int NameWidthFor(int width);
// Width of line 1 at the default name width with the pty cell.
int RowWidth();
int RowWidthFor(int name_width);
// An icon slot: the display width of the Agent glyph.
int SlotWidth();
int IconSectionWidth();

// Cells and texts.
std::string StatusText(std::string_view status, const attention::Attention* att);
std::string VudoTagged(std::string_view status, bool vudo);
std::string AttentionIcon(std::string_view kind);
std::string KindIcon(std::string_view kind);
std::string SelfIcon();
std::optional<ConnInfo> CurrentConnection(const protocol::SessionInfo& info);
std::string ConnectionMark(const Principal& me, const protocol::SessionInfo& info);
std::string CurrentKindIcon(const ConnInfo& conn, const protocol::SessionInfo& info);
// (ConnectionMark, CurrentKindIcon).
std::pair<std::string, std::string> Row2Icons(const ConnInfo& conn, const protocol::SessionInfo& info,
                                              const Principal& me);
std::string SessionSize(const protocol::SessionInfo& info);
// The largest byte count shown (2^53): a daemon's counter above it, or at 0
// or below, is not a size but garbage or nothing, and shows as unknown.
inline constexpr int64_t kMaxShownBytes = int64_t{1} << 53;
// "—" (unknown) for n <= 0 or above kMaxShownBytes, else "%dB", "%dK",
// "%.1fM", "%.1fG" or "%.1fT" in steps of 1024.
std::string HumanBytes(int64_t n);
// Whether a daemon's Unix-seconds time can be shown against now (Unix
// seconds): after the epoch and at most a day ahead. Clocks differ by a
// little; a time further ahead is a garbled counter, shown as unknown.
bool ShownTime(int64_t unix_s, int64_t now_s);
// The first 8 bytes of a session id (the whole id when shorter).
std::string Short(std::string_view sid);

// Small text operations; widths in code points unless named cells.
std::string CapName(std::string_view text, int width);
std::string CapMiddle(std::string_view text, int width);
std::string LAlign(std::string_view text, int width);
std::string RAlign(std::string_view text, int width);
std::string PadCellsLeft(std::string_view text, int cells);
std::string PadCellsRight(std::string_view text, int cells);

}  // namespace vantel::session_row
