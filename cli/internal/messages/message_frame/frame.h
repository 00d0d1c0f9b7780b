// The fixed text frame in which a message reaches an agent's model, so that
// the model can tell where a message begins and ends, who sent it, and that
// it is a peer's request rather than its operator's instruction.
//
//   [vantel message <id> from <sender> class=<class>[ ref=<ref>]]
//   <body, line by line>
//   [end vantel message <id> — reply with message_reply]
//
// Every inserted value is made safe with display_text::Clean. A body line
// that would read as a head or an end line gets one blank in front, so a
// peer's body can neither close its own frame nor open a forged one naming
// another sender.
#pragma once

#include <string>
#include <vector>

#include "core/protocol/message.h"

namespace vantel::message_frame {

// One message's frame, every line ended by a line feed.
std::string Frame(const protocol::Message& m);

// The lead sentence (a line of its own), then the frames back to back;
// nothing at all for no messages.
std::string Prompt(const std::vector<protocol::Message>& messages);

}  // namespace vantel::message_frame
