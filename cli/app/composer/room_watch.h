// The room watch of an attach: the daemon's session events for this session
// followed on a watch stream; a device asking to watch or to take over is
// asked about on the key loop, and the answer sent back.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/duration.h"
#include "core/protocol/session.h"

namespace vantel::app::attach {
struct AttachSession;
}

namespace vantel::app::composer {

// Starts the watch (two threads counted in room_watches: the reader and the
// one that closes its stream when the attach stops).
void StartRoomWatch(const std::shared_ptr<attach::AttachSession>& s);

// On the key loop: asks about a join or take request while its deadline is
// in the future, then answers it (an expired question sends nothing, and so
// does one that comes while the screen cannot show it).
void answerRoomEvent(attach::AttachSession& s, const protocol::SessionEvent& ev);

// Where one event of this session goes: role changes resync the role, this
// device's own pending take shows the waiting band, requests go to the key
// loop (a full queue drops them: they stay pending at the daemon). While a
// harness is shown in place of the session, role and take events are
// dropped.
void routeRoomEvent(attach::AttachSession& s, protocol::SessionEvent ev);
// Reads the session's description and posts the role it gives to the key
// loop (waiting until the loop takes it or the attach ends).
void syncRole(attach::AttachSession& s);
// Whether a take_pending names this device: its fingerprint and its kind
// (only "app", "tui" and "agent" count as kinds; none never matches).
bool ownPendingTake(std::string_view own_fp, std::string_view own_kind, const protocol::SessionEvent& ev);
// On the key loop, while writing: another device asks for write; giving it
// up accepts its take. A role or take_cancelled event closes the question.
void answerGiveUp(attach::AttachSession& s, const protocol::SessionEvent& ev);

// Where the room's chat lines go (the side panel's chat); unset, nowhere.
std::function<void(attach::AttachSession& s, const protocol::ChatMessage& m)>& ChatArrivedHook();

// Waits d on the attach's clock: true when it passed, false when the attach
// ended first.
bool PauseOrDone(attach::AttachSession& s, base::Duration d);

// The composer's /chat: the line sent to the session's room chat ("--paste "
// in front marks it pasteable); the status text (a failure says what the
// daemon's refusal means for chat).
std::string chatSendFromComposer(attach::AttachSession& s, std::string_view text);
// The composer's /release: gives write up, and marks the view that follows
// as released; the status text.
std::string releaseFromComposer(attach::AttachSession& s);

// The verb that answers a request: empty when nothing is sent.
std::string_view roomAnswerVerb(const protocol::SessionEvent& ev, int answer);

}  // namespace vantel::app::composer
