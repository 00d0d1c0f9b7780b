// Owed rows: visible rows holding characters that a wider reflow moved back
// from the scrollback before the sink had them. The list follows the rows
// as they scroll, are inserted or deleted, and records their characters
// before an erase, a region change or a reset destroys them.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <utility>

#include "core/screen/tee_scrollback.h"

namespace vantel::screen {

// Turns the characters a reflow left in taken_ into a list of visible rows and keeps that list in
// step with the screen. settleOwed builds it once for each armOwed, takeOwed uses up row 0 as it
// scrolls off, and the other methods shift or drop rows. Dropping goes through recordOwed, which
// first sends the characters still held. owed_ stays in ascending row order, which takeOwed and
// leadingOwedRows rely on.
void TeeScrollback::settleOwed(int rows, bool on_primary, const GridRow& grid_row) {
  teeStream taken = std::move(taken_);
  std::vector<bool> taken_carry = std::move(taken_carry_);
  const bool armed = armed_;
  taken_ = {};
  taken_carry_.clear();
  armed_ = false;
  owed_.clear();
  region_end_ = rows;
  if (!armed || !on_primary || taken.Runes.empty()) return;

  std::vector<owedRow> built;
  std::u32string collected;
  std::size_t consumed = 0;
  for (int j = 0; j < rows && consumed < taken.Runes.size(); ++j) {
    std::pair<term::Line, bool> row = grid_row(j);
    const rowElems e = rowElements(row.first, row.second);
    owedRow o;
    o.Row = j;
    o.Text = e.Runes;
    bool any_carry = false;
    for (std::size_t k = 0; k < e.Runes.size(); ++k) {
      // Characters past the end of taken count as neither recorded nor held: with 70 taken and
      // rows of 50, row 1 gets 20 from taken and 30 such.
      const std::size_t at = consumed + k;
      o.Rec.push_back(at < taken.Rec.size() && taken.Rec[at]);
      const bool c = at < taken_carry.size() && taken_carry[at];
      o.Carry.push_back(c);
      any_carry = any_carry || c;
    }
    if (any_carry) {
      o.Cells = std::move(row.first);
      o.Wrapped = row.second;
    }
    consumed += e.Runes.size();
    collected += e.Runes;
    built.push_back(std::move(o));
  }
  // The list is kept only if the top of the grid spells out the taken text; otherwise its rows
  // would describe unrelated characters.
  if (collected.size() >= taken.Runes.size() && collected.compare(0, taken.Runes.size(), taken.Runes) == 0) {
    owed_ = std::move(built);
  }
}

owedTake TeeScrollback::takeOwed(std::span<const term::Cell> row, bool wrapped) {
  owedTake out;
  if (owed_.empty()) return out;
  if (owed_.front().Row == 0) {
    const rowElems e = rowElements(row, wrapped);
    out.Matched = e.Runes == owed_.front().Text;
    // The row no longer shows the owed text, so its held characters go out from the saved cells.
    // recordOwed does not remove the row, so front() is still valid below.
    if (!out.Matched) recordOwed([](const owedRow& o) { return o.Row == 0; });
    const owedRow first = std::move(owed_.front());
    owed_.erase(owed_.begin());
    if (out.Matched) {
      out.Runs = unrecordedRuns(row, e.Cells, first.Rec);
      out.Recorded = std::any_of(first.Rec.begin(), first.Rec.end(), [](bool b) { return b; });
    }
  }
  for (owedRow& o : owed_) {
    // Rows at or below the region's end do not scroll along; 0 means no limit.
    if (region_end_ > 0 && o.Row >= region_end_) continue;
    --o.Row;
  }
  return out;
}

void TeeScrollback::recordOwed(const std::function<bool(const owedRow&)>& selects) {
  if (!sink_) return;
  const bool any = std::any_of(owed_.begin(), owed_.end(), [&](const owedRow& o) { return o.Cells && selects(o); });
  if (!any) return;
  // Carried scrollback characters and pending rows precede the owed rows in the text, so they go
  // first.
  if (carried_) sinkUnrecorded();
  FlushDurable();
  int prev = INT_MIN;
  for (owedRow& o : owed_) {
    if (!o.Cells || !selects(o)) continue;
    // Adjacent rows such as 3 and 4 may share one line; a gap, as between 3 and 5, closes the run.
    if (prev == INT_MIN || o.Row != prev + 1) recordRun(false);
    const rowElems e = rowElements(*o.Cells, o.Wrapped);
    std::vector<bool> not_carried;
    not_carried.reserve(e.Cells.size());
    // unrecordedRuns picks what is flagged false, so the held flags are inverted.
    for (std::size_t k = 0; k < e.Cells.size(); ++k) not_carried.push_back(!(k < o.Carry.size() && o.Carry[k]));
    accept(*o.Cells, unrecordedRuns(*o.Cells, e.Cells, not_carried), o.Wrapped);
    for (std::size_t k = 0; k < o.Carry.size() && k < o.Rec.size(); ++k) {
      if (o.Carry[k]) o.Rec[k] = true;
    }
    // The row stays listed, but without cells another call skips it, and its Rec flags keep these
    // characters from going out again when it scrolls off.
    o.Cells.reset();
    o.Carry.assign(o.Carry.size(), false);
    prev = o.Row;
  }
  recordRun(false);
}

void TeeScrollback::dropOwedWhere(const std::function<bool(const owedRow&)>& selects) {
  recordOwed(selects);
  std::erase_if(owed_, [&](const owedRow& o) { return selects(o); });
}

void TeeScrollback::dropOwedFrom(int r) {
  dropOwedWhere([r](const owedRow& o) { return o.Row >= r; });
}

void TeeScrollback::dropOwedThrough(int r) {
  dropOwedWhere([r](const owedRow& o) { return o.Row <= r; });
}

void TeeScrollback::dropOwedRow(int r) {
  dropOwedWhere([r](const owedRow& o) { return o.Row == r; });
}

void TeeScrollback::dropAllOwed() {
  dropOwedWhere([](const owedRow&) { return true; });
}

int TeeScrollback::leadingOwedRows() const {
  int n = 0;
  while (static_cast<std::size_t>(n) < owed_.size() && owed_[static_cast<std::size_t>(n)].Row == n) ++n;
  return n;
}

void TeeScrollback::deleteOwedLines(int at, int n, int bottom) {
  n = std::min(n, bottom - at);
  if (n <= 0) return;
  // Deleting 2 lines at row 3 with bottom 10 drops rows 3 and 4; rows 5 to 9 then become 3 to 7.
  dropOwedWhere([at, n](const owedRow& o) { return o.Row >= at && o.Row < at + n; });
  for (owedRow& o : owed_) {
    if (o.Row >= at + n && o.Row < bottom) o.Row -= n;
  }
}

void TeeScrollback::insertOwedLines(int at, int n, int bottom) {
  n = std::min(n, bottom - at);
  if (n <= 0) return;
  // Inserting 3 lines at row 2 with bottom 10 pushes out rows 7 to 9, then 2 to 6 become 5 to 9.
  // Shifting first would drop the wrong rows.
  dropOwedWhere([n, bottom](const owedRow& o) { return o.Row >= bottom - n && o.Row < bottom; });
  for (owedRow& o : owed_) {
    if (o.Row >= at && o.Row < bottom - n) o.Row += n;
  }
}

void TeeScrollback::setRegion(int top, int bottom, bool on_primary) {
  region_end_ = bottom;
  // Rows below a region's top no longer scroll into the scrollback: what
  // they owe is recorded now.
  if (top > 0 && on_primary) dropOwedFrom(top);
}

}  // namespace vantel::screen
