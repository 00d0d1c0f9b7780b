// The `notify` family's `watch`: its words checked in both passes, and the
// topic mode (notice_watch.h). Without a topic it would drain this session's
// notification queue on an older daemon, which this build does not have.
#pragma once

#include <string>
#include <vector>

#include "cli/verbs/reach/reach_verb.h"

namespace vantel::verbs::notify {

// The words after `watch`. Without an environment only the check: -1 when
// they are good, else the exit code (help 0, usage 2). With one, the run.
int RunNotifyWatch(const std::vector<std::string>& args, const reach::ReachEnv* env);

}  // namespace vantel::verbs::notify
