// `exec [<user>@]<box> [--timeout D] [--ssh <host> | --quillane] -- <argv...>`:
// the words checked before anything is dialled, the box resolved to a user
// and a daemon target, and the run handed to exec_run with this process's
// standard output and error and the signal watcher on.
#pragma once

#include <string>
#include <vector>

#include "base/duration.h"
#include "cli/verbs/sessions/sessions_verb.h"

namespace vantel::verbs::exec {

struct ExecArgs {
  bool stop = false;  // the run ends with code (a page or a usage failure was printed)
  int code = 0;
  std::string address;             // empty: the configured box
  std::vector<std::string> argv;   // the words after the first "--"
  base::Duration timeout{};        // 0: none
  sessions_io::RouteFlagValues route;
};

// The checks in order: a help word first, the "--", the flags before it,
// the two route flags together, stray words, a --timeout that is not
// positive, an empty command.
ExecArgs PrecheckExec(const std::vector<std::string>& args);

// The whole verb for the second pass; the exit code.
int RunExecCmd(const std::vector<std::string>& args, const sessions_io::SessionsEnv& env);

}  // namespace vantel::verbs::exec
