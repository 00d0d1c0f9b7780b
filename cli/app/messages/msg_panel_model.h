// The side panel's model for one paint, built from the message desk and the
// room chat. Each lock is taken on its own, never inside another.
#pragma once

#include <vector>

#include "base/timefmt.h"
#include "cli/app/messages/chat_split.h"
#include "cli/app/messages/message_desk.h"
#include "cli/internal/messages/msg_panel/msg_panel.h"

namespace vantel::app::messages {

inline constexpr int kInboxTab = 0;
inline constexpr int kChatTab = 1;

struct PanelView {
  int tab = kInboxTab;
  bool focus = true;     // the list has the keyboard
  int offset = 0;        // the tab's kept scroll offset
  bool viewing = false;  // this device views (no write)
  bool harness_shown = false;  // a harness is shown in place of the session
};

msg_panel::Model PanelModel(Desk& desk, ChatSplit& chat, const PanelView& view, base::Time now);
std::vector<msg_panel::Key> MessageKeys(bool read, bool acked, bool harness);
std::vector<msg_panel::Key> PaneKeys(int tab, bool focus);
msg_panel::Item MessageItem(msg_panel::Mark mark, bool replied, base::Time now, const protocol::Message& m);
msg_panel::Item DraftItem(base::Time now, const protocol::MessageDraft& d);
msg_panel::Item ChatItem(const protocol::ChatMessage& m);

}  // namespace vantel::app::messages
