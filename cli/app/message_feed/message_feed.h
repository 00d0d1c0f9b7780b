// The attach's message feed and what it does to the desk: the
// "message.watch" reader of the session's messages and the "message.drafts"
// poll, both running for the attach's whole life; the announcements of a
// desk change (the arrival glow); the inbox history fold; the composer's
// /message. The feed's threads announce themselves: they post nothing to
// the key loop. No lock of the desk is held across a daemon call, a paint,
// a glow or a status text.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "cli/internal/messages/message_client/client.h"
#include "core/protocol/message.h"
#include "core/protocol/message_draft.h"

namespace vantel::app::attach {
struct AttachSession;
}

namespace vantel::app::message_feed {

using attach::AttachSession;

// The replaceable steps of the feed.
struct FeedSteps {
  // The pause between a watch's end and its next opening, and between polls.
  base::Duration interval = std::chrono::seconds(3);
  // The arrival glow raised for a message, a draft or a chat line; by
  // default the attach's bar (glow_area::GlowArrived).
  std::function<void(AttachSession& s, std::string_view kind, std::string_view from, std::string_view hint)>
      glow_arrived;
};
FeedSteps& ActiveFeedSteps();
class ScopedFeedSteps {
 public:
  explicit ScopedFeedSteps(FeedSteps steps);
  ~ScopedFeedSteps();
  ScopedFeedSteps(const ScopedFeedSteps&) = delete;
  ScopedFeedSteps& operator=(const ScopedFeedSteps&) = delete;

 private:
  FeedSteps saved_;
};

// The desk's message client: each call a fresh control connection to the
// attach's gateway over its relay socket, with the current credentials.
std::unique_ptr<message_client::Client> DeskClient(AttachSession& s);

// Starts the feed's two threads (counted with the room watch's).
void StartMessageFeed(const std::shared_ptr<AttachSession>& s);

// One event of the stream, one message, one receipt, one poll answer.
void MessageEvent(AttachSession& s, const protocol::MessageWatchEvent& ev);
void MessageArrived(AttachSession& s, const protocol::Message& m);
bool AddToDesk(AttachSession& s, const protocol::Message& m);
void MessageReceipt(AttachSession& s, const protocol::MessageReceipt& r);
void SyncDrafts(AttachSession& s, const std::vector<protocol::MessageDraft>& list);
// Folds the session's message history into the desk.
void LoadInboxHistory(AttachSession& s);

// Confirms a draft as "human" or "agent" (a body replaces the draft's);
// the card's status line or the settled text.
void SendDraftAs(AttachSession& s, const std::string& id, const std::string& as, const std::string* body);
// A draft settled from this screen: no gone line for it, the text shown.
void SettleDraft(AttachSession& s, const std::string& id, const std::string& text);
// A desk change: the side panel repainted when it is up.
void CardChanged(AttachSession& s);
void CardArrived(AttachSession& s, std::string_view kind, std::string_view from);

// Drafts plus unread messages; the chat's counts published with it.
int DeskCount(AttachSession& s);
void PublishCounts(AttachSession& s);

}  // namespace vantel::app::message_feed
