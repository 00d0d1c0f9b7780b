/*
 * Checks at compile time that the hook count equals the length of the action list, and merges
 * records by overwriting each hook that the other record sets.
 */
#include "headless-term/middleware.h"

namespace vantel::term {

// Each action expands to +1, and the 0 before the list starts the sum.
#define VANTEL_TERM_COUNT_HOOK(hook, action, types, params, args) +1
static_assert(0 VANTEL_TERM_ACTIONS(VANTEL_TERM_COUNT_HOOK) == Middleware::kHookCount);
#undef VANTEL_TERM_COUNT_HOOK

void Middleware::Merge(const Middleware* other) {
  if (other == nullptr) return;
#define VANTEL_TERM_MERGE_HOOK(hook, action, types, params, args) \
  if (other->hook) hook = other->hook;
  VANTEL_TERM_ACTIONS(VANTEL_TERM_MERGE_HOOK)
#undef VANTEL_TERM_MERGE_HOOK
}

}  // namespace vantel::term
