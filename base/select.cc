// Select::Wait: try the cases in random order, parking a waiter on each
// channel that is not ready, until one completes.
#include "base/select.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <numeric>
#include <random>

namespace vantel::base {
namespace {

std::minstd_rand& Rng() {
  thread_local std::minstd_rand rng(std::random_device{}());
  return rng;
}

// Whether fd is readable now (or hung up, or in error).
bool ReadableNow(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

// WaitFired for a select with a readable case: polls fd and the state's
// eventfd, through which a peer that completes a case wakes it; fd's
// readiness claims readable_index unless a case fired first.
int WaitFiredOrReadable(detail::SelState& st, int fd, int readable_index,
                        const std::chrono::steady_clock::time_point* deadline, int timeout_index,
                        const std::function<void(bool)>& parked) {
  for (;;) {
    timespec left{};
    timespec* limit = nullptr;
    {
      std::lock_guard lk(st.mu);
      if (st.fired != -1) return st.fired;
      if (deadline != nullptr) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= *deadline) {
          st.fired = timeout_index;
          return st.fired;
        }
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(*deadline - now).count();
        left.tv_sec = static_cast<time_t>(ns / 1000000000);
        left.tv_nsec = static_cast<long>(ns % 1000000000);
        limit = &left;
      }
    }
    pollfd p[2] = {{fd, POLLIN, 0}, {st.wake_fd, POLLIN, 0}};
    if (parked) parked(true);
    const int n = ::ppoll(p, 2, limit, nullptr);
    const int poll_errno = errno;
    if (parked) parked(false);
    if (n > 0 && p[1].revents != 0) {
      std::uint64_t count = 0;
      (void)!::read(st.wake_fd, &count, sizeof count);
    }
    std::lock_guard lk(st.mu);
    if (st.fired != -1) return st.fired;
    // A failed poll is left to the case's own read to report.
    if ((n > 0 && p[0].revents != 0) || (n < 0 && poll_errno != EINTR)) {
      st.fired = readable_index;
      return st.fired;
    }
  }
}

}  // namespace

Select& Select::OnReadable(int fd, std::function<void()> fn, std::function<void(bool)> parked) {
  if (readable_index_ < 0) {
    readable_index_ = static_cast<int>(cases_.size());
    cases_.push_back(std::make_unique<PlainCase>(std::move(fn)));
  } else {
    static_cast<PlainCase&>(*cases_[readable_index_]).fn = std::move(fn);
  }
  readable_fd_ = fd;
  readable_parked_ = std::move(parked);
  return *this;
}

Select& Select::OnTimeout(Duration d, std::function<void()> fn) {
  if (timeout_index_ < 0) {
    timeout_index_ = static_cast<int>(cases_.size());
    cases_.push_back(std::make_unique<PlainCase>(std::move(fn)));
  } else {
    static_cast<PlainCase&>(*cases_[timeout_index_]).fn = std::move(fn);
  }
  timeout_relative_ = true;
  timeout_ = d;
  return *this;
}

Select& Select::OnDeadline(TimePoint deadline, std::function<void()> fn) {
  OnTimeout(Duration::zero(), std::move(fn));
  timeout_relative_ = false;
  deadline_ = deadline;
  return *this;
}

Select& Select::OnDefault(std::function<void()> fn) {
  if (default_index_ < 0) {
    default_index_ = static_cast<int>(cases_.size());
    cases_.push_back(std::make_unique<PlainCase>(std::move(fn)));
  } else {
    static_cast<PlainCase&>(*cases_[default_index_]).fn = std::move(fn);
  }
  return *this;
}

int Select::Wait() {
  TimePoint deadline = deadline_;
  if (timeout_index_ >= 0 && timeout_relative_) {
    auto now = std::chrono::steady_clock::now();
    auto d = std::chrono::duration_cast<TimePoint::duration>(std::max(timeout_, Duration::zero()));
    deadline = d > TimePoint::max() - now ? TimePoint::max() : now + d;
  }

  std::vector<int>& order = order_;
  order.clear();
  for (size_t i = 0; i < cases_.size(); i++) {
    if (cases_[i]->core() != nullptr) order.push_back(static_cast<int>(i));
  }
  std::shuffle(order.begin(), order.end(), Rng());

  // The last Wait's state serves again unless a wake it was owed is still
  // on its way (the waker holds a reference until it has woken it).
  if (state_ == nullptr || state_.use_count() != 1) {
    state_ = std::make_shared<detail::SelState>();
  } else {
    state_->fired = -1;
  }
  detail::SelState& st = *state_;
  // Made before any waiter is queued, so every peer sees it.
  if (readable_index_ >= 0 && st.wake_fd < 0) st.wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  int fired = -1;
  bool claimed_by_peer = false;
  const bool park = default_index_ < 0;
  {
    // A peer this Select completes is woken once the channel's lock is let go.
    detail::DeferWakes defer;
    for (int i : order) {
      Case& c = *cases_[i];
      c.Prepare();
      c.waiter = detail::Waiter{&st, i, c.waiter.slot, false};
      c.queued = false;
      detail::ChanCore* core = c.core();
      std::lock_guard lk(core->mu);
      detail::Step s = c.TryLocked(&st, i);
      if (s == detail::Step::kDone || s == detail::Step::kClosed) {
        fired = i;
        break;
      }
      if (s == detail::Step::kSelfGone) {
        claimed_by_peer = true;
        break;
      }
      if (park) {
        (c.is_send() ? core->sendq : core->recvq).push_back(&c.waiter);
        c.queued = true;
      }
    }
  }

  if (fired < 0) {
    if (claimed_by_peer) {
      std::lock_guard lk(st.mu);
      fired = st.fired;
    } else if (!park) {
      fired = readable_index_ >= 0 && ReadableNow(readable_fd_) ? readable_index_ : default_index_;
    } else if (readable_index_ >= 0 && st.wake_fd >= 0) {
      fired = WaitFiredOrReadable(st, readable_fd_, readable_index_, timeout_index_ >= 0 ? &deadline : nullptr,
                                  timeout_index_, readable_parked_);
    } else {
      fired = detail::WaitFired(st, timeout_index_ >= 0 ? &deadline : nullptr, timeout_index_);
    }
  }

  for (int i : order) {
    Case& c = *cases_[i];
    if (!c.queued) continue;
    std::lock_guard lk(c.core()->mu);
    c.core()->Remove(&c.waiter);
    c.queued = false;
  }

  cases_[fired]->Run();
  return fired;
}

}  // namespace vantel::base
