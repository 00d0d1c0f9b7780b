// Activity records: the latest status of each program in a tree of sessions,
// with the session it runs in. Sent by the daemon in the session list and
// event stream, and by the client with "activity.report" for a child session
// it follows. Records only; their texts are cleaned before they are drawn.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace vantel::protocol {

inline constexpr std::string_view kVerbActivityReport = "activity.report";  // answered with an ack

struct ActivitySession {
  std::string gateway;     // route key of the gateway
  std::string gateway_fp;  // the gateway's fingerprint
  std::string box;
  std::string user;
  std::string sid;
  std::string name;  // session name
  friend bool operator==(const ActivitySession&, const ActivitySession&) = default;
};
VANTEL_JSON(ActivitySession, (gateway, "gateway", base::json::omitempty),
            (gateway_fp, "gateway_fp", base::json::omitempty), (box, "box", base::json::omitempty),
            (user, "user", base::json::omitempty), (sid, "sid", base::json::omitempty),
            (name, "name", base::json::omitempty))

struct ActivityRecord {
  std::string path;   // program path, in the program-status id form
  std::string state;  // program state
  std::string kind;   // blocked kind
  std::string app;    // program name
  std::string title;  // plain text
  std::string msg;    // plain text
  std::optional<int64_t> progress;  // percent
  int64_t since = 0;                // Unix seconds of the state
  ActivitySession session;          // where the program runs
  friend bool operator==(const ActivityRecord&, const ActivityRecord&) = default;
};
VANTEL_JSON(ActivityRecord, (path, "path", base::json::omitempty), (state, "state"),
            (kind, "kind", base::json::omitempty), (app, "app", base::json::omitempty),
            (title, "title", base::json::omitempty), (msg, "msg", base::json::omitempty),
            (progress, "progress", base::json::omitempty), (since, "since"), (session, "session"))

struct ActivityReportRequest {
  std::string origin_sid;  // the session that follows the child
  ActivitySession child;
  std::string child_created_by;  // who created the child
  std::vector<ActivityRecord> records;
};
VANTEL_JSON(ActivityReportRequest, (origin_sid, "origin_sid"), (child, "child"),
            (child_created_by, "child_created_by", base::json::omitempty),
            (records, "records", base::json::omitempty))

}  // namespace vantel::protocol
