// `sessions rename <addr> <name>` gives a session a user name;
// `sessions rename --auto <addr>` returns it to automatic naming. One
// acknowledged session.rename with the session's box.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/verbs/sessions_io/sessions_args.h"

namespace vantel::verbs::sessions {

// The parsed invocation: the address, and the name (empty with --auto).
struct RenameArgs {
  sessions_io::SessionsArgs a;
  std::string address;
  std::string name;
};

// Two words without --auto, one with it; a name that is only white space is
// refused (it is sent untrimmed otherwise).
RenameArgs ParseSessionsRename(const std::vector<std::string>& args);

// "<program>: sessions rename: <text>" (its own leading program name
// dropped) on standard error; 1.
int RenameFailureLine(std::string_view text);

}  // namespace vantel::verbs::sessions
