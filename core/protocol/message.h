// Messages between endpoints as the daemon records them: the message itself,
// inbox rows, receipts, refusals, history entries and the links between
// endpoints. Pure records and the rules shared by the message verbs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "core/protocol/endpoint_ref.h"
#include "core/protocol/grant.h"
#include "core/protocol/notice.h"

namespace vantel::protocol {

extern const base::Error& kErrInvalidMessage;       // "protocol: invalid message"
extern const base::Error& kErrMessageBodyTooLarge;  // "protocol: invalid message: body over 16384 bytes"

inline constexpr std::size_t kMaxMessageBody = 16384;

inline constexpr std::string_view kMessageKindText = "text";
inline constexpr std::string_view kMessageKindNotify = "notify";

// Message states, in order of progress.
inline constexpr std::string_view kMessageQueued = "queued";
inline constexpr std::string_view kMessageDelivered = "delivered";
inline constexpr std::string_view kMessageRead = "read";
inline constexpr std::string_view kMessageAcked = "acked";

struct Message {
  int v = 0;
  std::string id;  // a notification id (notify::IsValidID); threads name one too
  std::string kind;  // "text" or "notify"
  EndpointRef from;
  std::string from_fp;
  std::string klass;  // sender class, shown before the body
  std::string client;
  std::optional<EndpointRef> confirmed_by;
  std::string grant;
  std::optional<EndpointRef> claimed;
  EndpointRef to;
  std::string ref;
  std::string thread;
  std::string body;
  std::string at;
  int64_t ttl_s = 0;
  std::string sig;
  friend bool operator==(const Message&, const Message&) = default;
};
VANTEL_JSON(Message, (v, "v"), (id, "id"), (kind, "kind"), (from, "from"), (from_fp, "from_fp", base::json::omitempty),
            (klass, "class"), (client, "client", base::json::omitempty),
            (confirmed_by, "confirmed_by", base::json::omitempty), (grant, "grant", base::json::omitempty),
            (claimed, "claimed", base::json::omitempty), (to, "to"), (ref, "ref", base::json::omitempty),
            (thread, "thread", base::json::omitempty), (body, "body"), (at, "at"),
            (ttl_s, "ttl_s", base::json::omitempty), (sig, "sig", base::json::omitempty))

// An inbox row.
struct MessageEntry {
  Message message;
  std::string state;
  std::string state_at;
  friend bool operator==(const MessageEntry&, const MessageEntry&) = default;
};
VANTEL_JSON(MessageEntry, (message, "message"), (state, "state"), (state_at, "state_at", base::json::omitempty))

// A state change of a message.
struct MessageReceipt {
  std::string id;
  std::string state;
  std::string at;
  std::optional<EndpointRef> by;
  std::string reason;
  std::string via;
  friend bool operator==(const MessageReceipt&, const MessageReceipt&) = default;
};
VANTEL_JSON(MessageReceipt, (id, "id"), (state, "state"), (at, "at"), (by, "by", base::json::omitempty),
            (reason, "reason", base::json::omitempty), (via, "via", base::json::omitempty))

// A message the daemon refused.
struct Refusal {
  EndpointRef from;
  std::string to;
  std::string kind;
  std::string reason;
  friend bool operator==(const Refusal&, const Refusal&) = default;
};
VANTEL_JSON(Refusal, (from, "from"), (to, "to"), (kind, "kind"), (reason, "reason"))

// One row of the history; the type says which member is set.
struct HistoryEntry {
  std::string type;
  std::string at;
  std::optional<Message> message;
  std::optional<Notice> notice;
  std::optional<MessageReceipt> receipt;
  std::optional<Grant> grant;
  std::optional<Refusal> refusal;
  friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};
VANTEL_JSON(HistoryEntry, (type, "type"), (at, "at"), (message, "message", base::json::omitempty),
            (notice, "notice", base::json::omitempty), (receipt, "receipt", base::json::omitempty),
            (grant, "grant", base::json::omitempty), (refusal, "refusal", base::json::omitempty))

// Who talks to whom, as the daemon records it.
struct Link {
  std::string kind;
  EndpointRef from;
  EndpointRef to;
  std::string role;
  int64_t count = 0;
  std::string last_kind;
  std::string grant;
  std::string at;
  std::string last_at;
  std::string ended_at;
  friend bool operator==(const Link&, const Link&) = default;
};
VANTEL_JSON(Link, (kind, "kind"), (from, "from"), (to, "to"), (role, "role", base::json::omitempty),
            (count, "count", base::json::omitempty), (last_kind, "last_kind", base::json::omitempty),
            (grant, "grant", base::json::omitempty), (at, "at"), (last_at, "last_at", base::json::omitempty),
            (ended_at, "ended_at", base::json::omitempty))

struct LinkEvent {
  std::string op;
  Link link;
  friend bool operator==(const LinkEvent&, const LinkEvent&) = default;
};
VANTEL_JSON(LinkEvent, (op, "op"), (link, "link"))

// The body rules of a message kind: at most 16384 bytes, then UTF-8, then
// not empty.
base::Error validateMessageBody(std::string_view kind, std::string_view body);

}  // namespace vantel::protocol
