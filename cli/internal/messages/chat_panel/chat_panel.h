// The side panel's chat as the rest of the client sees it: the counter of
// chat lines not yet seen, and the counters a band shows. The attach
// publishes its counts as they change; until one does (or when no attach
// runs) they read zero, nothing open and nothing counted. Counts and
// Publish are safe from any thread.
#pragma once

namespace vantel::chat_panel {

struct ChatCounts {
  bool chat_tab_open = false;  // the side panel is open on its chat tab
  int unread = 0;              // room chat lines not yet seen
  int messages = 0;            // the message desk's count
  friend bool operator==(const ChatCounts&, const ChatCounts&) = default;
};

// The room chat lines not yet seen: every line that arrives while the chat
// tab is not open adds one; loading the chat tab clears it. Guarded by its
// owner's lock.
class Notices {
 public:
  void Add() { ++unread_; }
  void Clear() { unread_ = 0; }
  int Unread() const { return unread_; }

 private:
  int unread_ = 0;
};

// The counters now.
ChatCounts Counts();
// Replaces the counters (the running attach's desk and chat state).
void Publish(const ChatCounts& counts);

}  // namespace vantel::chat_panel
