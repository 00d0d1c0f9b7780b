// Permission bodies: an ACP harness asks a person to allow a tool call with a
// permission request carried as the body of an ordinary message, and the
// answer goes back as a permission reply. Both are JSON texts within the
// message body limit. Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/result.h"

namespace vantel::protocol {

// "protocol: invalid permission body"
extern const base::Error& kErrInvalidPermissionBody;

inline constexpr std::string_view kPermissionRequestType = "permission_request";
inline constexpr std::string_view kPermissionReplyType = "permission_reply";
inline constexpr std::size_t kMaxPermissionTitle = 512;
inline constexpr std::size_t kMaxPermissionBody = 16384;  // the message body limit

struct PermissionOption {
  std::string id;
  std::string name;
  std::string kind;
};
VANTEL_JSON(PermissionOption, (id, "id"), (name, "name"), (kind, "kind"))

struct PermissionRequest {
  std::string type;     // kPermissionRequestType
  std::string id;       // a notify id
  std::string harness;  // <project>/<name>
  std::string turn;     // id of the message that started the turn
  std::string tool;
  std::string title;
  std::vector<PermissionOption> options;
  std::string deadline_at;  // UTC stamp
};
VANTEL_JSON(PermissionRequest, (type, "type"), (id, "id"), (harness, "harness"), (turn, "turn"),
            (tool, "tool", base::json::omitempty), (title, "title"), (options, "options"),
            (deadline_at, "deadline_at"))

struct PermissionReply {
  std::string type;    // kPermissionReplyType
  std::string id;      // the request answered
  std::string option;  // the chosen option's id
  bool refused = false;
};
VANTEL_JSON(PermissionReply, (type, "type"), (id, "id"), (option, "option", base::json::omitempty),
            (refused, "refused", base::json::omitempty))

// Checks the request, then encodes it as a message body.
base::Result<std::string> Body(const PermissionRequest& req);
// Checks the reply (exactly one of option and refused), then encodes it.
base::Result<std::string> Body(const PermissionReply& reply);

// Reads one message body: exactly one JSON value (white space around it
// allowed), then every rule of Body, the size limit included.
base::Result<PermissionRequest> ParsePermissionRequest(std::string_view text);

}  // namespace vantel::protocol
