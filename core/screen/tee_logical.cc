// The run: the rows of the logical line being assembled, and the steps that
// accept rows into it and close it into one line for the sink.
#include <cstddef>
#include <iterator>

#include "core/screen/tee_scrollback.h"

namespace vantel::screen {
namespace {

// A run is cut here so a line that never ends cannot hold unbounded memory.
constexpr std::int64_t kRunLimit = std::int64_t{1} << 20;
constexpr std::size_t kEmittedLimit = 512;

std::int64_t CharSize(char32_t r) {
  if (r == 0 || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return 1;
  if (r < 0x80) return 1;
  if (r < 0x800) return 2;
  if (r < 0x10000) return 3;
  return 4;
}

std::int64_t RowSize(std::span<const term::Cell> row) {
  std::int64_t n = 0;
  for (const term::Cell& c : row) n += CharSize(c.Char);
  return n;
}

}  // namespace

void TeeScrollback::accept(std::span<const term::Cell> cells, const std::vector<teePiece>& sinks, bool wrapped) {
  if (sinks.empty()) {
    recordRun(false);
    return;
  }
  const int n = static_cast<int>(cells.size());
  for (std::size_t k = 0; k < sinks.size(); ++k) {
    const teePiece p = sinks[k];
    if (k > 0 || p.Begin != 0) recordRun(false);
    hold(cells.subspan(static_cast<std::size_t>(p.Begin), static_cast<std::size_t>(p.End - p.Begin)),
         p.Begin == 0 && p.End == n);
    if (k + 1 == sinks.size() && p.End == n) {
      if (!wrapped) recordRun(true);
    } else {
      recordRun(false);
    }
  }
}

void TeeScrollback::hold(std::span<const term::Cell> row, bool whole) {
  const std::int64_t size = RowSize(row);
  if (!run_.empty() && run_bytes_ + size > kRunLimit) recordRun(false);
  run_.emplace_back(row.begin(), row.end());
  run_bytes_ += size;
  if (!whole) run_whole_ = false;
}

void TeeScrollback::dropNewestHeld() {
  if (run_.empty()) return;
  run_bytes_ -= RowSize(run_.back());
  run_.pop_back();
  if (run_.empty()) {
    run_bytes_ = 0;
    run_whole_ = true;
  }
}

void TeeScrollback::recordRun(bool trim) {
  if (run_.empty()) return;
  const int rows = static_cast<int>(run_.size());
  if (rows == 1) {
    sink_(run_.front());
  } else {
    term::Line joined;
    for (const term::Line& r : run_) joined.insert(joined.end(), r.begin(), r.end());
    if (trim) {
      while (!joined.empty() && (joined.back().Flags & term::CellFlagWideSpacer) == 0 &&
             (joined.back().Char == 0 || joined.back().Char == U' ')) {
        joined.pop_back();
      }
    }
    sink_(joined);
  }
  emitted_.push_back({rows, run_whole_});
  if (emitted_.size() > kEmittedLimit) emitted_.pop_front();
  run_.clear();
  run_bytes_ = 0;
  run_whole_ = true;
}

}  // namespace vantel::screen
