// `sessions chat <addr> [text ...]`: one chat message to a session's room,
// or with --history the room's chat log, each in one short exchange with
// the session's daemon, without attaching.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "core/protocol/session.h"

namespace vantel::verbs::sessions_io {

// The chat log, one line a message in the order given:
// "<seq> <HH:MM:SS local time> <device>[ [paste]] <text>", the device and
// the text made safe to show (a line break shows as "?"). One write.
base::Error FormatChatHistory(base::Writer& out, const std::vector<protocol::ChatMessage>& messages);

}  // namespace vantel::verbs::sessions_io
