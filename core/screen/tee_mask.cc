// Which characters of the scrollback have reached the sink. A scrollback
// line without a mask is fully recorded; a mask marks, cell by cell, the
// characters recorded. Masks appear when a reflow rearranges the
// scrollback: the characters of the old layout are matched with the new
// one, so that only characters never emitted are emitted afterwards.
#include <algorithm>
#include <cstddef>
#include <iterator>

#include "core/screen/tee_scrollback.h"

namespace vantel::screen {

// Remembers which scrollback cells the sink already has and carries that knowledge across a
// reflow. carryRun first marks the run still held back, then armOwed compares old and new text,
// builds fresh masks and leaves what no longer fits in taken_ for settleOwed. sinkUnrecorded later
// sends what the masks leave unmarked. mask_ lines up with the scrollback from its newest line, so
// alignMasks works at the front: when 5 masks meet 3 lines, the 2 oldest go.
void TeeScrollback::alignMasks() {
  const std::size_t n = static_cast<std::size_t>(std::max(inner_->Len(), 0));
  while (mask_.size() > n) mask_.pop_front();
  while (mask_.size() < n) mask_.emplace_front();
}

// An empty mask means nothing is recorded. Cell -1, the line feed of an empty row, reads cell 0,
// and a cell past the end takes the last flag.
bool TeeScrollback::maskFlag(const std::vector<bool>& mask, int cell) const {
  if (mask.empty()) return false;
  if (cell < 0) cell = 0;
  if (static_cast<std::size_t>(cell) >= mask.size()) return mask.back();
  return mask[static_cast<std::size_t>(cell)];
}

teeStream TeeScrollback::scrollbackStream() {
  alignMasks();
  teeStream out;
  const int len = inner_->Len();
  for (int i = 0; i < len; ++i) {
    const term::Line* line = inner_->Line(i);
    if (line == nullptr) continue;
    const rowElems e = rowElements(*line, LineWrapped(i));
    const rowMask& m = mask_[static_cast<std::size_t>(i)];
    out.Runes += e.Runes;
    // Runes and Rec must stay equally long, because armOwed cuts both at the same index.
    for (int c : e.Cells) out.Rec.push_back(!m || maskFlag(*m, c));
  }
  return out;
}

// Sends the unmarked characters oldest first and clears each mask, so a second call repeats
// nothing. The run is not closed after the last line, so a wrapped line can go on in the rows
// accepted next.
void TeeScrollback::sinkUnrecorded() {
  if (!has_unrecorded_) return;
  has_unrecorded_ = false;
  carried_ = false;
  carry_flags_.clear();
  recordRun(false);
  alignMasks();
  const int len = inner_->Len();
  bool before_had_mask = true;
  for (int i = 0; i < len; ++i) {
    rowMask& m = mask_[static_cast<std::size_t>(i)];
    const bool has = m.has_value();
    if (has) {
      const term::Line* line = inner_->Line(i);
      // The line before was already recorded and is not in the run; joining across it would fuse
      // two separate pieces.
      if (i > 0 && !before_had_mask) recordRun(false);
      if (line != nullptr) {
        const rowElems e = rowElements(*line, LineWrapped(i));
        std::vector<bool> flags;
        flags.reserve(e.Cells.size());
        for (int c : e.Cells) flags.push_back(maskFlag(*m, c));
        accept(*line, unrecordedRuns(*line, e.Cells, flags), LineWrapped(i));
      }
      m.reset();
    }
    before_had_mask = has;
  }
}

// Holds the open run back only if its rows are whole and equal the newest scrollback lines.
// Otherwise it is sent at once, as its characters could not be located in the old text.
void TeeScrollback::carryRun() {
  if (run_.empty()) return;
  alignMasks();
  const int len = inner_->Len();
  const int k = static_cast<int>(run_.size());
  bool tail = run_whole_ && len >= k;
  for (int j = 0; tail && j < k; ++j) {
    const term::Line* l = inner_->Line(len - k + j);
    tail = l != nullptr && !run_[static_cast<std::size_t>(j)].empty() && sameLine(run_[static_cast<std::size_t>(j)], *l);
  }
  if (!tail) {
    recordRun(false);
    return;
  }
  // The held characters are emitted after the reflow, in the new layout.
  const std::size_t total = scrollbackStream().Runes.size();
  std::vector<bool> carry = alignToEnd(carry_flags_, total);
  std::size_t count = 0;
  for (int i = len - k; i < len; ++i) {
    const term::Line* l = inner_->Line(i);
    mask_[static_cast<std::size_t>(i)] = std::vector<bool>(l->size(), false);
    count += rowElements(*l, LineWrapped(i)).Runes.size();
  }
  count = std::min(count, carry.size());
  // With 30 characters in all and 16 in the run, indexes 14 to 29 become true; flags from an
  // earlier reflow stay before them.
  std::fill(carry.end() - static_cast<std::ptrdiff_t>(count), carry.end(), true);
  carry_flags_ = std::move(carry);
  run_.clear();
  run_bytes_ = 0;
  run_whole_ = true;
  has_unrecorded_ = true;
  carried_ = true;
}

void TeeScrollback::armOwed(const std::vector<term::Line>& lines, const std::vector<bool>& flags) {
  // The old characters: the scrollback's, then the leading owed rows'.
  teeStream old = scrollbackStream();
  std::vector<bool> old_carry = alignToEnd(carry_flags_, old.Runes.size());
  const int lead = leadingOwedRows();
  for (int i = 0; i < lead; ++i) {
    const owedRow& o = owed_[static_cast<std::size_t>(i)];
    old.Runes += o.Text;
    for (std::size_t c = 0; c < o.Text.size(); ++c) old.Rec.push_back(c < o.Rec.size() && o.Rec[c]);
    const std::vector<bool> oc = alignToEnd(o.Carry, o.Text.size());
    old_carry.insert(old_carry.end(), oc.begin(), oc.end());
  }

  // The new characters, line by line.
  std::vector<rowElems> elems;
  elems.reserve(lines.size());
  std::u32string fresh;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    elems.push_back(rowElements(lines[i], i < flags.size() && flags[i]));
    fresh += elems.back().Runes;
  }

