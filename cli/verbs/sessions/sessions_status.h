// `sessions status <addr>`: the session's attention state from its listing
// entry, as one text line or one JSON object; no exchange of its own beyond
// the listing the target resolution makes. The handlers are declared in
// sessions_verb.h (PrecheckSessionsStatus, RunSessionsStatus).
#pragma once

#include <string>
#include <vector>

#include "base/flag.h"
#include "cli/verbs/sessions/sessions_verb.h"

namespace vantel::verbs::sessions {

// What the status precheck parsed.
struct SessionsStatusArgs {
  sessions_io::RouteFlagValues route;
  bool json = false;
  std::string address;
};

// The precheck with its parse: help words anywhere print the page (0);
// --ssh with --quillane and a count other than one address are usage
// failures (2).
sessions_io::SubPrecheck ParseSessionsStatus(const std::vector<std::string>& args, SessionsStatusArgs* parsed);

}  // namespace vantel::verbs::sessions
