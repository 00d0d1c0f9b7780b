// Chan<T>: channels with the classic semantics, shared by handle.
//
// Capacity 0 is a true hand-off: Send returns only once a receiver has taken
// the value. Capacity N buffers N values. Close wakes every waiter; buffered
// values still drain, after which receives report "closed" (nullopt). A send on
// a closed channel fails (returns false / kClosed) instead of aborting.
//
// Copies of a Chan refer to the same channel. Chan<T>::Nil() is a channel
// that is never ready (a Select case on it never fires; blocking on it blocks).
//
// How waiting works: every blocked operation, and every Select, owns one
// SelState; its Waiters sit in the channels' queues. Whoever completes the
// operation (the peer, or Close) claims the SelState under its lock, moves the
// value straight into or out of the waiter's slot, and wakes it. Lock order:
// a channel's mutex, then SelState mutexes (two at once only via scoped_lock);
// nobody takes a channel's mutex while holding a SelState mutex.
//
// The wake itself waits until the peer has let go of the channel's and the
// SelState's locks (DeferWakes): a waiter woken while they are held would
// run only to sleep again on them, twice, before it can go on — on a busy
// machine, each of those a trip through the scheduler. The SelState is
// shared, so the late wake never outlives it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "base/duration.h"

namespace vantel::base {

enum class ChanStatus {
  kOk,
  kClosed,
  kTimeout,  // also: a Try* call that could not proceed at once
};

class Select;

namespace detail {

using SteadyPoint = std::chrono::steady_clock::time_point;

struct SelState : std::enable_shared_from_this<SelState> {
  SelState() = default;
  SelState(const SelState&) = delete;
  SelState& operator=(const SelState&) = delete;
  ~SelState();

  // Wakes the waiter (under mu, or with the state held): through the
  // condition, or through wake_fd while it waits in poll (see
  // Select::OnReadable).
  void Notify();

  std::mutex mu;
  std::condition_variable cv;
  int fired = -1;    // index of the case that completed
  int wake_fd = -1;  // an eventfd of its own, made for a wait in poll
};

// While one lives on a thread, the wakes that thread's channel operations
// owe are made when the outermost one ends (after the locks declared after
// it are let go); without one, at once, under the SelState's lock.
class DeferWakes {
 public:
  DeferWakes() { ++Owed().depth; }
  ~DeferWakes();
  DeferWakes(const DeferWakes&) = delete;
  DeferWakes& operator=(const DeferWakes&) = delete;

  // Under st.mu, st fired.
  static void Wake(SelState& st) {
    Pending& p = Owed();
    if (p.depth == 0) {
      st.Notify();  // under the lock: the waiter may vanish after it
      return;
    }
    p.states.push_back(st.shared_from_this());
  }

 private:
  struct Pending {
    int depth = 0;
    std::vector<std::shared_ptr<SelState>> states;
  };
  static Pending& Owed();
};

struct Waiter {
  SelState* sel = nullptr;
  int index = 0;
  void* slot = nullptr;  // receive: std::optional<T>*; send: T*
  bool ok = false;       // send: the value was taken (false: closed)
};

enum class Step { kDone, kClosed, kNotReady, kSelfGone };
enum class Claim { kOk, kPeerGone, kSelfGone };

// Claims the parked peer (and `self`, when not null) and runs transfer while
// holding their locks.
template <class F>
Claim ClaimPair(Waiter* peer, SelState* self, int self_index, F&& transfer) {
  if (self == nullptr) {
    std::lock_guard lk(peer->sel->mu);
    if (peer->sel->fired != -1) return Claim::kPeerGone;
    peer->sel->fired = peer->index;
    transfer();
    DeferWakes::Wake(*peer->sel);
    return Claim::kOk;
  }
  std::scoped_lock lk(self->mu, peer->sel->mu);
  if (self->fired != -1) return Claim::kSelfGone;
  if (peer->sel->fired != -1) return Claim::kPeerGone;
  self->fired = self_index;
  peer->sel->fired = peer->index;
  transfer();
  DeferWakes::Wake(*peer->sel);
  return Claim::kOk;
}

inline bool ClaimSelf(SelState* self, int index) {
  if (self == nullptr) return true;
  std::lock_guard lk(self->mu);
  if (self->fired != -1) return false;
  self->fired = index;
  return true;
}

// Waits until st fired; at the deadline (when given) claims it for
// timeout_index. Returns the index that fired.
inline int WaitFired(SelState& st, const SteadyPoint* deadline, int timeout_index) {
  std::unique_lock lk(st.mu);
  auto fired = [&] { return st.fired != -1; };
  if (deadline == nullptr) {
    st.cv.wait(lk, fired);
  } else if (!st.cv.wait_until(lk, *deadline, fired)) {
    st.fired = timeout_index;
  }
  return st.fired;
}

// Blocks like an operation on a nil channel: until the deadline, or forever.
void WaitNil(const SteadyPoint* deadline);

class ChanCore {
 public:
  explicit ChanCore(size_t capacity) : cap(capacity) {}
  ChanCore(const ChanCore&) = delete;
  ChanCore& operator=(const ChanCore&) = delete;

