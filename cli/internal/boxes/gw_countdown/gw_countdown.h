// The entry screen's auto-pick countdown: armed with a deadline, cancelled
// for good by the first key that moves or acts, and labelled with the whole
// seconds left. A value; every question takes the time it is asked at.
#pragma once

#include <string>

#include "base/duration.h"
#include "base/timefmt.h"

namespace vantel::gw_countdown {

class Countdown {
 public:
  // Armed, due at start + d.
  static Countdown New(base::Time start, base::Duration d);
  // Never armed.
  static Countdown Disabled() { return Countdown(); }

  bool Armed() const { return armed_; }
  // Disarms it; the deadline stays.
  void Cancel() { armed_ = false; }
  base::Time Deadline() const { return deadline_; }
  // Armed and now is not before the deadline.
  bool Expired(base::Time now) const;
  // The deadline minus now, never below zero.
  base::Duration Remaining(base::Time now) const;
  // "" when disarmed, else the seconds left rounded up ("10s" for 9.2 s,
  // "0s" once due).
  std::string Label(base::Time now) const;

 private:
  base::Time deadline_;
  bool armed_ = false;
};

}  // namespace vantel::gw_countdown
