// The notify verbs: publish a notice, read the latest ones, list the topic
// schemas and follow a stream of notices.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "core/protocol/notice.h"
#include "core/protocol/notice_schema.h"

namespace vantel::protocol {

inline constexpr std::string_view kVerbNotifyPublish = "notify.publish";
inline constexpr std::string_view kVerbNotifyLatest = "notify.latest";
inline constexpr std::string_view kVerbNotifyTopics = "notify.topics";    // request: empty object
inline constexpr std::string_view kVerbNotifySubscribe = "notify.subscribe";  // ack, then NoticeFrame events
inline constexpr std::string_view kVerbNotice = "notice";                // the event verb of a subscription

struct NotifyPublishRequest {
  std::string topic;
  std::string subject;
  NoticeFields fields;
  int64_t ttl_s = 0;
  // The publish rule; nothing is sent when it fails.
  base::Error Validate() const { return validateNoticeBody(topic, subject, fields, ttl_s); }
};
VANTEL_JSON(NotifyPublishRequest, (topic, "topic"), (subject, "subject"), (fields, "fields", base::json::omitempty),
            (ttl_s, "ttl_s", base::json::omitempty))

struct NotifyPublishResponse {
  std::string id;
  bool coalesced = false;
};
VANTEL_JSON(NotifyPublishResponse, (id, "id"), (coalesced, "coalesced", base::json::omitempty))

struct NotifyLatestRequest {
  std::vector<std::string> topics;
  std::vector<std::string> subjects;
  base::Error Validate() const { return validateNoticeSelection(topics, subjects); }
};
VANTEL_JSON(NotifyLatestRequest, (topics, "topics"), (subjects, "subjects", base::json::omitempty))

struct NotifyLatestResponse {
  std::vector<Notice> notices;
};
VANTEL_JSON(NotifyLatestResponse, (notices, "notices"))

struct NotifySubscribeRequest {
  std::vector<std::string> topics;
  std::vector<std::string> subjects;
  bool keep = false;
  base::Error Validate() const { return validateNoticeSelection(topics, subjects); }
};
VANTEL_JSON(NotifySubscribeRequest, (topics, "topics"), (subjects, "subjects", base::json::omitempty),
            (keep, "keep", base::json::omitempty))

struct NotifyTopicsResponse {
  std::vector<NoticeSchema> topics;
};
VANTEL_JSON(NotifyTopicsResponse, (topics, "topics"))

}  // namespace vantel::protocol
