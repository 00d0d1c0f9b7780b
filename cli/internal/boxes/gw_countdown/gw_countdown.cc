/*
 * Remaining ignores whether the countdown is armed, while Expired and Label check it, so
 * cancelling silences those two and leaves the deadline arithmetic as it was.
 */
#include "cli/internal/boxes/gw_countdown/gw_countdown.h"

namespace vantel::gw_countdown {

Countdown Countdown::New(base::Time start, base::Duration d) {
  Countdown c;
  c.deadline_ = start.Add(d);
  c.armed_ = true;
  return c;
}

bool Countdown::Expired(base::Time now) const { return armed_ && !now.Before(deadline_); }

base::Duration Countdown::Remaining(base::Time now) const {
  const base::Duration left = deadline_.Sub(now);
  return left < base::Duration::zero() ? base::Duration::zero() : left;
}

std::string Countdown::Label(base::Time now) const {
  if (!armed_) return "";
  const auto ns = Remaining(now).count();
  // Any part of a second left over adds one: 9.2 s gives 9 + 1 = 10.
  const auto s = ns / base::kSecond.count() + (ns % base::kSecond.count() != 0 ? 1 : 0);
  return std::to_string(s) + "s";
}

}  // namespace vantel::gw_countdown
