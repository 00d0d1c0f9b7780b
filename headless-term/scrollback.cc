/*
 * Keeps lines in lines_ and their wrapped flags in step in wrapped_, oldest first until the limit
 * is reached. From then on a push overwrites the oldest line at head_ and advances head_, so
 * nothing is shifted. ring_ and written_ are built on the first such push and dropped when the
 * number or order of lines changes. The last functions are fallbacks for other providers.
 */
#include "headless-term/scrollback.h"

#include <algorithm>
#include <utility>

namespace vantel::term {

// If d and e overwrote a and b in three places, d e c with head_ at 2 rotates to c d e. The caches
// go even when head_ is 0, because callers then change lines_.
void MemoryScrollback::Unroll() {
  ring_.clear();
  written_.clear();
  if (head_ == 0) return;
  std::rotate(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(head_), lines_.end());
  std::rotate(wrapped_.begin(), wrapped_.begin() + static_cast<std::ptrdiff_t>(head_), wrapped_.end());
  head_ = 0;
}

// Needs a full ring, so that head_ names a line. It also fills written_, so it must run before
// written_[head_] is used.
term::Line& MemoryScrollback::Oldest() {
  if (ring_.empty()) {
    ring_.reserve(lines_.size());
    written_.reserve(lines_.size());
    for (term::Line& l : lines_) {
      ring_.push_back(&l);
      written_.push_back(WrittenCells::All(l.size()));
    }
  }
  return *ring_[head_];
}

void MemoryScrollback::PushWrapped(std::span<const Cell> line, bool wrapped) {
  if (Full()) {
    // Reuse the storage of the oldest line, whose place the new one takes
    // (the ring never holds more than its limit: Trim follows every change
    // of either).
    Oldest().assign(line.begin(), line.end());
    wrapped_[head_] = wrapped;
    written_[head_] = WrittenCells::All(line.size());
    if (++head_ == ring_.size()) head_ = 0;
    return;
  }
  // Appending keeps the order because head_ is 0 here: whatever ends the full state resets it.
  ring_.clear();
  written_.clear();
  lines_.emplace_back(line.begin(), line.end());
  wrapped_.push_back(wrapped);
}

void MemoryScrollback::PushTake(term::Line& line, bool wrapped) {
  WrittenCells written = WrittenCells::All(line.size());
  PushTakeKnownBlanks(line, wrapped, written);
}

void MemoryScrollback::PushTakeFilling(term::Line& line, bool wrapped, WrittenCells& written) {
  if (!Full()) {
    PushWrapped(line, wrapped);  // a copy: the line keeps its cells
    return;
  }
  // The row's cells take the oldest line's place; the row gets its storage.
  Oldest().swap(line);
  wrapped_[head_] = wrapped;
  // The row now holds the old line's cells, so it also gets the record of which may not be blank.
  std::swap(written_[head_], written);
  if (++head_ == ring_.size()) head_ = 0;
}

std::optional<Line> MemoryScrollback::Pop() {
  if (lines_.empty()) return std::nullopt;
  Unroll();
  term::Line l = std::move(lines_.back());
  lines_.pop_back();
  wrapped_.pop_back();
  return l;
}

std::optional<std::pair<Line, bool>> MemoryScrollback::PopWrapped() {
  if (lines_.empty()) return std::nullopt;
  Unroll();
  std::pair<term::Line, bool> out{std::move(lines_.back()), wrapped_.back()};
  lines_.pop_back();
  wrapped_.pop_back();
  return out;
}

const Line* MemoryScrollback::Line(int i) const {
  if (i < 0 || i >= Len()) return nullptr;
  return &lines_[Slot(static_cast<std::size_t>(i))];
}

bool MemoryScrollback::LineWrapped(int i) const {
  if (i < 0 || i >= Len()) return false;
  return wrapped_[Slot(static_cast<std::size_t>(i))];
}

void MemoryScrollback::Clear() {
  lines_.clear();
  wrapped_.clear();
  ring_.clear();
  written_.clear();
  head_ = 0;
}

void MemoryScrollback::SetMaxLines(std::int64_t n) {
  // Comes before the new limit: if that is higher, the next push appends, and the back must be the
  // newest line.
  Unroll();
  max_lines_ = n;
  Trim();
}

void MemoryScrollback::ReplaceWrapped(std::vector<term::Line> lines, std::vector<bool> flags) {
  lines_.clear();
  wrapped_.clear();
  ring_.clear();
  written_.clear();
  head_ = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    lines_.push_back(std::move(lines[i]));
    // Lines beyond the end of flags count as not wrapped.
    wrapped_.push_back(i < flags.size() && flags[i]);
  }
  Trim();
}

void MemoryScrollback::Trim() {
  if (max_lines_ <= 0) return;
  if (static_cast<std::int64_t>(lines_.size()) <= max_lines_) return;
  Unroll();
  // With 2100 lines and a limit of 2000 the first 100 go; the oldest one kept may continue a
  // dropped line.
  const std::size_t drop = lines_.size() - static_cast<std::size_t>(max_lines_);
  lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(drop));
  wrapped_.erase(wrapped_.begin(), wrapped_.begin() + static_cast<std::ptrdiff_t>(drop));
}

void ScrollbackProvider::PushTake(term::Line& line, bool wrapped) { PushScrollbackLine(*this, line, wrapped); }

void ScrollbackProvider::PushTakeKnownBlanks(term::Line& line, bool wrapped, WrittenCells& written) {
  // Whatever PushTake leaves the line with is not known to be blank.
  PushTake(line, wrapped);
  written = WrittenCells::All(line.size());
}

// A provider without wrap support gets the cells alone, and the flag is lost.
void PushScrollbackLine(ScrollbackProvider& sb, std::span<const Cell> line, bool wrapped) {
  if (WrapScrollbackProvider* w = sb.AsWrap()) {
    w->PushWrapped(line, wrapped);
  } else {
    sb.Push(line);
  }
}

}  // namespace vantel::term
