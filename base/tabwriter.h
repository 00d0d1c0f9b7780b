// Aligned text columns, the elastic-tabstop way: text is split into cells
// terminated by tabs; a column block is a run of consecutive lines that all
// have a cell in that column, and every cell of the block is padded to the
// block's widest cell plus `padding` (at least `minwidth`). The last cell of
// a line belongs to no column and is never padded. Widths count runes.
//
//   TabWriter tw(&out, 0, 8, 2, ' ', 0);
//   tw.Write("NAME\tSTATE\n" "web\trunning\n");
//   tw.Flush();   // "NAME  STATE\nweb   running\n"
//
// Output is buffered until Flush, a form feed, or a line without tabs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"

namespace vantel::base {

class TabWriter {
 public:
  enum Flags : unsigned {
    // Tags "<...>" have width 0 and entities "&...;" width 1.
    kFilterHTML = 1u << 0,
    // Drop the kEscape bytes around escaped text instead of passing them on.
    kStripEscape = 1u << 1,
    // Pad cells on the left instead of the right.
    kAlignRight = 1u << 2,
    // Columns made only of empty cells (ended by \v) take no room.
    kDiscardEmptyColumns = 1u << 3,
    // Pad leading empty cells with tabs whatever the padding character.
    kTabIndent = 1u << 4,
    // A '|' between columns, "---" after a form feed.
    kDebug = 1u << 5,
  };
  // Text between two kEscape bytes is one unbreakable piece: its tabs and
  // newlines do not end cells.
  static constexpr char kEscape = '\xff';

  // minwidth, tabwidth and padding must not be negative. With padchar '\t'
  // cells are padded with tabs of tabwidth columns and kAlignRight is ignored.
  TabWriter(std::string* out, int minwidth, int tabwidth, int padding, char padchar, unsigned flags);
  TabWriter(Writer* out, int minwidth, int tabwidth, int padding, char padchar, unsigned flags);
  TabWriter(const TabWriter&) = delete;
  TabWriter& operator=(const TabWriter&) = delete;

  // Buffers text; the only errors are the output's own.
  Error Write(std::string_view text);
  // Formats and writes everything buffered (an unfinished escape counts as
  // finished).
  Error Flush();

 private:
  struct Cell {
    std::size_t size = 0;   // bytes
    std::size_t width = 0;  // runes
    bool htab = false;      // ended by '\t' (not '\v')
  };

  void Reset();
  void AddLine();
  void Append(std::string_view text);
  void UpdateWidth();
  void StartEscape(char ch);
  void EndEscape();
  std::size_t TerminateCell(bool htab);
  Error FlushBuffered();
  std::size_t Format(std::size_t pos, std::size_t line0, std::size_t line1);
  std::size_t WriteLines(std::size_t pos, std::size_t line0, std::size_t line1);
  void WritePadding(std::size_t textw, std::size_t cellw, bool use_tabs);
  Error Deliver();

  std::string* out_string_ = nullptr;
  Writer* out_writer_ = nullptr;
  std::size_t minwidth_;
  std::size_t tabwidth_;
  std::size_t padding_;
  char padchar_;
  unsigned flags_;

  std::string buf_;   // cell text without the tabs and newlines
  std::size_t pos_ = 0;  // buf_ up to here is counted in cell_.width
  Cell cell_;         // the cell being filled
  char end_char_ = 0;  // what ends the current escape, 0 outside one
  std::vector<std::vector<Cell>> lines_;
  std::vector<std::size_t> widths_;  // column widths while formatting
  std::string pending_;  // formatted text not yet handed to the output
};

// Rows of cells as aligned columns (minwidth 0, tabwidth 8, padding as given,
// blanks, no flags); every row ends with a newline.
std::string FormatColumns(const std::vector<std::vector<std::string>>& rows, int padding = 2);

}  // namespace vantel::base
