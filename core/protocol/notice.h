// Notices: small typed facts an endpoint publishes about a subject under a
// topic, and the rules a publish or a selection must pass before it is sent.
// Pure records and functions; safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "core/protocol/endpoint_ref.h"

namespace vantel::protocol {

extern const base::Error& kErrInvalidNotice;           // "protocol: invalid notice"
extern const base::Error& kErrNoticeFieldsTooLarge;    // "protocol: invalid notice: fields over 2048 bytes"

// The longest JSON encoding of a notice's fields, in bytes.
inline constexpr std::size_t kMaxNoticeFields = 2048;

// Field values are scalars; a number keeps its JSON text.
using NoticeFields = std::map<std::string, base::json::Value>;

struct Notice {
  int v = 0;
  std::string id;
  EndpointRef from;
  std::string from_fp;
  std::string klass;
  std::string topic;
  std::string subject;  // an endpoint address or a message reference
  NoticeFields fields;
  std::string at;
  int64_t ttl_s = 0;
  friend bool operator==(const Notice&, const Notice&) = default;
};
VANTEL_JSON(Notice, (v, "v"), (id, "id"), (from, "from"), (from_fp, "from_fp", base::json::omitempty),
            (klass, "class"), (topic, "topic"), (subject, "subject"), (fields, "fields", base::json::omitempty),
            (at, "at"), (ttl_s, "ttl_s", base::json::omitempty))

// One frame of a notice stream: kind "notice", "error" or "end".
struct NoticeFrame {
  std::string kind;
  std::optional<Notice> notice;
  std::string error;
  friend bool operator==(const NoticeFrame&, const NoticeFrame&) = default;
};
VANTEL_JSON(NoticeFrame, (kind, "kind"), (notice, "notice", base::json::omitempty),
            (error, "error", base::json::omitempty))

// The kind of a field value: "bool", "int", "number" or "string"; "" when
// the value is not a scalar.
std::string_view NoticeScalarKind(const base::json::Value& v);

// A fixed topic name, or "site."/"x." and a lower-case suffix; wildcards fail.
base::Error ValidateNoticeTopic(std::string_view topic);
// An endpoint address or a message reference.
base::Error ValidateNoticeSubject(std::string_view subject);
// Size, keys, scalar values and the topic's schema.
base::Error ValidateNoticeFields(std::string_view topic, const NoticeFields& fields);
// Everything a publish must pass, first failure first.
base::Error validateNoticeBody(std::string_view topic, std::string_view subject, const NoticeFields& fields,
                               int64_t ttl_s);
// At least one topic (the family wildcards allowed), and valid subjects.
base::Error validateNoticeSelection(const std::vector<std::string>& topics, const std::vector<std::string>& subjects);

}  // namespace vantel::protocol
