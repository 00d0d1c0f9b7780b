// The compose box: the bordered input box an attach draws over the bottom
// rows of the local terminal (spacer, hint row, top border with a status
// label and chips, wrapped input rows behind the prompt glyph, bottom border
// with the dock hint, route tag and version chip), and the sequences that
// reserve and release bottom rows for such boxes.
//
// Everything here is a pure function of its arguments: a Model in, the exact
// bytes out. Every row is addressed absolutely (row, column 1, then cleared),
// so the caller writes the result in one write and the box is never seen half
// drawn.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantel::compose_box {

// One completion hint: the completion (a slash command, say) and its
// one-line description.
struct Hint {
  std::string Name;
  std::string Hint;
};

// A harness shown in place of the session.
struct TargetLabel {
  std::string Ref;    // display name; empty: no target
  bool View = false;  // this device does not hold write
  int Unread = 0;
  std::string State;
};

// What the box shows. A zero or empty field means the item is absent.
struct Model {
  int Width = 0;  // terminal columns
  int Rows = 0;   // terminal rows; the box ends on the last one
  std::string Line;  // the input text (UTF-8, may hold newlines)
  int Cur = 0;       // byte offset of the caret in Line
  std::string Status;     // label on the left of the top border
  std::string StatusSGR;  // its colour; empty: the border colour
  std::string Spinner;    // drawn only with a Status
  std::string Name;
  std::string ShortID;
  TargetLabel Target;
  int Load = 0;  // host load 0..5, picks the border colour
  std::string Live;
  std::string Uptime;
  std::string History;
  int HistoryLevel = 0;  // 0 normal, 1 large, 2 very large
  std::string Clock;
  std::string Route;  // route tag on the bottom border
  std::string User;   // coloured inside Route
  std::string ClientVersion;
  std::string ClientUpdate;
  std::string PtyVersion;
  std::string DaemonUpdate;
  bool PtyOutdated = false;
  std::vector<Hint> Hints;
  std::string Feedback;
  std::vector<std::string> NoticeRows;  // already painted; two at most are shown
  int CursorStyle = 0;                  // DECSCUSR shape; 0 means 3
  bool Offline = false;
  std::string Tip;
  int InputRows = 0;  // fixed input rows; 0 or less: sized to the text
  std::string DockHint;
  bool RemoteFocus = false;
  bool TextGlyphs = false;
};

// Rows the box needs at the bottom, or 0 when it does not fit (one row must
// stay above it).
int Reserved(const Model& m);

// The bytes of the whole box, or a one-line fallback on the cursor's row
// when Reserved is 0.
std::string Render(const Model& m);

// Where Render leaves the caret (1-based row, column); (0, 0) when the box
// does not fit.
std::pair<int, int> CaretPos(const Model& m);

// Wrapped input rows of Line at the wrap width max(1, Width - 5).
int TotalLines(const Model& m);

// Cells the pty chip and its separator take on the bottom border; 0 without
// a PtyVersion.
int DaemonChipWidth(const Model& m);

// Hides the cursor and clears the last n rows of a terminal of `rows` rows;
// n <= 0 clears the cursor's line.
std::string ClearHidden(int rows, int n);

// Grows the reserved bottom area from `have` to `want` rows: newlines at the
// old edge push the screen up, then the scroll region ends above the area.
// Empty when have >= want.
std::string Reserve(int rows, int have, int want);

// n newlines at `from` rows above the bottom (none when n <= 0), then the
// scroll region ends `keep` rows above the bottom.
std::string ReserveScroll(int rows, int from, int n, int keep);

// The draft box: what a viewing device (one without write) types while it
// asks the writer for write mode, on three or four bottom rows.
enum DraftPhase : int {
  DraftIdle = 0,     // no take request
  DraftAsking = 1,   // a take request is under way
  DraftRefused = 2,  // the writer refused
};

struct DraftBox {
  Model model;  // the session's box model; its Line, Status and Feedback are ignored
  std::u32string Draft;
  int DraftCur = 0;  // caret, in characters
  DraftPhase Phase = DraftIdle;
  std::string Writer;  // label of the device that holds write; may be empty
};

// Rows the draft box takes on a terminal of `rows` rows: 3 below 5, else 4.
int DraftBoxRows(int rows);

// The draft box's bytes; empty without width or below 3 rows.
std::string RenderDraft(const DraftBox& d);

// text cut to w cells with a trailing "…" when it does not fit.
std::string ClipRow(std::string_view text, int w);

// "-- a -- b --" of the non-empty parts; "--" when all are empty.
std::string TextRun(const std::vector<std::string>& parts);

}  // namespace vantel::compose_box
