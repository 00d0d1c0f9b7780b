// The back-off after failed passphrase tries: a small record of the failures
// since the last success and the time of the last one, in one file beside
// the configuration (lock_gate.json, lock_gate.beta.json on beta) that the
// start-up gate and every attach of every process share. Ten failures in a
// row start a wait of five minutes; each failure after a wait starts
// another; a success removes the file.
//
// Processes share the file without a lock: every write replaces it whole by
// a rename from a temporary file of the writer's own, so a reader always
// finds a whole record.
//
// Whatever the file holds, the back-off is neither lifted nor made longer
// than five minutes from now: counts saturate, a last failure in the future
// is brought back to the moment it is first seen, and a try is recorded
// before it is made, so one that cannot be recorded is not made.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/duration.h"
#include "base/error.h"
#include "base/result.h"
#include "base/timefmt.h"

namespace vantel::lock_gate {

inline constexpr int kMaxFailures = 10;
inline constexpr base::Duration kBackoff = 300 * base::kSecond;

struct State {
  int64_t Failures = 0;  // "failures"
  int64_t LastFail = 0;  // "last_fail_unix", Unix seconds

  // The wait still in force at now; zero for none. A last failure in the
  // future (a clock set back) waits the whole back-off, never longer.
  base::Duration Wait(base::Time now) const;
  // The record after one more failure at now; the count stops at the
  // largest it can hold.
  State Fail(base::Time now) const;
  bool operator==(const State&) const = default;
};

// The record in the file; the zero record when it is missing, is no regular
// file, cannot be read or is no valid record. A negative count reads as 0.
State Load(const std::string& path);
// The record in force at now, as a gate shows and acts on it: Load, and a
// last failure in the future is moved to now and written back, so that its
// wait of five minutes counts down from the moment it was first seen, in
// every process. (When it cannot be written back the wait still starts at
// now here, and the try that follows is refused by RecordTry.)
State Current(const std::string& path, base::Time now);
// Records a try as a failure before it is made (rec is Current's record):
// the record written, or the error that keeps the try from being made.
// A right passphrase then Clears the file.
base::Result<State> RecordTry(const std::string& path, const State& rec, base::Time now);
// Writes the record, {"failures":N,"last_fail_unix":T}, mode 0600, creating
// the folders on the way with mode 0700.
base::Error Save(const std::string& path, const State& s);
// Removes the file; a missing one is no error.
base::Error Clear(const std::string& path);
// The back-off file beside the configuration file at config_path.
std::string DefaultPath(std::string_view config_path);

// "too many attempts — try again in 4m59s", the wait rounded up to whole
// seconds; empty for no wait.
std::string WaitNotice(base::Duration wait);
// The notice of a try refused because RecordTry failed:
// "cannot record failed tries in lock_gate.json — nothing was tried".
std::string UnrecordedNotice(std::string_view path);

}  // namespace vantel::lock_gate
