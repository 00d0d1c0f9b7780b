// Drafts: messages held until a human or an agent confirms them, and the
// requests that confirm, hand over or discard one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "core/protocol/endpoint_ref.h"

namespace vantel::protocol {

// "protocol: message.confirm: as must be human or agent"
extern const base::Error& kErrConfirmAs;

inline constexpr std::string_view kVerbMessageDrafts = "message.drafts";  // request: empty object
inline constexpr std::string_view kVerbMessageConfirm = "message.confirm";  // reply: MessageSendResponse
inline constexpr std::string_view kVerbMessageHandover = "message.handover";  // reply: acknowledgement
inline constexpr std::string_view kVerbMessageDiscard = "message.discard";  // reply: acknowledgement

struct MessageDraft {
  std::string id;
  EndpointRef from;
  EndpointRef to;
  std::string body;
  std::string thread;
  std::string ref;
  std::string created_at;
  std::string expires_at;
  friend bool operator==(const MessageDraft&, const MessageDraft&) = default;
};
VANTEL_JSON(MessageDraft, (id, "id"), (from, "from"), (to, "to"), (body, "body"),
            (thread, "thread", base::json::omitempty), (ref, "ref", base::json::omitempty),
            (created_at, "created_at"), (expires_at, "expires_at"))

struct MessageDraftsResponse {
  std::vector<MessageDraft> drafts;
};
VANTEL_JSON(MessageDraftsResponse, (drafts, "drafts"))

struct MessageDraftRef {
  std::string id;
};
VANTEL_JSON(MessageDraftRef, (id, "id"))

struct MessageConfirmRequest {
  std::string id;
  std::string as;                   // "human" or "agent"
  std::optional<std::string> body;  // a replacement body, when present
  base::Error Validate() const;
};
VANTEL_JSON(MessageConfirmRequest, (id, "id"), (as, "as"), (body, "body", base::json::omitempty))

struct MessageHandoverRequest {
  std::string id;
  base::Error Validate() const;
};
VANTEL_JSON(MessageHandoverRequest, (id, "id"))

}  // namespace vantel::protocol
