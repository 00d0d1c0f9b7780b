// Select: wait on several channel operations at once, classic style.
//
//   Select sel;
//   sel.OnRecv(jobs, [&](std::optional<Job> j) { ... });      // nullopt: closed
//   sel.OnSend(out, value, [&](bool sent) { ... });           // false: closed
//   sel.OnRecv(ctx.Done(), [&](auto) { stop = true; });
//   sel.OnTimeout(5 * kSecond, [&] { ... });
//   sel.OnReadable(fd, [&] { ... read(fd) ... });           // poll says readable
//   int which = sel.Wait();  // index of the case that ran, in the order added
//
// Among cases ready at the same moment one is picked at random. A receive on
// a closed channel is ready (nullopt); so is a send on a closed channel (the
// callback hears sent=false). Cases on Nil() channels never fire. With
// OnDefault, Wait() never blocks. The timeout counts from the start of each
// Wait(). One Select may be waited on again; a send case then sends a fresh
// copy of its value (move-only values are sent once).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/chan.h"
#include "base/duration.h"

namespace vantel::base {

class Select {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  Select() = default;
  Select(const Select&) = delete;
  Select& operator=(const Select&) = delete;

  // fn(std::optional<T>) runs with the value received (nullopt when closed).
  template <class T, class F>
  Select& OnRecv(const Chan<T>& ch, F fn) {
    cases_.push_back(std::make_unique<RecvCase<T, F>>(ch.s_, std::move(fn)));
    return *this;
  }
  template <class T>
  Select& OnRecv(const Chan<T>& ch) {
    return OnRecv(ch, [](std::optional<T>) {});
  }

  // fn() or fn(bool sent) runs once the value was taken (sent) or the channel
  // turned out closed (not sent).
  template <class T, class F>
  Select& OnSend(const Chan<T>& ch, T value, F fn) {
    cases_.push_back(std::make_unique<SendCase<T, F>>(ch.s_, std::move(value), std::move(fn)));
    return *this;
  }
  template <class T>
  Select& OnSend(const Chan<T>& ch, T value) {
    return OnSend(ch, std::move(value), [](bool) {});
  }

  // Fires when nothing else did within d of Wait() starting (real time; use a
  // Timer's channel for clock-driven waits). One timeout per Select.
  Select& OnTimeout(Duration d, std::function<void()> fn = {});
  Select& OnDeadline(TimePoint deadline, std::function<void()> fn = {});
  // Fires at once when no other case is ready.
  Select& OnDefault(std::function<void()> fn = {});
  // Fires when poll finds fd readable (or hung up, or in error), so that a
  // thread that waits on channels can read a descriptor itself rather than
  // have another thread read it and hand the bytes over. Channel cases ready
  // at once go first. One per Select; the wait is then a poll, with the
  // channels' peers waking it through an eventfd. parked, when given, hears
  // true as the wait goes into poll and false as it comes out.
  Select& OnReadable(int fd, std::function<void()> fn, std::function<void(bool)> parked = {});

  // Performs one ready case (waiting for one when needed), runs its callback,
  // and returns its index. With no case that can ever fire, blocks forever.
  int Wait();

 private:
  struct Case {
    virtual ~Case() = default;
    // Null for the timeout and default cases and for nil channels.
    virtual detail::ChanCore* core() = 0;
    virtual bool is_send() const { return false; }
    virtual void Prepare() {}
    // Under core()->mu.
    virtual detail::Step TryLocked(detail::SelState* self, int index) = 0;
    virtual void Run() = 0;
    detail::Waiter waiter;
    bool queued = false;
  };

  template <class T, class F>
  struct RecvCase : Case {
    RecvCase(std::shared_ptr<detail::ChanState<T>> s, F f) : ch(std::move(s)), fn(std::move(f)) {}
    detail::ChanCore* core() override { return ch.get(); }
    void Prepare() override {
      result.reset();
      waiter.slot = &result;
    }
    detail::Step TryLocked(detail::SelState* self, int index) override {
      return ch->RecvLocked(&result, self, index);
    }
    void Run() override { fn(std::move(result)); }
    std::shared_ptr<detail::ChanState<T>> ch;
    F fn;
    std::optional<T> result;
  };

  template <class T, class F>
  struct SendCase : Case {
    SendCase(std::shared_ptr<detail::ChanState<T>> s, T v, F f)
        : ch(std::move(s)), value(std::move(v)), fn(std::move(f)) {}
    detail::ChanCore* core() override { return ch.get(); }
    bool is_send() const override { return true; }
    void Prepare() override {
      if constexpr (std::is_copy_constructible_v<T>) {
        scratch.emplace(value);
      } else {
        scratch.emplace(std::move(value));
      }
      waiter.slot = &*scratch;
      waiter.ok = false;
    }
    detail::Step TryLocked(detail::SelState* self, int index) override {
      detail::Step s = ch->SendLocked(&*scratch, self, index);
      waiter.ok = s == detail::Step::kDone;
      return s;
    }
    void Run() override {
      if constexpr (std::is_invocable_v<F&, bool>) {
        fn(waiter.ok);
      } else {
        fn();
      }
    }
    std::shared_ptr<detail::ChanState<T>> ch;
    T value;
    F fn;
    std::optional<T> scratch;
  };

  struct PlainCase : Case {
    explicit PlainCase(std::function<void()> f) : fn(std::move(f)) {}
    detail::ChanCore* core() override { return nullptr; }
    detail::Step TryLocked(detail::SelState*, int) override { return detail::Step::kNotReady; }
    void Run() override {
      if (fn) fn();
    }
    std::function<void()> fn;
  };

  std::vector<std::unique_ptr<Case>> cases_;
  // Kept from one Wait to the next: the order of the channel cases, and the
  // waiting state once no late wake holds it.
  std::vector<int> order_;
  std::shared_ptr<detail::SelState> state_;
  int timeout_index_ = -1;
  int default_index_ = -1;
  int readable_index_ = -1;
  int readable_fd_ = -1;
  std::function<void(bool)> readable_parked_;
  bool timeout_relative_ = false;
  Duration timeout_{};
  TimePoint deadline_{};
};

}  // namespace vantel::base
