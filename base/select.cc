// Select::Wait: try the cases in random order, parking a waiter on each
// channel that is not ready, until one completes.
#include "base/select.h"

#include <algorithm>
#include <numeric>
#include <random>

namespace vantel::base {
namespace {

std::minstd_rand& Rng() {
  thread_local std::minstd_rand rng(std::random_device{}());
  return rng;
}

}  // namespace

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

  std::vector<int> order;
  order.reserve(cases_.size());
  for (size_t i = 0; i < cases_.size(); i++) {
    if (cases_[i]->core() != nullptr) order.push_back(static_cast<int>(i));
  }
  std::shuffle(order.begin(), order.end(), Rng());

  auto shared = std::make_shared<detail::SelState>();
  detail::SelState& st = *shared;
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
      fired = default_index_;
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
