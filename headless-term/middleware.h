// Optional hooks, one per parsed action. A hook receives the action's
// arguments and a continuation that runs the terminal's own implementation:
// calling it once with the same arguments observes the action, with other
// arguments changes it, and not at all suppresses it.
#pragma once

#include <functional>

#include "headless-term/actions.h"

namespace vantel::term {

template <class... A>
using Continuation = std::function<void(A...)>;

template <class... A>
using Hook = std::function<void(A..., const Continuation<A...>&)>;

struct Middleware {
#define VANTEL_TERM_HOOK_FIELD(hook, action, types, params, args) Hook<VANTEL_TERM_UNPAREN types> hook;
  VANTEL_TERM_ACTIONS(VANTEL_TERM_HOOK_FIELD)
#undef VANTEL_TERM_HOOK_FIELD

  // Each hook set in other replaces the one held; the others stay. Hooks are
  // never chained. A null other changes nothing.
  void Merge(const Middleware* other);
  void Merge(const Middleware& other) { Merge(&other); }

  // The number of hooks in the record.
  static constexpr int kHookCount = 70;
};

}  // namespace vantel::term
