// The tee's flushes, its clear and the reflow's replacement of every line.
#include <utility>

#include "core/screen/tee_scrollback.h"

namespace vantel::screen {

// Sends held text in reading order, carried scrollback first, then pending rows, owed rows and the
// open run, and does so before a clear removes the lines it is read from. A reflow instead tries
// to carry the run over. wrap_ may be null, and ReplaceWrapped then pushes the lines singly.
TeeScrollback::TeeScrollback(std::shared_ptr<term::ScrollbackProvider> inner, TeeSink sink, TeeWithdraw withdraw)
    : inner_(std::move(inner)), sink_(std::move(sink)), withdraw_(std::move(withdraw)) {
  wrap_ = inner_->AsWrap();
}

void TeeScrollback::FlushDurable() {
  if (sink_) {
    for (const pendingLine& p : pending_) accept(p.Cells, p.Sinks, p.Wrapped);
  }
  pending_.clear();
}

void TeeScrollback::Flush() {
  if (sink_ && carried_) sinkUnrecorded();
  FlushDurable();
  recordOwed([](const owedRow&) { return true; });
  if (sink_) recordRun(false);
}

void TeeScrollback::Clear() {
  Flush();
  reclaimed_.clear();
  emitted_.clear();
  mask_.clear();
  carry_flags_.clear();
  has_unrecorded_ = false;
  carried_ = false;
  dropAllOwed();
  inner_->Clear();
}

void TeeScrollback::ReplaceWrapped(std::vector<term::Line> lines, std::vector<bool> flags) {
  FlushDurable();
  const int lead = leadingOwedRows();
  // armOwed matches only the rows that directly follow the scrollback and then empties the list,
  // so the others go out now.
  recordOwed([lead](const owedRow& o) { return o.Row >= lead; });
  carryRun();
  // Lines emitted before a reflow can no longer be taken back.
  emitted_.clear();
  // Needs the old scrollback still in place and the new lines not yet moved away.
  armOwed(lines, flags);
  if (wrap_ != nullptr) {
    wrap_->ReplaceWrapped(std::move(lines), std::move(flags));
    return;
  }
  inner_->Clear();
  for (const term::Line& l : lines) inner_->Push(l);
}

}  // namespace vantel::screen
