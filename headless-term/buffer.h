// One screen of cells: rows x cols cells, a wrapped flag per row, a tab stop
// per column, and the scrollback that rows leaving its top go to. Every row
// always holds exactly cols cells. Each row owns its cells, so scrolling moves
// rows between slots and only the rows that come in new are blanked; a row
// leaving the top for a full scrollback trades its cells for the scrollback's
// oldest line instead of being copied.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "headless-term/cell.h"
#include "headless-term/scrollback.h"

namespace vantel::term {

// The most zero-width code points one cell keeps; later ones are dropped.
inline constexpr std::size_t kMaxMarksPerCell = 16;

// A blank cell carrying the dirty mark.
inline Cell BlankDirty() {
  Cell c;
  c.Flags = CellFlagDirty;
  return c;
}

// Sets n cells to proto, with plain word stores (much faster than copying
// the struct cell by cell).
void FillCells(Cell* dst, std::size_t n, const Cell& proto);

// Whether a blank skips the cells a row already knows to be blank (on by
// default); off, every blank writes the whole row, for the tests that hold
// the two equal.
void UseKnownBlanks(bool on);

class Buffer {
 public:
  // NewBufferWithStorage: blank cells (not marked), tab stops every 8 columns.
  // A null scrollback keeps nothing.
  Buffer(int rows, int cols, std::shared_ptr<ScrollbackProvider> scrollback);

  int Rows() const { return rows_; }
  int Cols() const { return cols_; }

  // The live cell, or null out of range.
  Cell* At(int row, int col) {
    if (row < 0 || row >= rows_ || col < 0 || col >= cols_) return nullptr;
    Settle();
    WrittenOf(row_[row].line) = WrittenCells::All(static_cast<std::size_t>(cols_));
    return row_[row].cells + col;
  }
  // The reading forms leave an owed blank alone: the writer settles it before
  // any reader can look.
  const Cell* At(int row, int col) const {
    if (row < 0 || row >= rows_ || col < 0 || col >= cols_) return nullptr;
    return row_[row].cells + col;
  }
  // The cells of a row in range.
  std::span<Cell> RowCells(int row) {
    Settle();
    WrittenOf(row_[row].line) = WrittenCells::All(static_cast<std::size_t>(cols_));
    return {row_[row].cells, static_cast<std::size_t>(cols_)};
  }
  // The cells [col, col + n) of a row in range (col + n <= Cols()), for a
  // caller that writes those and no other; the buffer then still knows
  // which of the row's cells are blank.
  Cell* CellsToWrite(int row, int col, int n) {
    Settle();
    WrittenCells& w = WrittenOf(row_[row].line);
    if (w.begin >= w.end) {
      w = {col, col + n};
    } else {
      w = {std::min(w.begin, col), std::max(w.end, col + n)};
    }
    return row_[row].cells + col;
  }
  std::span<const Cell> RowCells(int row) const { return {row_[row].cells, static_cast<std::size_t>(cols_)}; }
  // The cells of a row in range that the caller overwrites whole at once,
  // every cell marked; the blank a scroll owes the row is skipped.
  Cell* RowToOverwrite(int row) {
    Line* line = row_[row].line;
    if (pending_blank_ == line) {
      pending_blank_ = nullptr;
    } else {
      Settle();
    }
    WrittenOf(line) = WrittenCells::All(static_cast<std::size_t>(cols_));
    return row_[row].cells;
  }

  // While on, the row that a scroll of one row brings in at the bottom of
  // its range is blanked only when something first uses the buffer, or not
  // at all when that is RowToOverwrite of the row (a full line of text).
  // The writer turns it on for a stretch under its exclusive hold and off
  // before letting go, which blanks what is owed: no reader ever sees a
  // row whose blank is owed.
  void DeferBlanks(bool on) {
    defer_blanks_ = on;
    if (!on) Settle();
  }

  bool Wrapped(int row) const { return row >= 0 && row < rows_ && row_[row].wrapped; }
  // Inline: every line feed clears the flag of the row it leaves.
  void SetWrapped(int row, bool on) {
    if (row < 0 || row >= rows_) return;
    row_[row].wrapped = on;
    has_dirty_ = true;
  }
  bool TabStop(int col) const { return col >= 0 && col < cols_ && tab_stop_[static_cast<std::size_t>(col)]; }
  void SetTabStop(int col, bool on);
  void ClearTabStops();

  ScrollbackProvider* Scrollback() const { return scrollback_.get(); }
  const std::shared_ptr<ScrollbackProvider>& ScrollbackPtr() const { return scrollback_; }
  bool HasDirty() const { return has_dirty_; }
  // Whether any cell may refer to an image slice; while none does, text can
  // be written without keeping each cell's image reference.
  bool MayHaveImages() const { return may_have_images_; }
  void NoteImages() { may_have_images_ = true; }
  // Records a change made through At() or RowCells().
  void MarkChanged() { has_dirty_ = true; }

