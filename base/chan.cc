// The untyped half of channels: queue upkeep, Close, and nil-channel waits.
#include "base/chan.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace vantel::base::detail {

SelState::~SelState() {
  if (wake_fd >= 0) ::close(wake_fd);
}

void SelState::Notify() {
  if (wake_fd < 0) {
    cv.notify_one();
    return;
  }
  const std::uint64_t one = 1;
  (void)!::write(wake_fd, &one, sizeof one);
}

DeferWakes::Pending& DeferWakes::Owed() {
  thread_local Pending p;
  return p;
}

DeferWakes::~DeferWakes() {
  Pending& p = Owed();
  if (--p.depth != 0) return;
  for (const std::shared_ptr<SelState>& st : p.states) st->Notify();
  p.states.clear();
}

void ChanCore::Remove(Waiter* w) {
  for (auto* q : {&recvq, &sendq}) {
    auto it = std::find(q->begin(), q->end(), w);
    if (it != q->end()) {
      q->erase(it);
      return;
    }
  }
}

void ChanCore::CloseLocked() {
  if (closed) return;
  closed = true;
  // Every parked receiver hears "closed" (the buffer is empty while any wait)
  // and every parked sender learns its value was not taken.
  for (auto* q : {&recvq, &sendq}) {
    for (Waiter* w : *q) {
      ClaimPair(w, nullptr, 0, [w] { w->ok = false; });
    }
    q->clear();
  }
}

void WaitNil(const SteadyPoint* deadline) {
  std::mutex mu;
  std::condition_variable cv;
  std::unique_lock lk(mu);
  if (deadline != nullptr) {
    cv.wait_until(lk, *deadline, [] { return false; });
    return;
  }
  for (;;) cv.wait(lk);  // a nil channel is never ready
}

}  // namespace vantel::base::detail
