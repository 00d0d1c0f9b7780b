// The public form of every action: offer it to the middleware hook of the
// same name, with a continuation that runs the terminal's own
// implementation; without a hook, run the implementation directly. The hook
// runs without the terminal's lock; the implementation takes it itself.
#include "headless-term/terminal.h"

namespace vantel::term {

#define VANTEL_TERM_ARGS_THEN(...) __VA_ARGS__ __VA_OPT__(, )

#define VANTEL_TERM_DEFINE_ACTION(hook, action, types, params, args)                                   \
  void Terminal::action params {                                                                       \
    if (middleware_ && middleware_->hook) {                                                            \
      middleware_->hook(VANTEL_TERM_ARGS_THEN args Continuation<VANTEL_TERM_UNPAREN types>(             \
          [this] params { action##Internal args; }));                                                  \
      return;                                                                                          \
    }                                                                                                  \
    action##Internal args;                                                                             \
  }
VANTEL_TERM_ACTIONS(VANTEL_TERM_DEFINE_ACTION)
#undef VANTEL_TERM_DEFINE_ACTION
#undef VANTEL_TERM_ARGS_THEN

}  // namespace vantel::term
