// `sessions harness <addr> <harness> <session-id> --start-dir <dir>
// [--transcript <file>]` and `sessions harness <addr> <harness> --clear`:
// what a harness's session-start hook runs to tell the daemon which
// conversation the session has open. The request is built and checked
// before anything is dialled, so a wrong form is a usage failure; the
// report is one acknowledged session.harness and prints nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/verbs/sessions_io/sessions_args.h"
#include "core/protocol/session_harness.h"

namespace vantel::verbs::sessions {

struct HarnessForm {
  sessions_io::SessionsArgs a;
  std::string address;
  protocol::SessionHarnessRequest req;  // sid "-" until the run matches the session
};

// The precheck's parse: the shape of the words, then the request built and
// checked (protocol::Validate).
HarnessForm ParseSessionsHarness(const std::vector<std::string>& args);

// The path made absolute against the working folder and cleaned; an empty or
// absolute path unchanged, and so is any path when the folder is unknown.
std::string AbsoluteAgainstCaller(std::string_view path);

}  // namespace vantel::verbs::sessions
