// A wait that keeps a full-screen view alive: the work runs on its own
// thread while the caller's thread draws a spinner frame every 120 ms and
// swallows the keys typed meanwhile, so they do not act on the screen once
// the wait is over. The work is never cancelled; the wait ends with its
// result.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "base/chan.h"
#include "base/clock.h"
#include "base/duration.h"
#include "base/select.h"
#include "base/timer.h"

namespace vantel::session_flow {

inline constexpr base::Duration kSpinPeriod = 120 * base::kMillisecond;

// frame(0) is drawn at once, frame(n) at the n-th tick. keys may be null; a
// closed key queue is no longer watched.
template <class T>
T spinUntilDiscarding(std::function<T()> work, const std::function<void(int64_t tick)>& frame,
                      const base::Chan<std::string>* keys, base::Clock& clock = base::DefaultClock()) {
  base::Chan<T> result(1);
  std::thread worker([work = std::move(work), result]() mutable { result.Send(work()); });
  base::Ticker ticker(kSpinPeriod, clock);
  int64_t tick = 0;
  frame(0);
  std::optional<T> out;
  bool watch_keys = keys != nullptr;
  while (!out) {
    base::Select sel;
    sel.OnRecv(result, [&](std::optional<T> v) { out = std::move(v); });
    sel.OnRecv(ticker.C(), [&](std::optional<base::Time>) { frame(++tick); });
    if (watch_keys) {
      sel.OnRecv(*keys, [&](std::optional<std::string> chunk) {
        if (!chunk) watch_keys = false;  // dropped either way
      });
    }
    sel.Wait();
  }
  ticker.Stop();
  worker.join();
  return std::move(*out);
}

}  // namespace vantel::session_flow
