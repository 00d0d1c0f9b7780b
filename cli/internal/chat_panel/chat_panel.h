// The side panel's chat as the rest of the client sees it: the counters a
// band shows. This build has no side panel yet, so no chat tab is ever
// open and nothing is counted; the counters read zero until the panel
// records room chat lines. Safe from any thread.
#pragma once

namespace vantel::chat_panel {

struct ChatCounts {
  bool chat_tab_open = false;  // the side panel is open on its chat tab
  int unread = 0;              // room chat lines not yet seen
  int messages = 0;            // the message desk's count
};

// The counters now.
ChatCounts Counts();

}  // namespace vantel::chat_panel
