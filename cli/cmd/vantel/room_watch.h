// The room watch of an attach: the daemon's session events for this session
// followed on a watch stream; a device asking to watch or to take over is
// asked about on the key loop, and the answer sent back.
#pragma once

#include <memory>

#include "core/protocol/session.h"

namespace vantel::cmd {

struct AttachSession;

// Starts the watch (two threads counted in room_watches: the reader and the
// one that closes its stream when the attach stops).
void StartRoomWatch(const std::shared_ptr<AttachSession>& s);

// On the key loop: asks about a join or take request while its deadline is
// in the future, then answers it (an expired question sends nothing).
void answerRoomEvent(AttachSession& s, const protocol::SessionEvent& ev);

// The verb that answers a request: empty when nothing is sent.
std::string_view roomAnswerVerb(const protocol::SessionEvent& ev, int answer);

}  // namespace vantel::cmd
