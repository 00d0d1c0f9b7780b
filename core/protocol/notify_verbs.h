// Records of the notify.* control verbs, which carry notifications between the
// client and the daemon. Records only; a notification's own rules live in
// core/notify.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace vantel::protocol {

inline constexpr std::string_view kVerbNotifyEnqueue = "notify.enqueue";      // NotifyEnqueueResponse
inline constexpr std::string_view kVerbNotifyPost = "notify.post";            // NotifyPostResponse
inline constexpr std::string_view kVerbNotifyProcessed = "notify.processed";  // an ack
inline constexpr std::string_view kVerbNotifyList = "notify.list";            // NotifyListResponse

// A notification as the daemon pushes it to a session.
struct NotifyPush {
  std::string id;
  std::string code;
  std::string from;
  std::string ref;
  std::string at;
  int64_t v = 0;  // line version
  friend bool operator==(const NotifyPush&, const NotifyPush&) = default;
};
VANTEL_JSON(NotifyPush, (id, "id"), (code, "code"), (from, "from"), (ref, "ref", base::json::omitempty),
            (at, "at"), (v, "v", base::json::omitempty))

struct NotifyEnqueueRequest {
  std::string origin_sid;
  NotifyPush notification;
};
VANTEL_JSON(NotifyEnqueueRequest, (origin_sid, "origin_sid"), (notification, "notification"))

struct NotifyEnqueueResponse {
  bool ok = false;
  bool duplicate = false;
};
VANTEL_JSON(NotifyEnqueueResponse, (ok, "ok"), (duplicate, "duplicate", base::json::omitempty))

struct NotifyPostRequest {
  std::string target_sid;
  std::string code;
  std::string ref;
};
VANTEL_JSON(NotifyPostRequest, (target_sid, "target_sid"), (code, "code"), (ref, "ref"))

struct NotifyPostResponse {
  bool ok = false;
  std::string id;
  bool coalesced = false;
};
VANTEL_JSON(NotifyPostResponse, (ok, "ok"), (id, "id"), (coalesced, "coalesced", base::json::omitempty))

struct NotifyProcessedRequest {
  std::string sid;
  std::string id;
  std::string via;
};
VANTEL_JSON(NotifyProcessedRequest, (sid, "sid", base::json::omitempty), (id, "id"), (via, "via"))

inline constexpr std::string_view kNotifyLogSent = "sent";
inline constexpr std::string_view kNotifyLogReceived = "received";

struct NotifyListRequest {
  std::string sid;
  std::string log;  // kNotifyLogSent or kNotifyLogReceived
  int64_t limit = 0;
};
VANTEL_JSON(NotifyListRequest, (sid, "sid"), (log, "log"), (limit, "limit", base::json::omitempty))

struct NotifyRecipient {
  std::string origin;
  std::string route;
  std::string delivered_at;
};
VANTEL_JSON(NotifyRecipient, (origin, "origin", base::json::omitempty), (route, "route", base::json::omitempty),
            (delivered_at, "delivered_at", base::json::omitempty))

struct NotifySentEntry {
  std::string id;
  std::string code;
  std::string ref;
  std::string at;
  std::string source;
  std::string dropped;
  std::string raw_code;
  std::string raw_ref;
  // Always written: null when the daemon gave no list, [] for an empty one.
  std::optional<std::vector<NotifyRecipient>> recipients;
};
VANTEL_JSON(NotifySentEntry, (id, "id", base::json::omitempty), (code, "code", base::json::omitempty),
            (ref, "ref", base::json::omitempty), (at, "at"), (source, "source"),
            (dropped, "dropped", base::json::omitempty), (raw_code, "raw_code", base::json::omitempty),
            (raw_ref, "raw_ref", base::json::omitempty), (recipients, "recipients"))

struct NotifyReceivedEntry {
  std::string id;
  std::string code;
  std::string from;
  std::string ref;
  std::string at;
  std::string enqueued_at;
  std::string state;
  std::string processed_at;
  std::string typed_at;
  std::string via;
  std::string last_error;
};
VANTEL_JSON(NotifyReceivedEntry, (id, "id"), (code, "code"), (from, "from"), (ref, "ref", base::json::omitempty),
            (at, "at"), (enqueued_at, "enqueued_at"), (state, "state"),
            (processed_at, "processed_at", base::json::omitempty), (typed_at, "typed_at", base::json::omitempty),
            (via, "via", base::json::omitempty), (last_error, "last_error", base::json::omitempty))

struct NotifyListResponse {
  std::vector<NotifySentEntry> sent;
  std::vector<NotifyReceivedEntry> received;
};
VANTEL_JSON(NotifyListResponse, (sent, "sent", base::json::omitempty),
            (received, "received", base::json::omitempty))

}  // namespace vantel::protocol
