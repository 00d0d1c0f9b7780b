// An attach's message desk: the unread messages addressed to the attached
// session, the drafts its harness wants to send, the messages read on this
// screen, and the cards' bookkeeping (status lines, the card input line, the
// pending hand-over). The desk is memory only and lives with the attach.
//
// Every member but `harness` is guarded by `mu`; the operations whose names
// end in Locked expect it held. The lock is held for bookkeeping only: never
// across a daemon call, a paint or a status text.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/app/messages/message_locks.h"
#include "core/protocol/message.h"
#include "core/protocol/message_draft.h"
#include "core/protocol/message_verbs.h"

namespace vantel::app::messages {

struct ReadMessage {
  protocol::Message msg;
  bool acked = false;  // acknowledged, here or by a receipt
};

// One entry of the item list: every draft, then every unread message, then
// every read one.
struct DeskItem {
  const protocol::Message* msg = nullptr;       // none for a draft
  const protocol::MessageDraft* draft = nullptr;  // none for a message
  bool read = false;
  bool acked = false;
  const std::string& ID() const { return draft != nullptr ? draft->id : msg->id; }
};

struct Current {
  DeskItem item;
  int index = 0;
  int count = 0;
};

// A message of the history with the state its receipts left it in.
struct HistoryItem {
  protocol::Message msg;
  std::string state;
};

// What a draft poll changed: announced after the lock is released.
struct DraftSync {
  std::vector<protocol::MessageDraft> fresh;
  std::vector<std::string> gone;
  bool changed = false;
  bool auto_agent = false;
};

// Whether an address names the session sid: tag s and the same name.
bool IsThisSession(std::string_view sid, std::string_view address);
// The history entries of a session as fold steps, in order.
std::vector<HistoryItem> FoldHistory(std::string_view sid, const std::vector<protocol::HistoryEntry>& entries);

class Desk {
 public:
  MessageMutex mu{MessageLock::kDesk};
  std::vector<protocol::Message> msgs;
  std::vector<protocol::MessageDraft> drafts;
  std::vector<ReadMessage> read;
  std::set<std::string> marked;
  std::set<std::string> hidden;
  bool note_once = false;
  int sel = 0;
  bool editing = false;
  std::string edit_id;
  std::u32string input;
  int cur = 0;
  std::map<std::string, std::string> status;  // "" is the inbox status line
  std::set<std::string> replied;
  std::set<std::string> acted;
  bool auto_agent = false;
  std::string handover;
  std::atomic<bool> harness{false};  // the session hosts a live harness agent

  std::vector<DeskItem> ItemsLocked() const;
  std::optional<Current> CurrentLocked();
  std::optional<DeskItem> ItemLocked(std::string_view id) const;
  bool HoldsLocked(std::string_view id) const;
  void RetireLocked(std::string_view id, bool acked);
  void ForgetLocked(std::string_view id);
  void HideLocked(std::string_view id);
  void FoldLocked(const HistoryItem& item);
  void CloseInputLocked();
  std::string StatusLocked(std::string_view id) const;

  // Takes a message in unless the desk holds its id; true when taken.
  bool AddLocked(const protocol::Message& m);
  // An acked, expired or refused receipt of an unread message; true when it
  // changed the desk.
  bool ReceiptLocked(const protocol::MessageReceipt& r);
  // The drafts of the poll whose sender is this session replace the desk's.
  DraftSync SyncDraftsLocked(std::string_view sid, const std::vector<protocol::MessageDraft>& list);
  // Drafts plus unread messages.
  int CountLocked() const { return static_cast<int>(drafts.size() + msgs.size()); }
};

// The line shown when a draft left the poll answer without this screen
// settling it, from what "message.status" answered: empty when none.
std::string DraftGoneLine(std::string_view id, const std::string& state, const std::string& error);
// "✗ <operation>: <cleaned error>".
std::string CardError(std::string_view operation, std::string_view error);
// " 14:05" in the local zone, empty when `at` does not parse.
std::string MessageClock(std::string_view at);
// The note left when a card is hidden.
std::string HiddenNote(const protocol::Message& m, bool unread);
// The line handed to the harness for a message.
std::string HandoverLine(const protocol::Message& m);
// The reply to a message.
protocol::MessageSendRequest ReplyRequest(const protocol::Message& m, std::string body);
// `/message` arguments: sets auto_agent on the desk (under its lock) and
// gives the feedback.
std::string ComposedMessage(Desk& desk, std::string_view args);

}  // namespace vantel::app::messages
