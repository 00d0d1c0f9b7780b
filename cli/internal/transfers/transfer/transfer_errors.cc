#include "cli/internal/transfers/transfer/transfer_errors.h"

#include <algorithm>
#include <optional>

#include "base/format.h"
#include "base/io.h"
#include "base/select.h"
#include "base/timer.h"

namespace vantel::transfer {

const base::Error& kErrCancelled = base::Sentinel("cancelled");

base::Error IdleTimeout(std::string verb, std::string waiting, base::Duration bound) {
  std::string text = base::Sprintf("%s timed out: %s for %v", verb, waiting, base::DurationText{bound});
  return base::Error::Make(IdleTimeoutError{std::move(verb), std::move(waiting), bound}, std::move(text));
}

base::Error Broken(base::Error cause) { return base::Error::Make(BrokenError{}, "", {std::move(cause)}); }

base::Error Final(base::Error cause) { return base::Error::Make(FinalError{}, "", {std::move(cause)}); }

base::Error Rejected(std::string verb, std::string reason) {
  std::string text = verb + " rejected: " + reason;
  return base::Error::Make(RejectedError{std::move(verb), std::move(reason)}, std::move(text));
}

bool Retryable(const base::Error& err) {
  if (!err) return false;
  if (base::As<FinalError>(err) != nullptr) return false;
  if (const RejectedError* r = base::As<RejectedError>(err)) return r->reason == "upload busy";
  if (base::As<IdleTimeoutError>(err) != nullptr || base::As<BrokenError>(err) != nullptr) return true;
  return base::Is(err, base::kEOF) || base::Is(err, base::kUnexpectedEOF);
}

base::Duration Backoff(int attempt) {
  constexpr base::Duration kMax = 15 * base::kSecond;
  base::Duration d = 2 * base::kSecond;
  for (int n = 1; n < attempt && d < kMax; ++n) d *= 2;
  return std::min(d, kMax);
}

base::Error Retry::Do(const std::function<base::Error(int attempt)>& attempt) const {
  base::Clock& clock = Clock != nullptr ? *Clock : base::DefaultClock();
  auto fired = [&] { return !CancelSignal.IsNil() && CancelSignal.Closed(); };
  for (int n = 1;; ++n) {
    base::Error err = attempt(n);
    if (!err) return {};
    if (fired()) return Cancelled ? Cancelled : err;
    if (n >= Attempts || !Retryable(err)) return err;
    const base::Duration delay = Backoff ? Backoff(n) : transfer::Backoff(n);
    if (OnRetry) OnRetry(n, err, delay);
    if (delay <= base::Duration::zero()) {
      if (fired()) return Cancelled ? Cancelled : err;
      continue;
    }
    base::Timer wait(delay, clock);
    bool cancelled = false;
    base::Select sel;
    sel.OnRecv(wait.C());
    if (!CancelSignal.IsNil()) sel.OnRecv(CancelSignal, [&](std::optional<std::monostate>) { cancelled = true; });
    sel.Wait();
    wait.Stop();
    if (cancelled) return Cancelled ? Cancelled : err;
  }
}

}  // namespace vantel::transfer
