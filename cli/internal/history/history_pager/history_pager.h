// The text pager every history screen stands on: records (one logical line
// of terminal output each, escape sequences included) wrapped into rows of a
// width, and a window of rows shown at once that keeps its place when the
// records are replaced or the screen changes size.
//
// A row that continues a wrapped record begins with the style sequences
// active where the record was cut; no row ends with a reset. A
// discontinuity record (lines that are not there) is one dim rule row.
// Owned by the screen that shows it: one thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantel::history_pager {

class Pager {
 public:
  // A width below 2 is 2, a height below 1 is 1; the view starts on the
  // first row.
  static Pager New(std::vector<std::string> records, int width, int height);
  // The records of raw bytes: split at every line feed, one carriage return
  // dropped from each end, no record after a final line feed.
  static Pager NewFromRaw(std::string_view raw, int width, int height);

  // A new geometry; the record on the top row stays on top (its first row).
  void Resize(int width, int height);
  // New records, the view kept on the same content. shift is how far the
  // record indices moved: the number of records put in front (negative when
  // some were taken from the front).
  void Replace(std::vector<std::string> records, int shift);

  // The rows in view; valid until the pager changes.
  std::vector<std::string_view> View() const;
  // The record of the top row, of the last row in view; -1 when none.
  int TopLine() const;
  int BottomLine() const;
  void Top0();
  void Bottom();
  // The view onto the first row of a record.
  void SetTopLine(int record);
  // Whether the last row is in view.
  bool ShowsLast() const;

  void Up();
  void Down();
  void PageUp();
  void PageDown();

  int Width() const { return width_; }
  int Height() const { return height_; }
  const std::vector<std::string>& Records() const { return lines_; }
  int RowCount() const { return static_cast<int>(rows_.size()); }
  int TopRow() const { return top_; }

 private:
  struct Row {
    int line = 0;  // the record the row belongs to
    // Its bytes in bytes_.
    std::size_t start = 0;
    std::size_t size = 0;
  };

  Pager() = default;
  void SetGeometry(int width, int height);
  void Rewrap();
  void Clamp();
  int MaxTop() const;
  int FirstRowOf(int record) const;

  std::vector<std::string> lines_;
  int width_ = 2;
  int height_ = 1;
  std::vector<Row> rows_;
  std::string bytes_;  // every row's bytes, one after another
  int top_ = 0;
};

// The rows one record wraps into at a width (at least one row).
std::vector<std::string> Wrap(std::string_view record, int width);
// The rule row of a discontinuity record: dim, its text after two rule
// glyphs, cut to the width and filled with rule glyphs to it.
std::string Rule(std::string_view record, int width);

}  // namespace vantel::history_pager
