// Where the rows that leave the top of the primary screen go. The buffer pushes
// a row by reference and the scrollback keeps its own copy.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "headless-term/cell.h"

namespace vantel::term {

using Line = std::vector<Cell>;

// The cells [begin, end) of a line that may hold anything but a blank; every
// other cell is blank and marked (as BlankDirty leaves it). Empty when
// begin >= end.
struct WrittenCells {
  int begin = 0;
  int end = 0;
  // Every cell of a line of n cells.
  static WrittenCells All(std::size_t n) { return {0, static_cast<int>(n)}; }
};

class WrapScrollbackProvider;

class ScrollbackProvider {
 public:
  virtual ~ScrollbackProvider() = default;
  // Appends a copy of the line as the newest.
  virtual void Push(std::span<const Cell> line) = 0;
  // Removes and returns the newest line; none when empty.
  virtual std::optional<term::Line> Pop() = 0;
  virtual int Len() const = 0;
  // Line i counted from the oldest (0); null outside 0 to Len()-1.
  virtual const term::Line* Line(int i) const = 0;
  virtual void Clear() = 0;
  // The line limit; 0 or less keeps every line. A buffer hands every
  // scrolled-off line to its scrollback, whatever the limit.
  virtual std::int64_t MaxLines() const = 0;
  virtual void SetMaxLines(std::int64_t n) = 0;
  // The wrap-capable form of this provider, or null.
  virtual WrapScrollbackProvider* AsWrap() { return nullptr; }
  // Appends line as the newest, as PushScrollbackLine does, and may take its
  // cells instead of copying them: line is then left with storage that the
  // scrollback let go of (its oldest line, dropped), of any size. A screen
  // that scrolls a full scrollback thus moves rows instead of copying them.
  virtual void PushTake(term::Line& line, bool wrapped);
  // PushTake for a line whose cells outside written are each blank and
  // marked; on return written says the same of the cells the line is left
  // with (all of them when nothing is known), so that blanking them can
  // skip the rest. A short line that scrolls away thus costs the next row a
  // short blank.
  virtual void PushTakeKnownBlanks(term::Line& line, bool wrapped, WrittenCells& written);
};

// A scrollback that also keeps, per line, whether it was soft-wrapped into the
// next one.
class WrapScrollbackProvider : public ScrollbackProvider {
 public:
  virtual void PushWrapped(std::span<const Cell> line, bool wrapped) = 0;
  virtual std::optional<std::pair<term::Line, bool>> PopWrapped() = 0;
  virtual bool LineWrapped(int i) const = 0;
  virtual void ReplaceWrapped(std::vector<term::Line> lines, std::vector<bool> flags) = 0;
  WrapScrollbackProvider* AsWrap() override { return this; }
};

// Keeps nothing.
class NoopScrollback final : public ScrollbackProvider {
 public:
  void Push(std::span<const Cell>) override {}
  std::optional<term::Line> Pop() override { return std::nullopt; }
  int Len() const override { return 0; }
  const term::Line* Line(int) const override { return nullptr; }
  void Clear() override {}
  std::int64_t MaxLines() const override { return 0; }
  void SetMaxLines(std::int64_t) override {}
  void PushTake(term::Line&, bool) override {}
  void PushTakeKnownBlanks(term::Line&, bool, WrittenCells&) override {}
};

// The in-memory scrollback: at most maxLines lines (0 or less keeps every
// line), the oldest dropped first. Once full it is a ring: a new line takes
// the oldest one's place, so a line scrolling in moves no other line and no
// allocation happens.
class MemoryScrollback final : public WrapScrollbackProvider {
 public:
  explicit MemoryScrollback(std::int64_t max_lines) : max_lines_(max_lines) {}

  void Push(std::span<const Cell> line) override { PushWrapped(line, false); }
  void PushWrapped(std::span<const Cell> line, bool wrapped) override;
  void PushTake(term::Line& line, bool wrapped) override;
  // Inline for the screen's line feed, which calls it through this class:
  // once the ring turns every push is this swap.
  void PushTakeKnownBlanks(term::Line& line, bool wrapped, WrittenCells& written) override {
    if (ring_.empty()) {
      PushTakeFilling(line, wrapped, written);
      return;
    }
    // The row's cells take the oldest line's place; the row gets its storage.
    ring_[head_]->swap(line);
    wrapped_[head_] = wrapped;
    std::swap(written_[head_], written);
    if (++head_ == ring_.size()) head_ = 0;
  }
  std::optional<term::Line> Pop() override;
  std::optional<std::pair<term::Line, bool>> PopWrapped() override;
  int Len() const override { return static_cast<int>(lines_.size()); }
  const term::Line* Line(int i) const override;
  bool LineWrapped(int i) const override;
  void Clear() override;
  std::int64_t MaxLines() const override { return max_lines_; }
  void SetMaxLines(std::int64_t n) override;
  void ReplaceWrapped(std::vector<term::Line> lines, std::vector<bool> flags) override;

 private:
  void Trim();
  // PushTakeKnownBlanks while the ring is not built: a copy below the
  // limit, else the ring built and the swap made.
  void PushTakeFilling(term::Line& line, bool wrapped, WrittenCells& written);
  // Whether the ring is full, so that a push replaces the oldest line.
  bool Full() const {
    return max_lines_ > 0 && !lines_.empty() && static_cast<std::int64_t>(lines_.size()) >= max_lines_;
  }
  // The oldest line, with the ring built first if it is not.
  term::Line& Oldest();
  // The slot of line i counted from the oldest.
  std::size_t Slot(std::size_t i) const {
    std::size_t j = head_ + i;
    return j >= lines_.size() ? j - lines_.size() : j;
  }
  // Puts the oldest line back in slot 0, for the operations that change the
  // number of lines; the ring is rebuilt at the next push that finds it full.
  void Unroll();
  // A deque, so that a line stays where it is while others come and go.
  std::deque<term::Line> lines_;
  std::vector<std::uint8_t> wrapped_;  // per slot
  // While the ring turns: every slot's line, straight (indexing the deque
  // costs more than the rest of a push). Empty at any other time.
  std::vector<term::Line*> ring_;
  // While the ring turns: per slot, the cells of its line not known to be
  // blank (see PushTakeKnownBlanks); built and dropped with ring_.
  std::vector<WrittenCells> written_;
  std::size_t head_ = 0;  // the slot of the oldest line; 0 until the ring is full
  std::int64_t max_lines_;
};

// Pushes a row to any scrollback, with its wrapped flag when it keeps one.
void PushScrollbackLine(ScrollbackProvider& sb, std::span<const Cell> line, bool wrapped);

}  // namespace vantel::term
