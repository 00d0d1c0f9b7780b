#include "cli/internal/lock/lock_gate/lock_gate.h"

#include <algorithm>
#include <limits>

#include "base/files.h"
#include "base/json.h"
#include "cli/internal/config/build_channel/build_channel.h"

namespace vantel::lock_gate {

VANTEL_JSON(State, (Failures, "failures"), (LastFail, "last_fail_unix"))

namespace {
// A record is a few dozen bytes; anything much larger is not one.
constexpr std::size_t kMaxFileBytes = 4096;
}  // namespace

base::Duration State::Wait(base::Time now) const {
  if (Failures < kMaxFailures) return base::Duration::zero();
  // In whole seconds first: a time from the file may be anywhere in the
  // 64-bit range, far outside what a time can hold.
  const int64_t now_s = now.Unix();
  if (LastFail > now_s) return kBackoff;
  if (LastFail < now_s - kBackoff / base::kSecond) return base::Duration::zero();
  const base::Duration left = kBackoff - now.Sub(base::Time::FromUnix(LastFail));
  if (left <= base::Duration::zero()) return base::Duration::zero();
  return std::min(left, kBackoff);
}

State State::Fail(base::Time now) const {
  const int64_t count = Failures < std::numeric_limits<int64_t>::max() ? std::max<int64_t>(Failures, 0) + 1 : Failures;
  return State{count, now.Unix()};
}

State Load(const std::string& path) {
  base::Result<std::string> data = base::ReadRegularFile(path, kMaxFileBytes);
  State s;
  if (!data.ok() || base::json::Unmarshal(*data, s)) return State{};
  s.Failures = std::max<int64_t>(s.Failures, 0);
  return s;
}

State Current(const std::string& path, base::Time now) {
  State s = Load(path);
  if (s.LastFail > now.Unix()) {
    s.LastFail = now.Unix();
    (void)Save(path, s);
  }
  return s;
}

base::Result<State> RecordTry(const std::string& path, const State& rec, base::Time now) {
  const State failed = rec.Fail(now);
  if (base::Error err = Save(path, failed)) return err;
  return failed;
}

base::Error Save(const std::string& path, const State& s) {
  if (base::Error err = base::MkdirAll(base::filepath::Dir(path), 0700)) return err;
  base::Result<std::string> text = base::json::Marshal(s);
  if (!text.ok()) return text.error();
  // A temporary file of this writer's own: two writers sharing one could
  // rename each other's half-written record into place.
  return base::WriteFileAtomic(path, *text, 0600);
}

base::Error Clear(const std::string& path) {
  base::Error err = base::Remove(path);
  if (err && !base::Is(err, base::kNotExist)) return err;
  return {};
}

std::string DefaultPath(std::string_view config_path) {
  return base::filepath::Join(base::filepath::Dir(config_path), build_channel::StateName("lock_gate.json"));
}

std::string UnrecordedNotice(std::string_view path) {
  return "cannot record failed tries in " + base::filepath::Base(path) + " — nothing was tried";
}

std::string WaitNotice(base::Duration wait) {
  if (wait <= base::Duration::zero()) return "";
  const auto secs = (wait + base::kSecond - base::kNanosecond) / base::kSecond;
  return "too many attempts — try again in " + base::FormatDuration(secs * base::kSecond);
}

}  // namespace vantel::lock_gate
