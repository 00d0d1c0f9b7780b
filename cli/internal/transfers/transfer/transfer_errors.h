// The one retry policy of every transfer, and the kinds of failure it tells
// apart: a stream that broke (a fresh attempt may succeed), a daemon that
// went silent (a typed time-out), a refusal by the daemon, and an error no
// retry can mend.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "base/chan.h"
#include "base/clock.h"
#include "base/duration.h"
#include "base/error.h"

namespace vantel::transfer {

// A transfer's cancel signal: closed to cancel.
using Cancel = base::Chan<std::monostate>;

// "cancelled": what a cancelled transfer ends with.
extern const base::Error& kErrCancelled;

// Payloads of the error kinds; find them with base::As anywhere in a chain.
// "<verb> timed out: <waiting> for <bound>".
struct IdleTimeoutError {
  std::string verb;
  std::string waiting;
  base::Duration bound{0};
};
// The stream broke; the text and the cause are the wrapped error's.
struct BrokenError {};
// Do not retry; the text and the cause are the wrapped error's.
struct FinalError {};
// "<verb> rejected: <reason>".
struct RejectedError {
  std::string verb;
  std::string reason;
};

base::Error IdleTimeout(std::string verb, std::string waiting, base::Duration bound);
base::Error Broken(base::Error cause);
base::Error Final(base::Error cause);
base::Error Rejected(std::string verb, std::string reason);

// Whether another attempt is worth making: never after a FinalError; after a
// refusal only for "upload busy"; after a time-out, a broken stream or an end
// of stream (also unexpected), yes; after anything else, no.
bool Retryable(const base::Error& err);

// The default waits: 2 s after attempt 1, doubling, at most 15 s
// (2, 4, 8, 15, 15 …).
base::Duration Backoff(int attempt);

// Runs an attempt again and again with a growing delay. Passed by value;
// holds no state between calls of Do.
struct Retry {
  int Attempts = 0;  // the most attempts; 0 or less: one
  std::function<base::Duration(int attempt)> Backoff;  // unset: transfer::Backoff
  Cancel CancelSignal = Cancel::Nil();                 // closed: cancelled
  base::Error Cancelled;  // what a cancel ends with; unset: the last attempt's error
  // Called before each wait with the attempt that failed, its error and the
  // delay about to be waited.
  std::function<void(int attempt, const base::Error& err, base::Duration delay)> OnRetry;
  base::Clock* Clock = nullptr;  // the waits' clock; unset: base::DefaultClock()

  // Attempt numbers count from 1. No error on the first success; else the
  // last attempt's error, or Cancelled once the signal fired.
  base::Error Do(const std::function<base::Error(int attempt)>& attempt) const;
};

}  // namespace vantel::transfer
