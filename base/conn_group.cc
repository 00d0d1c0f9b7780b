/*
 * Runs each connection on its own thread, keeping both in a list under mu_. A thread can only mark
 * its entry done, so a later Go or Close joins it. Setting closed_ under the same lock keeps later
 * connections out.
 */
#include "base/conn_group.h"

#include <utility>
#include <vector>

namespace vantel::base {

void ConnGroup::Go(std::shared_ptr<Conn> conn, ServeFn serve) {
  std::list<Entry> finished;
  {
    std::lock_guard lk(mu_);
    if (closed_) {
      (void)conn->Close();
      return;
    }
    for (auto it = entries_.begin(); it != entries_.end();) {
      // Taken before the splice, since it then belongs to finished and ++it would walk that list.
      auto next = std::next(it);
      if (it->done) finished.splice(finished.end(), entries_, it);
      it = next;
    }
    auto& e = entries_.emplace_back();
    e.conn = conn;
    auto self = std::prev(entries_.end());
    // The entry stays put in the list until its thread is joined, so the
    // thread may mark it through the iterator.
    e.thread = std::thread([this, self, conn = std::move(conn), serve = std::move(serve)]() mutable {
      serve(std::move(conn));
      std::lock_guard done_lk(mu_);
      self->done = true;
    });
  }
  for (Entry& e : finished) e.thread.join();
}

void ConnGroup::Close() {
  std::list<Entry> all;
  {
    std::lock_guard lk(mu_);
    closed_ = true;
    // The swap keeps list iterators valid, so threads can still mark their entries. Joining under
    // mu_ would deadlock with that marking.
    all.swap(entries_);
  }
  for (Entry& e : all) (void)e.conn->Close();
  for (Entry& e : all) {
    if (e.thread.joinable()) e.thread.join();
  }
}

void ConnGroup::CloseAfter(std::chrono::nanoseconds grace) {
  std::vector<std::shared_ptr<Conn>> live;
  {
    std::lock_guard lk(mu_);
    closed_ = true;
    for (const Entry& e : entries_) {
      if (!e.done) live.push_back(e.conn);
    }
  }
  const auto now = std::chrono::steady_clock::now();
  for (const auto& conn : live) conn->SetReadDeadline(now);
  const auto until = now + grace;
  // With a zero grace the loop is skipped, and Close() cuts off whatever still runs.
  while (Live() > 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  Close();
}

std::size_t ConnGroup::Live() {
  std::lock_guard lk(mu_);
  std::size_t n = 0;
  for (const Entry& e : entries_) n += e.done ? 0 : 1;
  return n;
}

}  // namespace vantel::base