  std::vector<bool> rec(fresh.size(), false);
  teeStream taken;
  // If 60 new characters begin the 100 old ones, flags 0 to 59 go to rec and the other 40
  // characters to taken, to be looked for on the screen. With 60 old and 100 new, the last 40 keep
  // false.
  if (old.Runes.size() >= fresh.size() && old.Runes.compare(0, fresh.size(), fresh) == 0) {
    std::copy(old.Rec.begin(), old.Rec.begin() + static_cast<std::ptrdiff_t>(fresh.size()), rec.begin());
    taken.Runes = old.Runes.substr(fresh.size());
    taken.Rec.assign(old.Rec.begin() + static_cast<std::ptrdiff_t>(fresh.size()), old.Rec.end());
  } else if (old.Runes.size() < fresh.size() && fresh.compare(0, old.Runes.size(), old.Runes) == 0) {
    std::copy(old.Rec.begin(), old.Rec.end(), rec.begin());
  }
  // Anything else cannot be matched: the new scrollback is recorded again,
  // duplicating lines rather than losing them.

  owed_.clear();
  armed_ = true;
  taken_ = std::move(taken);

  if (old_carry.size() != old.Runes.size()) {
    carry_flags_.clear();
    taken_carry_.clear();
  } else if (fresh.size() > old.Runes.size()) {
    carry_flags_ = old_carry;
    carry_flags_.resize(fresh.size(), false);
    taken_carry_.clear();
  } else {
    carry_flags_.assign(old_carry.begin(), old_carry.begin() + static_cast<std::ptrdiff_t>(fresh.size()));
    taken_carry_.assign(old_carry.begin() + static_cast<std::ptrdiff_t>(fresh.size()), old_carry.end());
  }

  mask_.clear();
  bool any_unrecorded = false;
  std::size_t at = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const rowElems& e = elems[i];
    const std::size_t n = e.Runes.size();
    bool all = true;
    for (std::size_t k = 0; k < n; ++k) all = all && rec[at + k];
    if (!all) any_unrecorded = true;
    if (n == 0 || all) {
      mask_.emplace_back();
    } else if (n == 1 && e.Cells[0] < 0) {
      mask_.emplace_back(std::vector<bool>(std::max<std::size_t>(lines[i].size(), 1), rec[at]));
    } else {
      // Cells between characters repeat the flag of the character before them: true and false at
      // cells 0 and 2 of a 4-cell line give true, true, false, false.
      std::vector<bool> m(lines[i].size(), rec[at]);
      std::size_t k = 0;
      bool cur = rec[at];
      for (std::size_t c = 0; c < m.size(); ++c) {
        while (k < n && static_cast<std::size_t>(e.Cells[k]) == c) {
          cur = rec[at + k];
          ++k;
        }
        m[c] = cur;
      }
      mask_.emplace_back(std::move(m));
    }
    at += n;
  }
  has_unrecorded_ = any_unrecorded;
}

}  // namespace vantel::screen
