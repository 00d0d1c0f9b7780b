// One small view of a terminal screen fed with a remote session's output:
// the Model interface, its cells and colours, and the model over the
// headless emulator. Everything that keeps a screen (client painting, the
// drawn-row log, view mode) feeds a Model bytes, resizes it and reads back
// the visible screen, the scrollback and the cursor.
//
// A model has no lock of its own: each call takes the emulator's lock for
// itself, so a model is fed and read by one thread of its owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace vantel::screen {

using ColorKind = std::uint8_t;
inline constexpr ColorKind kColorDefault = 0;  // the terminal's own colour
inline constexpr ColorKind kColorNamed = 1;    // ANSI 0-15
inline constexpr ColorKind kColorIndexed = 2;  // palette 16-255
inline constexpr ColorKind kColorRGB = 3;

// A zero Color is the default colour.
struct Color {
  ColorKind Kind = kColorDefault;
  std::uint8_t Index = 0;  // 0-15 for named, 16-255 for indexed
  std::uint8_t R = 0, G = 0, B = 0;
  bool operator==(const Color&) const = default;
};

// A zero Attrs is plain text.
struct Attrs {
  bool Bold = false;
  bool Faint = false;
  bool Italic = false;
  bool Underline = false;
  bool Blink = false;
  bool Reverse = false;
  bool Strike = false;
  bool operator==(const Attrs&) const = default;
};

// The zero-width code points (combining marks, joiners, variation
// selectors) drawn with a cell's rune. Cells refer to them by a handle into
// one append-only table for the process, so that a cell stays a small plain
// value that rows copy as bytes; equal marks get equal handles, so cells
// still compare by what they show.
using MarksID = std::uint16_t;
inline constexpr MarksID kNoMarks = 0;

// The handle of marks: kNoMarks for none, and also once the table holds
// 65,535 different ones (remote output cannot grow it further; the marks of
// later new sequences are then not shown). Safe from any thread.
MarksID InternMarks(std::u32string_view marks);
// The marks of a handle; empty for kNoMarks and unknown handles.
std::u32string_view MarksOf(MarksID id);

struct Cell {
  std::int32_t Rune = 0;  // 0: never written
  Color FG;
  Color BG;
  screen::Attrs Attrs;
  // The right half of a double-width character written in the cell before.
  bool WideSpacer = false;
  // What follows the rune in the same cell; usually nothing.
  MarksID Marks = kNoMarks;
  bool operator==(const Cell&) const = default;

  std::u32string_view MarksText() const { return MarksOf(Marks); }
  // The cell's full text in UTF-8: the rune (a space for 0) and its marks;
  // empty for a wide spacer.
  std::string Text() const;
};
static_assert(sizeof(Cell) == 24, "rows of cells are copied on every read: keep a cell small");

using Row = std::vector<Cell>;

class Model {
 public:
  virtual ~Model() = default;
  // Row, column (zero-based) and whether the cursor is shown.
  virtual std::tuple<int, int, bool> Cursor() const = 0;
  virtual void Feed(std::string_view bytes) = 0;
  virtual bool InAltScreen() const = 0;
  // A fresh emulator of the same size: screen, modes, scrollback and the
  // scrolled-rows tally start again.
  virtual void Reset() = 0;
  // Columns first. A size below 1 in either direction is ignored.
  virtual void Resize(int cols, int rows) = 0;
  // The visible screen, top row first; fresh lists on every call.
  virtual std::vector<Row> Screen() const = 0;
  // The rows of Screen handed to each one by one, top row first, each valid
  // only until each returns: a model that reads its rows one at a time need
  // not hold a copy of the whole screen. Size's count of rows.
  virtual void EachScreenRow(const std::function<void(const Row&)>& each) const {
    for (const Row& r : Screen()) each(r);
  }
  // The newest n scrollback lines, oldest first; none on the alternate screen.
  virtual std::vector<Row> Scrollback(int n) const = 0;
  // The net number of rows that scrolled off the top of the primary screen
  // since the emulator was built.
  virtual std::uint64_t ScrolledRows() const = 0;
  // Columns, then rows.
  virtual std::pair<int, int> Size() const = 0;
  // Whether that visible row continues on the next one.
  virtual bool Wrapped(int row) const = 0;
};

// Scrollback lines with one wrap flag per line.
struct WrappedLines {
  std::vector<Row> Rows;
  std::vector<bool> Flags;
};

// The wrap-aware scrollback read; the serialiser asks a model for it and falls
// back to Scrollback when a model lacks it.
class WrappedScrollback {
 public:
  virtual ~WrappedScrollback() = default;
  virtual WrappedLines ScrollbackWrapped(int n) const = 0;
};

// Receives each logical line that leaves the screen, once: soft-wrapped rows
// joined into one line. It runs on the thread that feeds the model, possibly
// under the emulator's lock, so it must not call back into the model.
using TranscriptSink = std::function<void(const std::vector<Cell>&)>;

// A model over the headless emulator: a 2,000-line scrollback, reflow on, no
// pty writer (device replies go nowhere). Sizes below 1 become 80 columns or
// 24 rows. With a sink, every line leaving the screen reaches it (a line
// may wait until eight more rows have scrolled, or until the model is reset);
// nullptr records no transcript.
std::unique_ptr<Model> NewVTWithTranscript(int cols, int rows, TranscriptSink sink);
// The same model with a scrollback of `lines` lines (at least 1) and no
// transcript: for a model whose own history nobody reads, whose scrollback
// only gives a screen made taller its rows back.
std::unique_ptr<Model> NewVTWithScrollback(int cols, int rows, std::int64_t lines);

// The bytes that, written to a terminal, redraw the model from nothing: the
// same screen buffer, every row with its colours and attributes, and the
// cursor. lines is the count of newest scrollback lines to include; with
// joinWraps a soft-wrapped row is written to its last column with no line
// break after it.
std::string serialize(const Model& model, int lines, bool joinWraps);

// One row as text with SGR runs; trailing blank cells are left out and a row
// with nothing left gives the empty string.
std::string EncodeLine(const std::vector<Cell>& cells);

}  // namespace vantel::screen
