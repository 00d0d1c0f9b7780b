// `vantel route ssh <host> | relay [<id|face>] | local | auto | list`: asks,
// from a shell, every attached client of one box (in this account and its
// peers) to switch route, through one request in the transport spool; waits
// a few seconds for their answers and prints one line per client expected;
// `list` prints the clients attached. It dials no daemon itself.
#pragma once

#include <string>
#include <vector>

#include "base/duration.h"
#include "base/io.h"

namespace vantel::verbs::route {

// How long the verb waits for answers, and how often it looks.
struct Waits {
  base::Duration answers = std::chrono::seconds(3);
  base::Duration poll = std::chrono::milliseconds(150);
};
// The whole-process tests lengthen the answer wait through this variable.
inline constexpr const char* kAnswerWaitEnv = "VANTEL_TEST_ROUTE_WAIT_MS";

int RunRoute(const std::vector<std::string>& words, base::Writer& out, const Waits& waits = {});

}  // namespace vantel::verbs::route
