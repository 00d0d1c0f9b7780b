// An attach's room chat: the lines of the session while the side panel has
// loaded them, the chat tab's selection and status line, and the count of
// lines not yet seen. Every member is guarded by `mu`.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "cli/app/messages/message_locks.h"
#include "cli/internal/messages/chat_panel/chat_panel.h"
#include "core/protocol/session.h"

namespace vantel::app::messages {

class ChatSplit {
 public:
  MessageMutex mu{MessageLock::kChat};
  bool loaded = false;  // the chat tab loaded the history since the panel opened
  std::vector<protocol::ChatMessage> msgs;
  int sel = 0;
  std::string status;
  chat_panel::Notices notices;

  // One chat line arrived: kept when the history is loaded (a line whose
  // non-zero seq is held already is dropped), counted unless the chat tab
  // is open.
  void ArrivedLocked(const protocol::ChatMessage& m, bool chat_tab_open);
  // The chat tab loaded: the history, the newest line selected, nothing unseen.
  void LoadedLocked(std::vector<protocol::ChatMessage> history, std::string error_text);
  // Closing the panel: the next opening loads the history again.
  void ForgetLocked();
  // Moves the selection; true when it moved.
  bool MoveLocked(int delta);
};

// A chat line as the panel shows it.
struct PanelLine {
  std::string clock;   // "14:05", local time
  std::string sender;  // cleaned
  std::string text;    // cleaned
  bool paste = false;
};
PanelLine PanelMsg(const protocol::ChatMessage& m);

// What pasting a chat line into the session gives: the bytes to send as
// input, or the refusal to show.
struct Paste {
  std::string refusal;  // empty when the bytes go
  std::string bytes;
  std::string done;  // the status once sent
};
// The line is pasted as the panel showed it: a line holding ESC or another
// C0 or C1 control (tab, CR and LF aside) is refused, for hidden bytes
// could run what its writer never saw; the rest goes between bracketed-paste
// markers when the remote program turned them on.
Paste PasteLine(const protocol::ChatMessage& m, bool connected, bool admits_input, bool bracketed);

}  // namespace vantel::app::messages
