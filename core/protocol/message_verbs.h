// The message and link verbs of the control stream and their request and
// response records; requests with rules are checked before they are sent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "core/protocol/message.h"

namespace vantel::protocol {

inline constexpr std::string_view kVerbMessageSend = "message.send";
inline constexpr std::string_view kVerbMessageInbox = "message.inbox";
inline constexpr std::string_view kVerbMessageStatus = "message.status";  // MessageRefRequest
inline constexpr std::string_view kVerbMessageWait = "message.wait";
inline constexpr std::string_view kVerbMessageHistory = "message.history";
inline constexpr std::string_view kVerbMessageClaim = "message.claim";  // reply: acknowledgement
inline constexpr std::string_view kVerbMessageAck = "message.ack";      // MessageRefRequest; acknowledgement
// Acknowledged, then events of verb "message" (a message) or
// "message.state" (a receipt), each a MessageWatchEvent.
inline constexpr std::string_view kVerbMessageWatch = "message.watch";
inline constexpr std::string_view kVerbMessageEvent = "message";
inline constexpr std::string_view kVerbMessageStateEvent = "message.state";
inline constexpr std::string_view kVerbLinkList = "link.list";
// Acknowledged, then LinkEvent frames of this same verb and id 0.
inline constexpr std::string_view kVerbLinkWatch = "link.watch";

struct MessageSendRequest {
  std::string to;
  std::string body;
  std::string ref;
  std::string thread;
  int64_t ttl_s = 0;
  std::string kind;  // empty: "text"
  base::Error Validate() const;
};
VANTEL_JSON(MessageSendRequest, (to, "to"), (body, "body"), (ref, "ref", base::json::omitempty),
            (thread, "thread", base::json::omitempty), (ttl_s, "ttl_s", base::json::omitempty),
            (kind, "kind", base::json::omitempty))

struct MessageSendResponse {
  std::string id;
  std::string state;
};
VANTEL_JSON(MessageSendResponse, (id, "id"), (state, "state", base::json::omitempty))

struct MessageInboxRequest {
  bool pending = false;
  int limit = 0;
};
VANTEL_JSON(MessageInboxRequest, (pending, "pending", base::json::omitempty), (limit, "limit", base::json::omitempty))

struct MessageInboxResponse {
  std::vector<MessageEntry> messages;
};
VANTEL_JSON(MessageInboxResponse, (messages, "messages"))

struct MessageRefRequest {
  std::string id;
};
VANTEL_JSON(MessageRefRequest, (id, "id"))

struct MessageStatusResponse {
  std::string id;
  std::string state;
  std::vector<MessageReceipt> receipts;
};
VANTEL_JSON(MessageStatusResponse, (id, "id"), (state, "state"), (receipts, "receipts", base::json::omitempty))

struct MessageWaitRequest {
  std::string id;
  std::string until;  // "delivered", "read" or "acked"
  int64_t timeout_ms = 0;
  base::Error Validate() const;
};
VANTEL_JSON(MessageWaitRequest, (id, "id"), (until, "until"), (timeout_ms, "timeout_ms", base::json::omitempty))

struct MessageHistoryRequest {
  std::string endpoint;
  std::string project;
  std::string since;
  int limit = 0;
};
VANTEL_JSON(MessageHistoryRequest, (endpoint, "endpoint", base::json::omitempty),
            (project, "project", base::json::omitempty), (since, "since", base::json::omitempty),
            (limit, "limit", base::json::omitempty))

struct MessageHistoryResponse {
  std::vector<HistoryEntry> entries;
};
VANTEL_JSON(MessageHistoryResponse, (entries, "entries"))

struct MessageClaimRequest {
  std::string loop;  // an l: address
  base::Error Validate() const;
};
VANTEL_JSON(MessageClaimRequest, (loop, "loop"))

struct MessageWatchRequest {
  std::string endpoint;
};
VANTEL_JSON(MessageWatchRequest, (endpoint, "endpoint", base::json::omitempty))

struct MessageWatchEvent {
  std::string kind;
  std::optional<Message> message;
  std::optional<MessageReceipt> receipt;
};
VANTEL_JSON(MessageWatchEvent, (kind, "kind"), (message, "message", base::json::omitempty),
            (receipt, "receipt", base::json::omitempty))

struct LinkListRequest {
  std::string endpoint;
  std::string since;
};
VANTEL_JSON(LinkListRequest, (endpoint, "endpoint", base::json::omitempty), (since, "since", base::json::omitempty))

struct LinkListResponse {
  std::vector<Link> links;
};
VANTEL_JSON(LinkListResponse, (links, "links"))

struct LinkWatchRequest {
  std::string endpoint;
};
VANTEL_JSON(LinkWatchRequest, (endpoint, "endpoint", base::json::omitempty))

// Whether a daemon's error text refuses this message kind (a daemon older
// than a kind names it, quoted, after "protocol: invalid message: kind ").
bool MessageKindRefused(std::string_view error_text, std::string_view kind);

}  // namespace vantel::protocol
