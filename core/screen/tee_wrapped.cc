// Rows going into the scrollback and coming back out: every row pushed is
// planned for the sink and waits among the pending lines until eight more
// rows follow it, so that a row the emulator pulls back straight away (a
// window growing taller) never reaches the sink before it leaves again.
#include <cstddef>
#include <utility>

#include "core/screen/tee_scrollback.h"

namespace vantel::screen {
namespace {

constexpr std::size_t kPendingLimit = 8;
constexpr std::size_t kReclaimedLimit = 512;

}  // namespace

void TeeScrollback::Push(std::span<const term::Cell> line) {
  if (wrap_ != nullptr) {
    wrap_->PushWrapped(line, false);
  } else {
    inner_->Push(line);
  }
  mask_.emplace_back();
  // The inner scrollback dropping its oldest line drops that line's mask,
  // so the masks stay as many as the lines.
  while (mask_.size() > static_cast<std::size_t>(inner_->Len())) mask_.pop_front();
  record(line, false);
}

void TeeScrollback::PushWrapped(std::span<const term::Cell> line, bool wrapped) {
  if (wrap_ != nullptr) {
    wrap_->PushWrapped(line, wrapped);
  } else {
    inner_->Push(line);
  }
  mask_.emplace_back();
  while (mask_.size() > static_cast<std::size_t>(inner_->Len())) mask_.pop_front();
  record(line, wrapped);
}

void TeeScrollback::record(std::span<const term::Cell> row, bool wrapped) {
  if (!sink_) return;
  sinkUnrecorded();
  bool reclaimed_match = false;
  if (!reclaimed_.empty()) {
    if (sameLine(reclaimed_.back(), row)) {
      reclaimed_.pop_back();
      reclaimed_match = true;
    } else {
      reclaimed_.clear();
    }
  }
  owedTake owed = takeOwed(row, wrapped);
  pendingLine p;
  p.Cells.assign(row.begin(), row.end());
  p.Wrapped = wrapped;
  if (reclaimed_match) {
    p.Recorded = true;
  } else if (owed.Matched) {
    p.Sinks = std::move(owed.Runs);
    p.Recorded = owed.Recorded;
  } else {
    p.Sinks.push_back({0, static_cast<int>(row.size())});
  }
  pending_.push_back(std::move(p));
  while (pending_.size() > kPendingLimit) {
    const pendingLine& oldest = pending_.front();
    accept(oldest.Cells, oldest.Sinks, oldest.Wrapped);
    pending_.pop_front();
  }
}

std::optional<term::Line> TeeScrollback::Pop() {
  if (wrap_ != nullptr) {
    std::optional<std::pair<term::Line, bool>> p = wrap_->PopWrapped();
    if (!p) {
      settlePop(nullptr);
      return std::nullopt;
    }
    settlePop(&p->first);
    return std::move(p->first);
  }
  std::optional<term::Line> l = inner_->Pop();
  settlePop(l ? &*l : nullptr);
  return l;
}

std::optional<std::pair<term::Line, bool>> TeeScrollback::PopWrapped() {
  if (wrap_ != nullptr) {
    std::optional<std::pair<term::Line, bool>> p = wrap_->PopWrapped();
    settlePop(p ? &p->first : nullptr);
    return p;
  }
  std::optional<term::Line> l = inner_->Pop();
  settlePop(l ? &*l : nullptr);
  if (!l) return std::nullopt;
  return std::make_pair(std::move(*l), false);
}

void TeeScrollback::settlePop(const term::Line* line) {
  if (line != nullptr && !mask_.empty()) mask_.pop_back();
  if (!sink_) return;
  if (!pending_.empty()) {
    pendingLine newest = std::move(pending_.back());
    pending_.pop_back();
    // A row never recorded is planned afresh when it is pushed again.
    if (newest.Recorded) reclaim(std::move(newest.Cells));
    return;
  }
  if (line == nullptr) return;
  if (!run_.empty()) {
    dropNewestHeld();
    return;
  }
  // The line has gone to the sink already. Only a line the tee still knows
  // it emitted can be taken back: after a reflow the owner's last line may
  // be another one, and taking that back would lose it.
  if (withdraw_ && !emitted_.empty()) {
    withdraw_();
    const emittedLine e = emitted_.back();
    emitted_.pop_back();
    const int len = inner_->Len();
    if (e.Whole && e.Rows > 1 && len >= e.Rows - 1) {
      // The rest of that logical line waits in the run again.
      for (int i = len - (e.Rows - 1); i < len; ++i) {
        if (const term::Line* l = inner_->Line(i)) hold(*l, true);
      }
    }
    return;
  }
  reclaim(*line);
}

void TeeScrollback::reclaim(term::Line row) {
  reclaimed_.push_back(std::move(row));
  if (reclaimed_.size() > kReclaimedLimit) reclaimed_.pop_front();
}

}  // namespace vantel::screen
