/*
 * Opens and forgets session caches under one shared root, so that a purge looks in the same place
 * where they were opened.
 */
#include "cli/internal/history/history_cache/history_cache.h"

#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/sessions/local_session/local_session.h"

namespace vantel::history_cache {

std::string HistoryCacheRoot() { return build_channel::StateFile("session-cache"); }

std::shared_ptr<session_cache::Cache> OpenHistoryCache(std::string_view gateway_key, std::string_view sid) {
  base::Result<std::shared_ptr<session_cache::Cache>> c = session_cache::Cache::Open(
      HistoryCacheRoot(), local_session::sessionStoreKey(gateway_key), sid, session_cache::kProgramLimits);
  // Every failure to open becomes a null pointer, so callers have to test for it.
  return c.ok() ? *c : nullptr;
}

ForgetFn& ForgetStep() {
  // Errors are dropped: a purge goes on whatever is left of a cache.
  static ForgetFn fn = [](std::string_view sid) { (void)session_cache::RemoveFromEveryStore(HistoryCacheRoot(), sid); };
  return fn;
}

void ForgetHistoryCache(std::string_view sid) {
  if (sid.empty()) return;
  // The step may have been replaced by an empty function, and calling one of those throws.
  if (ForgetStep()) ForgetStep()(sid);
}

}  // namespace vantel::history_cache
