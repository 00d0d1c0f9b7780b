// The on-disk history caches of sessions, as far as the session verbs need
// them: forgetting one session's cache once the session is purged. This
// build keeps no history cache yet, so forgetting finds nothing to remove;
// the step is replaceable so the purge's callers can see what it forgets.
#pragma once

#include <functional>
#include <string_view>
#include <utility>

namespace vantel::history_cache {

// Removes the cache of the session with this id from every cache store; an
// empty id does nothing. The id names a folder: callers pass only an id
// protocol::IsSafeSid accepts.
void ForgetHistoryCache(std::string_view sid);

// The step ForgetHistoryCache runs for a non-empty id.
using ForgetFn = std::function<void(std::string_view sid)>;
ForgetFn& ForgetStep();
class ScopedForgetStep {
 public:
  explicit ScopedForgetStep(ForgetFn fn) : saved_(ForgetStep()) { ForgetStep() = std::move(fn); }
  ~ScopedForgetStep() { ForgetStep() = std::move(saved_); }
  ScopedForgetStep(const ScopedForgetStep&) = delete;
  ScopedForgetStep& operator=(const ScopedForgetStep&) = delete;

 private:
  ForgetFn saved_;
};

}  // namespace vantel::history_cache
