// The permission cards of an ACP harness's live view: one card per request
// id, folded from the transcript's request and answer records and from the
// request messages this attach holds, and the keys that answer a live card.
// The card is data; the model's operations on it are in harness_acp_model.h.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/timefmt.h"
#include "core/protocol/harness_permission.h"
#include "core/protocol/message_verbs.h"

namespace vantel::app::harness_acp {

struct Card {
  std::string id;         // the permission request id
  std::string tool;       // the tool's name
  std::string tool_call;  // the asking tool call (from the transcript only)
  std::string title;      // the id itself until a title is known
  std::vector<protocol::PermissionOption> options;
  base::Time at;           // when the card was made
  base::Time deadline;     // zero: none known
  base::Time answered_at;  // by a recorded answer or this client's reply
  base::Time sent_at;      // when this client sent its reply
  bool live = false;          // a request message for it reached this attach
  bool sent_reply = false;    // this client sent a reply
  bool only_answer = false;   // made by an answer record, no request seen
  bool recorded = false;      // an answer record was read
  bool sent_refused = false;  // this client's reply refused
  std::string sent_option;    // the option this client's reply chose
  std::string outcome;        // "answered", "refused", "expired", "cancelled"; empty while open
  std::string option;         // the answer's option id
  std::string by;             // who answered (answer record)
  std::string reason;         // the answer record's reason

  // "refused" for a card known only by its answer; else the outcome; else
  // empty while no deadline has come (pending), else "expired".
  std::string State(base::Time now) const;
  bool Pending(base::Time now) const { return State(now).empty(); }
};

// What a key on a live card asks to send: the card and the reply.
struct Reply {
  std::string card;
  protocol::PermissionReply reply;
};

// cardKey's answer: the reply, whether it is to be sent, and whether the key
// was the card's (a key not handled may be the view's own).
struct KeyResult {
  Reply reply;
  bool send = false;
  bool handled = false;
};

// The message that carries a reply to the harness <ref>: to h:<ref>, the
// checked reply body, the request id as its thread.
base::Result<protocol::MessageSendRequest> ReplyMessage(std::string_view harness_ref, const Reply& reply);

}  // namespace vantel::app::harness_acp
