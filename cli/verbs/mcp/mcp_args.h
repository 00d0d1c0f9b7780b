// The argument records of the message tools; member names exact.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"

namespace vantel::verbs::mcp {

// Holds the arguments of the message tools as plain records, each tied by VANTEL_JSON to the
// member names used in a tool call's JSON.
struct InboxArgs {
  bool all = false;
  int64_t limit = 0;
};
VANTEL_JSON(InboxArgs, (all, "all"), (limit, "limit"))

struct SendArgs {
  std::string to, text, ref, thread;
};
VANTEL_JSON(SendArgs, (to, "to"), (text, "text"), (ref, "ref"), (thread, "thread"))

struct ReplyArgs {
  std::string id, text;
};
VANTEL_JSON(ReplyArgs, (id, "id"), (text, "text"))

struct IDArgs {
  std::string id;
};
VANTEL_JSON(IDArgs, (id, "id"))

struct WaitArgs {
  std::string id, until;
  // Seconds, going by the member name, whereas the message.wait request to the daemon counts in
  // milliseconds (timeout_ms).
  int64_t timeout_s = 0;
};
VANTEL_JSON(WaitArgs, (id, "id"), (until, "until"), (timeout_s, "timeout_s"))

struct LatestArgs {
  std::vector<std::string> topics, subjects;
};
VANTEL_JSON(LatestArgs, (topics, "topics"), (subjects, "subjects"))

struct LinksArgs {
  std::string endpoint, since;
};
VANTEL_JSON(LinksArgs, (endpoint, "endpoint"), (since, "since"))

}  // namespace vantel::verbs::mcp