  // Under mu.
  void Remove(Waiter* w);
  void CloseLocked();

  std::mutex mu;
  const size_t cap;
  bool closed = false;
  std::deque<Waiter*> recvq;
  std::deque<Waiter*> sendq;
};

template <class T>
class ChanState : public ChanCore {
 public:
  using ChanCore::ChanCore;

  // Under mu: receives into *out now if the channel is ready.
  Step RecvLocked(std::optional<T>* out, SelState* self, int index) {
    for (auto it = sendq.begin(); it != sendq.end();) {
      Waiter* s = *it;
      if (self != nullptr && s->sel == self) {
        ++it;  // never pair a select with itself
        continue;
      }
      Claim c = ClaimPair(s, self, index, [&] {
        T* v = static_cast<T*>(s->slot);
        if (buf.empty()) {
          out->emplace(std::move(*v));
        } else {  // full buffer: take the oldest, the sender's value queues behind
          out->emplace(std::move(buf.front()));
          buf.pop_front();
          buf.push_back(std::move(*v));
        }
        s->ok = true;
      });
      if (c == Claim::kSelfGone) return Step::kSelfGone;
      it = sendq.erase(it);
      if (c == Claim::kOk) return Step::kDone;
    }
    if (!buf.empty()) {
      if (!ClaimSelf(self, index)) return Step::kSelfGone;
      out->emplace(std::move(buf.front()));
      buf.pop_front();
      return Step::kDone;
    }
    if (closed) {
      if (!ClaimSelf(self, index)) return Step::kSelfGone;
      out->reset();
      return Step::kClosed;
    }
    return Step::kNotReady;
  }

  // Under mu: sends *v now if the channel is ready (or closed).
  Step SendLocked(T* v, SelState* self, int index) {
    if (closed) return ClaimSelf(self, index) ? Step::kClosed : Step::kSelfGone;
    for (auto it = recvq.begin(); it != recvq.end();) {
      Waiter* r = *it;
      if (self != nullptr && r->sel == self) {
        ++it;
        continue;
      }
      Claim c = ClaimPair(r, self, index, [&] {
        static_cast<std::optional<T>*>(r->slot)->emplace(std::move(*v));
        r->ok = true;
      });
      if (c == Claim::kSelfGone) return Step::kSelfGone;
      it = recvq.erase(it);
      if (c == Claim::kOk) return Step::kDone;
    }
    if (buf.size() < cap) {
      if (!ClaimSelf(self, index)) return Step::kSelfGone;
      buf.push_back(std::move(*v));
      return Step::kDone;
    }
    return Step::kNotReady;
  }

  std::deque<T> buf;
};

}  // namespace detail

template <class T>
class Chan {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // A new channel buffering `capacity` values (0: unbuffered hand-off).
  explicit Chan(size_t capacity = 0) : s_(std::make_shared<detail::ChanState<T>>(capacity)) {}
  // A channel that is never ready.
  static Chan Nil() { return Chan(std::shared_ptr<detail::ChanState<T>>()); }
  bool IsNil() const { return s_ == nullptr; }

  // Blocks until a receiver takes v (or it is buffered); false when closed.
  bool Send(T v) const { return SendImpl(v, nullptr, true) == ChanStatus::kOk; }
  // Sends only if that needs no waiting; false when full or closed (v is lost).
  bool TrySend(T v) const { return SendImpl(v, nullptr, false) == ChanStatus::kOk; }
  ChanStatus SendFor(T v, Duration timeout) const {
    TimePoint d = DeadlineAfter(timeout);
    return SendImpl(v, &d, true);
  }
  ChanStatus SendUntil(T v, TimePoint deadline) const { return SendImpl(v, &deadline, true); }

