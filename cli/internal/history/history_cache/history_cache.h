// The on-disk history caches of sessions: where they live, opening one
// session's cache, and forgetting it once the session is purged (a
// replaceable step, so the purge's callers can see what it forgets).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "cli/internal/history/session_cache/session_cache.h"

namespace vantel::history_cache {

// The folder every session cache of this channel lives under.
std::string HistoryCacheRoot();
// The cache of session sid reached through the gateway (or route) key, in
// the store of the daemon that key is known to reach, with the program's
// limits; none when the names cannot be folders.
std::shared_ptr<session_cache::Cache> OpenHistoryCache(std::string_view gateway_key, std::string_view sid);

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
