#include "cli/internal/routes/write_bound/write_bound.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

namespace vantel::write_bound {

base::Duration WriteBound(base::Duration timeout, std::size_t n) {
  const auto per = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::seconds(1)).count();
  return timeout + std::chrono::nanoseconds(static_cast<std::int64_t>(n) * per / 4096);
}

WriteBoundConn::WriteBoundConn(std::shared_ptr<base::Conn> conn, base::Duration timeout, SteadyNow now)
    : conn_(std::move(conn)), timeout_(timeout), now_(std::move(now)) {}

base::Result<std::size_t> WriteBoundConn::Read(char* buf, std::size_t n) { return conn_->Read(buf, n); }

base::Error WriteBoundConn::WriteOne(std::string_view data) {
  const base::SteadyTime start = now_ ? now_() : std::chrono::steady_clock::now();
  conn_->SetWriteDeadline(start + WriteBound(timeout_, data.size()));
  base::Error err = through_ ? through_->Write(data) : conn_->Write(data);
  conn_->SetWriteDeadline(base::Deadline{});
  return err;
}

void WriteBoundConn::DrainLocked(std::unique_lock<std::mutex>& lk) {
  bool wrote = false;
  while (!queue_.empty()) {
    Pending* p = queue_.front();
    queue_.erase(queue_.begin());
    lk.unlock();
    base::Error err = WriteOne(p->data);
    lk.lock();
    p->err = std::move(err);
    p->done = true;
    wrote = true;
  }
  if (wrote) changed_.notify_all();
}

base::Error WriteBoundConn::WriteBulk(std::string_view data, std::unique_lock<std::mutex>& lk) {
  if (data.size() <= 2 * kBulkTail) {
    base::Error err = WriteOne(data);
    lk.lock();
    return err;
  }
  // All but the frame's last bytes; the keys queued meanwhile go with those
  // in one write, so that they enter the stream as the frame ends, with no
  // wait for room in the socket after it nor a wake-up of their own.
  const base::SteadyTime start = now_ ? now_() : std::chrono::steady_clock::now();
  const std::string_view head = data.substr(0, data.size() - kBulkTail);
  conn_->SetWriteDeadline(start + WriteBound(timeout_, data.size()));
  base::Error err = through_ ? through_->Write(head) : conn_->Write(head);
  if (err) {
    conn_->SetWriteDeadline(base::Deadline{});
    lk.lock();
    return err;
  }
  lk.lock();
  std::vector<Pending*> riders;
  riders.swap(queue_);
  std::string last(data.substr(head.size()));
  for (const Pending* p : riders) last.append(p->data);
  lk.unlock();
  conn_->SetWriteDeadline(start + WriteBound(timeout_, data.size() + last.size() - kBulkTail));
  err = through_ ? through_->Write(last) : conn_->Write(last);
  conn_->SetWriteDeadline(base::Deadline{});
  lk.lock();
  for (Pending* p : riders) {
    p->err = err;
    p->done = true;
  }
  if (!riders.empty()) changed_.notify_all();
  return err;
}

std::size_t WriteBoundConn::queued() const {
  std::lock_guard lk(mu_);
  return queue_.size();
}

base::Error WriteBoundConn::Write(std::string_view data) {
  std::unique_lock lk(mu_);
  if (data.size() <= kSmallWrite) {
    // Queued; whichever thread holds the stream writes it next, this one
    // when none does.
    Pending me{.data = data};
    queue_.push_back(&me);
    while (!me.done) {
      if (writing_) {
        changed_.wait(lk);
        continue;
      }
      writing_ = true;
      DrainLocked(lk);
      writing_ = false;
      changed_.notify_all();
    }
    return std::move(me.err);
  }
  changed_.wait(lk, [this] { return !writing_; });
  writing_ = true;
  DrainLocked(lk);
  lk.unlock();
  base::Error err = WriteBulk(data, lk);
  // What was queued during the frame's last bytes goes out before anything
  // else does.
  DrainLocked(lk);
  writing_ = false;
  changed_.notify_all();
  return err;
}

}  // namespace vantel::write_bound