  void ClearRow(int row);
  void ClearRowRange(int row, int start, int end);
  void ScrollUp(int top, int bottom, int n);
  // ScrollUp(0, Rows(), 1): the line feed at the bottom of a screen without
  // a region, in one pass over the row that leaves.
  void ScrollScreenUpOne();
  void ScrollDown(int top, int bottom, int n);
  void InsertBlanks(int row, int col, int n);
  void DeleteChars(int row, int col, int n);
  void Resize(int rows, int cols);
  void FillWithE();
  std::string LineContent(int row) const;
  // Every cell becomes blank and marked (the rows keep their wrapped flags).
  void ClearAll();

  // Zero-width code points (combining marks, joiners, variation selectors)
  // drawn with a cell's character. They live in a side store of the row's
  // slot, keyed by column, so they move with their row when rows scroll and
  // go with no search when it leaves; writing or erasing a cell clears its
  // hasMarks bit, which orphans the entry.
  void AddMark(int row, int col, char32_t r);
  // The cell's marks; empty when it has none.
  std::u32string_view Marks(int row, int col) const;
  // Every cell's marks, row by row, and the store emptied; the cells keep
  // their bits until the caller gives the marks back with SetMarks.
  std::vector<std::u32string> TakeMarks();
  void SetMarks(int row, int col, std::u32string marks);

 private:
  void MarkRow(std::size_t r);
  void BlankRow(std::size_t r);
  // Blanks the row whose blank is owed, if any.
  void Settle() {
    if (pending_blank_ != nullptr) SettleSlow();
  }
  void SettleSlow();
  // The cells of a row that may be other than blank and marked, as a blank
  // leaves them: blanking the row again writes only those. Every writer but
  // CellsToWrite counts as writing the whole row.
  WrittenCells& WrittenOf(const Line* line) { return written_[static_cast<std::size_t>(line - owned_.data())]; }
  // Blanks the written cells of a row's storage.
  void BlankWritten(Line* line);
  // The marks of one cell of a row, by column.
  struct MarkEntry {
    int col;
    std::u32string marks;
  };
  using RowMarks = std::vector<MarkEntry>;
  // A row's marks: none until it first gets some, then its own list.
  RowMarks* MarksOf(int row) { return row_[row].marks == 0 ? nullptr : &mark_rows_[row_[row].marks - 1]; }
  const RowMarks* MarksOf(int row) const { return const_cast<Buffer*>(this)->MarksOf(row); }
  RowMarks& MarksFor(int row);
  static MarkEntry* FindMark(RowMarks& m, int col);
  // Moves the marks of a row's cell at from to its cell at to (in range).
  void MoveMarks(int row, int from, int to);
  // Drops the entries of a row's cells that no longer have marks.
  void SweepMarks(int row);
  // Drops every entry of a row, whose cells leave it or are blanked.
  void DropRowMarks(int row) {
    if (row_[row].marks != 0) mark_rows_[row_[row].marks - 1].clear();
  }
  // Every row in the slot of its index in owned_, with the given dirty
  // state; rows that were there keep their wrapped flags.
  void SetSlots(std::uint8_t all_dirty);
  // Moves the rows of slots [first, last) so that slot mid comes first.
  void RotateRows(std::size_t first, std::size_t mid, std::size_t last);

  // A row of the screen: its storage (in owned_), its cells, whether it
  // wraps into the next and whether every cell already carries the dirty
  // mark (so moving the row needs no pass over its cells; writers always
  // mark what they write).
  struct RowSlot {
    Line* line;
    Cell* cells;
    std::uint8_t wrapped;
    std::uint8_t all_dirty;
    std::uint32_t marks;  // 1 + the index of the row's list in mark_rows_; 0 for none
  };

  int rows_;
  int cols_;
  // The rows, cols_ cells each, in no order; the slots say which is where.
  std::vector<Line> owned_;
  std::vector<WrittenCells> written_;  // per row of owned_ (see WrittenOf)
  // Twice as many slots as rows: the screen is the rows_ of them from
  // base_ (row_ points at the first), so a scroll of the whole screen by one
  // row moves the window instead of every slot, and the window goes back to
  // the start once every rows_ such scrolls.
  std::vector<RowSlot> ring_;
  std::size_t base_ = 0;
  RowSlot* row_ = nullptr;
  Line blank_row_;  // cols_ blank cells carrying the dirty mark
  // The row (by storage) whose blank is owed; it is already counted as
  // blank and marked in its slot.
  Line* pending_blank_ = nullptr;
  bool defer_blanks_ = false;
  int rows_not_all_dirty_ = 0;  // the screen's rows whose all_dirty is 0
  std::vector<std::uint8_t> tab_stop_;
  std::shared_ptr<ScrollbackProvider> scrollback_;
  // The scrollback when it is the in-memory one, whose push a line feed
  // then calls directly (and inline); null otherwise.
  MemoryScrollback* memory_scrollback_ = nullptr;
  // The rows' mark lists, each owned by one slot for good (cleared, never
  // freed, as rows come and go).
  std::vector<RowMarks> mark_rows_;
  bool has_dirty_ = false;
  bool may_have_images_ = false;
};

}  // namespace vantel::term