  // Blocks for a value; nullopt once closed and drained.
  std::optional<T> Recv() const { return RecvImpl(nullptr, true, nullptr); }
  // A value if one is ready at once; status says kOk, kClosed or kTimeout.
  std::optional<T> TryRecv(ChanStatus* status = nullptr) const { return RecvImpl(nullptr, false, status); }
  std::optional<T> RecvFor(Duration timeout, ChanStatus* status = nullptr) const {
    TimePoint d = DeadlineAfter(timeout);
    return RecvImpl(&d, true, status);
  }
  std::optional<T> RecvUntil(TimePoint deadline, ChanStatus* status = nullptr) const {
    return RecvImpl(&deadline, true, status);
  }

  // Idempotent. Wakes every waiter; buffered values still drain.
  void Close() const {
    if (!s_) return;
    detail::DeferWakes defer;
    std::lock_guard lk(s_->mu);
    s_->CloseLocked();
  }

  // Buffered values right now.
  size_t Len() const {
    if (!s_) return 0;
    std::lock_guard lk(s_->mu);
    return s_->buf.size();
  }
  size_t Cap() const { return s_ ? s_->cap : 0; }
  bool Closed() const {
    if (!s_) return false;
    std::lock_guard lk(s_->mu);
    return s_->closed;
  }

  friend bool operator==(const Chan& a, const Chan& b) { return a.s_ == b.s_; }

 private:
  friend class Select;
  explicit Chan(std::shared_ptr<detail::ChanState<T>> s) : s_(std::move(s)) {}

  static TimePoint DeadlineAfter(Duration timeout) {
    auto now = std::chrono::steady_clock::now();
    if (timeout > TimePoint::max() - now) return TimePoint::max();
    return now + std::chrono::duration_cast<TimePoint::duration>(timeout);
  }

  ChanStatus SendImpl(T& v, const TimePoint* deadline, bool wait) const {
    if (!s_) {
      if (wait) detail::WaitNil(deadline);
      return ChanStatus::kTimeout;
    }
    std::shared_ptr<detail::SelState> st;
    detail::Waiter w{nullptr, 0, &v};
    {
      detail::DeferWakes defer;
      std::lock_guard lk(s_->mu);
      switch (s_->SendLocked(&v, nullptr, 0)) {
        case detail::Step::kDone: return ChanStatus::kOk;
        case detail::Step::kClosed: return ChanStatus::kClosed;
        default: break;
      }
      if (!wait) return ChanStatus::kTimeout;
      st = std::make_shared<detail::SelState>();
      w.sel = st.get();
      s_->sendq.push_back(&w);
    }
    if (detail::WaitFired(*st, deadline, 1) == 1) {
      std::lock_guard lk(s_->mu);
      s_->Remove(&w);
      return ChanStatus::kTimeout;
    }
    return w.ok ? ChanStatus::kOk : ChanStatus::kClosed;
  }

  std::optional<T> RecvImpl(const TimePoint* deadline, bool wait, ChanStatus* status) const {
    std::optional<T> out;
    auto report = [&](ChanStatus s) {
      if (status != nullptr) *status = s;
    };
    if (!s_) {
      if (wait) detail::WaitNil(deadline);
      report(ChanStatus::kTimeout);
      return out;
    }
    std::shared_ptr<detail::SelState> st;
    detail::Waiter w{nullptr, 0, &out};
    {
      detail::DeferWakes defer;
      std::lock_guard lk(s_->mu);
      switch (s_->RecvLocked(&out, nullptr, 0)) {
        case detail::Step::kDone: report(ChanStatus::kOk); return out;
        case detail::Step::kClosed: report(ChanStatus::kClosed); return out;
        default: break;
      }
      if (!wait) {
        report(ChanStatus::kTimeout);
        return out;
      }
      st = std::make_shared<detail::SelState>();
      w.sel = st.get();
      s_->recvq.push_back(&w);
    }
    if (detail::WaitFired(*st, deadline, 1) == 1) {
      std::lock_guard lk(s_->mu);
      s_->Remove(&w);
      report(ChanStatus::kTimeout);
      return out;
    }
    report(w.ok ? ChanStatus::kOk : ChanStatus::kClosed);
    return out;
  }

  std::shared_ptr<detail::ChanState<T>> s_;
};

}  // namespace vantel::base
