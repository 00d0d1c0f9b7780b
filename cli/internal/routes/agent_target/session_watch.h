// The session events of a target's box: one session.watch stream whose
// events a reader thread of its own puts on a queue.
#pragma once

#include <cstddef>
#include <functional>

#include "base/chan.h"
#include "base/result.h"
#include "cli/internal/routes/agent_target/agent_target.h"
#include "core/protocol/session.h"

namespace vantel::agent_target {

// How many events wait for the consumer before the reader waits too.
inline constexpr std::size_t kSessionEventQueue = 64;

struct SessionEvents {
  // Every session.event of the stream that decodes, in order; closed when
  // the stream ends (or fails).
  base::Chan<protocol::SessionEvent> events;
  // Closes the stream and waits for the reader; safe to call more than once.
  // Dropping the last copy without calling it does the same.
  std::function<void()> stop;
};

// Opens a control stream with its hello on the target, asks for
// session.watch and waits up to 5 s for its acknowledgement; a refusal or
// any other answer closes the stream with "session.watch not
// acknowledged". Then the deadline goes and the reader starts.
base::Result<SessionEvents> WatchAgentSessions(const Target& target);

}  // namespace vantel::agent_target
