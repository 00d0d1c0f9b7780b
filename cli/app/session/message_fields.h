// The messages' share of the attach record: the message desk, the room chat
// and the side panel's record, each under its own lock. Types only.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/app/messages/chat_split.h"
#include "cli/app/messages/message_desk.h"
#include "cli/app/messages/message_locks.h"

namespace vantel::app::session {

// The side panel's record. Never locked inside the desk's or the chat's
// lock, nor they inside it; stdout_mu may be held while it is taken, never
// taken while it is held.
struct PanelRecord {
  messages::MessageMutex mu{messages::MessageLock::kPanel};
  bool open = false;
  int tab = 0;         // messages::kInboxTab or kChatTab
  bool focus = true;   // the list has the keyboard; else the compose line
  std::string line;    // the compose line
  std::string pending;  // a slash command typed in the pane, run once it closed
  int offsets[2] = {0, 0};  // the body's scroll offset per tab
  std::optional<protocol::Message> handover;  // handed to the harness once the pane closed
};

struct MessageFields {
  messages::Desk mdesk;
  messages::ChatSplit csplit;
  PanelRecord mpanel;
};

}  // namespace vantel::app::session
