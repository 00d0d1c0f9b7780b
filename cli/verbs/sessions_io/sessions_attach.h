// `sessions attach`: a headless follow of a session. Text mode prints the
// session's output as lines on standard output, every diagnostic on
// standard error, and serves the handle socket that `sessions send` and
// `sessions read` try first; --raw copies the terminal stream's bytes and
// serves nothing. SIGINT and SIGTERM end it quietly with 0.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "cli/verbs/sessions_io/sessions_sub_verb.h"
#include "cli/internal/sessions/attach_handle/follow.h"

namespace vantel::verbs::sessions_io {

// A stop mark and the operation that closes it (once, from any thread).
struct AttachStop {
  attach_handle::StopMark mark;
  std::function<void()> stop;
};
AttachStop NewAttachStop();

// The exit code of a finished follow: an error is reported (1), a closed
// session prints "session closed" (0), a stop is quiet (0).
int FinishAttachFollow(bool closed, const base::Error& err);

}  // namespace vantel::verbs::sessions_io
