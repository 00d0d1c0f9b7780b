#include "cli/internal/history_cache/history_cache.h"

namespace vantel::history_cache {

ForgetFn& ForgetStep() {
  // No cache store exists in this build: nothing to remove.
  static ForgetFn fn = [](std::string_view) {};
  return fn;
}

void ForgetHistoryCache(std::string_view sid) {
  if (sid.empty()) return;
  if (ForgetStep()) ForgetStep()(sid);
}

}  // namespace vantel::history_cache
