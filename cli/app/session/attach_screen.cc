/*
 * Turns each change to the terminal into an op that Post queues under mu_, and one thread, started
 * by the first post, applies the ops in order to a screen model. PaintRows puts its question on
 * the same queue, so the answer covers what was posted before it, then waits on done_. The model,
 * trusted_ and before_hold_ belong to that thread and take no lock. When queued output passes the
 * cap, Post drops the oldest ops and puts a reseed in their place.
 */
#include "cli/app/session/attach_screen.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <tuple>
#include <utility>

#include "base/format.h"
#include "cli/internal/terminal/cursor/cursor.h"

namespace vantel::app::session {

KeptScreen::KeptScreen(int cols, int rows, std::size_t backlog, base::Duration settle)
    : backlog_cap_(backlog), settle_(settle), cols_(std::max(cols, 1)), rows_(std::max(rows, 1)) {}

KeptScreen::~KeptScreen() {
  {
    // Set under the lock so the owner cannot miss it between testing its condition and sleeping;
    // released before the join, because the owner needs mu_ to wake. Ops still queued are
    // discarded.
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  if (owner_.joinable()) owner_.join();
}

void KeptScreen::Post(Op op) {
  bool wake = false;
  const Op::Kind kind = op.kind;
  {
    std::lock_guard lk(mu_);
    if (stop_) return;
    if (!owner_.joinable()) owner_ = std::thread([this] { Run(); });
    // A loss in a row is one loss: a viewer's flood, or every frame of a
    // docked attach, clears the model once.
    if (kind == Op::kLose) {
      if (lost_) return;
      lost_ = true;
    } else if (kind == Op::kFeed || kind == Op::kScroll || kind == Op::kReset) {
      // A feed or scroll draws on the model without making it trusted, but the next loss must then
      // clear it again. A resize, an unhold or a question leaves the mark alone.
      lost_ = false;
    }
    if (kind == Op::kResize) {
      // Noted when posted, not when applied, so a reseed has the right size even if the resize op
      // itself was dropped.
      cols_ = op.a;
      rows_ = op.b;
    }
    if (kind == Op::kAsk) ++asks_;
    if (kind == Op::kFeed) {
      backlog_ += op.bytes.size();
      last_feed_ = std::chrono::steady_clock::now();
    }
    ops_.push_back(std::move(op));
    if (kind == Op::kFeed && backlog_ > backlog_cap_) {
      // Output streams faster than it is worth following: the oldest frames
      // go, and the model starts again where the oldest kept one began.
      int trust = -1;  // what the dropped clears and losses leave: -1 unchanged
      bool dropped = false;
      // The newest frame stays, however long.
      while (ops_.size() > 1 && (backlog_ > backlog_cap_ || ops_.front().kind != Op::kFeed)) {
        Op& front = ops_.front();
        if (front.kind == Op::kAsk) break;  // never dropped: someone waits
        // Only feeds count towards the backlog. With a cap of 100 and a feed of 60, a scroll and a
        // feed of 60 queued, the first feed goes, then the scroll, so that the queue starts at a
        // feed whose cursor is known.
        if (front.kind == Op::kFeed) backlog_ -= front.bytes.size();
        if (front.kind == Op::kReset) trust = 1;
        if (front.kind == Op::kLose) trust = 0;
        dropped = true;
        ops_.pop_front();
      }
      if (dropped) {
        Op reseed;
        reseed.kind = Op::kReseed;
        reseed.a = cols_;
        reseed.b = rows_;
        // Before a question, nothing says where its rows were drawn from.
        const bool anchored = !ops_.empty() && ops_.front().kind == Op::kFeed;
        if (anchored) {
          reseed.c = ops_.front().a;
          reseed.d = ops_.front().b;
          reseed.held = ops_.front().held;
        }
        // A flag for Apply, not output, so it is not added to backlog_: 1 trusts the model and 0
        // does not. A reseed without a feed behind it is never trusted.
        reseed.bytes = anchored ? (trust < 0 ? "" : trust ? "1" : "0") : "0";
        ops_.push_front(std::move(reseed));
      }
    }
    // An owner waiting for output to settle is not woken by a feed, since it checks the time again
    // by itself; a question cuts that wait short.
    wake = idle_ || kind == Op::kAsk;
  }
  if (wake) wake_.notify_one();
}

void KeptScreen::Feed(std::string_view bytes, bool held, int row, int col) {
  // An empty feed would still restart the settle wait and end a run of losses.
  if (bytes.empty()) return;
  Op op;
  op.kind = Op::kFeed;
  op.bytes.assign(bytes);
  op.held = held;
  op.a = row;
  op.b = col;
  Post(std::move(op));
}

void KeptScreen::Unhold() {
  Op op;
  op.kind = Op::kUnhold;
  Post(std::move(op));
}

void KeptScreen::Scroll(int bottom, int n) {
  // Apply converts the count to an unsigned length, where a negative one would become huge.
  if (n <= 0) return;
  Op op;
  op.kind = Op::kScroll;
  op.a = bottom;
  op.b = n;
  Post(std::move(op));
}

void KeptScreen::Reset() {
  Op op;
  op.kind = Op::kReset;
  Post(std::move(op));
}

void KeptScreen::Resize(int cols, int rows) {
  Op op;
  op.kind = Op::kResize;
  op.a = std::max(cols, 1);
  op.b = std::max(rows, 1);
  Post(std::move(op));
}

void KeptScreen::Lose() {
  Op op;
  op.kind = Op::kLose;
  Post(std::move(op));
}

std::optional<std::string> KeptScreen::PaintRows(int first, int count, int local_first, base::Duration wait) {
  // Shared with the op, because the owner may still write the answer after this call has timed out
  // and returned.
  auto answer = std::make_shared<Answer>();
  Op op;
  op.kind = Op::kAsk;
  op.a = first;
  op.b = count;
  op.c = local_first;
  op.answer = answer;
  Post(std::move(op));
  std::unique_lock lk(mu_);
  if (!owner_.joinable()) return std::nullopt;
  if (!done_.wait_for(lk, wait, [&] { return answer->done || stop_; })) return std::nullopt;
  // An empty string means the rows were blank; no value means the model was not trusted or the
  // owner stopped first.
  return answer->bytes;
}

void KeptScreen::Run() {
  ::pthread_setname_np(::pthread_self(), "kept-screen");
  int cols = 0, rows = 0;
  {
    std::lock_guard lk(mu_);
    cols = cols_;
    rows = rows_;
  }
  model_ = screen::NewVTWithScrollback(cols, rows, kKeptScrollback);
  std::deque<Op> batch;
  for (;;) {
    {
      std::unique_lock lk(mu_);
      idle_ = true;
      wake_.wait(lk, [&] { return stop_ || !ops_.empty(); });
      idle_ = false;
      // While output streams on it is only queued; a question is answered
      // at once.
      while (!stop_ && asks_ == 0) {
        // Computed afresh on each pass, so newer output moves the deadline: with a settle of 30 ms
        // and feeds at 0 and 20 ms, the owner wakes at 30 and waits on until 50.
        const auto quiet_at = last_feed_ + settle_;
        if (std::chrono::steady_clock::now() >= quiet_at) break;
        wake_.wait_until(lk, quiet_at);
      }
      if (stop_) return;
      // The whole queue is taken under the lock and applied outside it, so posting never waits for
      // the model. The two counters describe ops_ and are zeroed with it.
      batch.swap(ops_);
      backlog_ = 0;
      asks_ = 0;
    }
    for (Op& op : batch) Apply(op);
    batch.clear();
  }
}

void KeptScreen::Apply(Op& op) {
  switch (op.kind) {
    case Op::kFeed:
      // The copy is taken before the first held frame is drawn; later held frames keep it until
      // the unhold.
      if (op.held && !before_hold_) before_hold_ = model_->Screen();
      model_->Feed(op.bytes);
      return;
    case Op::kUnhold:
      before_hold_.reset();
      return;
    case Op::kScroll: {
      const auto [cols, rows] = model_->Size();
      (void)cols;
      const auto [row, col, shown] = model_->Cursor();
      (void)shown;
      const int bottom = std::clamp(op.a, 1, rows);
      // The same moves the terminal saw: the rows above the box scroll within
      // a region of their own; the cursor goes up with its line.
      std::string seq = base::Sprintf("\x1b[1;%dr\x1b[%d;1H", bottom, bottom);
      seq.append(static_cast<std::size_t>(op.b), '\n');
      // Resetting the region sends the cursor home, so its position is set last. Row 10 (0-based)
      // after a scroll of 2 becomes 1-based row 9, and it stops at the top row.
      seq += base::Sprintf("\x1b[r\x1b[%d;%dH", std::max(row - op.b, 0) + 1, col + 1);
      model_->Feed(seq);
      return;
    }
    case Op::kReset:
      model_->Reset();
      before_hold_.reset();
      trusted_ = true;
      return;
    case Op::kResize:
      model_->Resize(op.a, op.b);
      return;
    case Op::kReseed:
      // The frames before were dropped: what they drew is not known, where
      // the next one begins is.
      model_->Reset();
      model_->Resize(op.a, op.b);
      model_->Feed(base::Sprintf("\x1b[%d;%dH", op.c + 1, op.d + 1));
      before_hold_.reset();
      if (op.held) before_hold_ = model_->Screen();
      if (!op.bytes.empty()) trusted_ = op.bytes == "1";
      return;
    case Op::kLose:
      model_->Reset();
      before_hold_.reset();
      trusted_ = false;
      return;
    case Op::kAsk: {
      std::optional<std::string> bytes = Paint(op.a, op.b, op.c);
      {
        // The asker tests done under this mutex. All askers share done_, so all are woken and each
        // looks at its own answer.
        std::lock_guard lk(mu_);
        op.answer->bytes = std::move(bytes);
        op.answer->done = true;
      }
      done_.notify_all();
      return;
    }
  }
}

std::optional<std::string> KeptScreen::Paint(int first, int count, int local_first) const {
  if (!trusted_) return std::nullopt;
  const std::vector<screen::Row> screen = before_hold_ ? *before_hold_ : model_->Screen();
  std::string out;
  for (int i = 0; i < count; ++i) {
    const int row = first + i;
    // A row outside the model is skipped but keeps its place: first -1, count 3 and local_first 10
    // paint rows 0 and 1 at local rows 11 and 12.
    if (row < 0 || row >= static_cast<int>(screen.size())) continue;
    const std::string line = screen::EncodeLine(screen[static_cast<std::size_t>(row)]);
    if (line.empty()) continue;
    out += base::Sprintf("\x1b[%d;1H", local_first + i);
    out += line;
  }
  return out;
}

std::shared_ptr<KeptScreen> NewKeptScreen(int cols, int rows) { return std::make_shared<KeptScreen>(cols, rows); }

}  // namespace vantel::app::session
