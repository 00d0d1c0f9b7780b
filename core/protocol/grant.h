// Grants (rights an agent endpoint holds on a target until some end) and
// policy checks (may this endpoint do this to that?), with the rules a
// request passes before it is sent. Pure records and functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "core/protocol/endpoint_ref.h"

namespace vantel::protocol {

extern const base::Error& kErrInvalidGrant;  // "protocol: invalid grant"

inline constexpr std::size_t kMaxGrantWhy = 512;

inline constexpr std::string_view kVerbGrantNew = "grant.new";
inline constexpr std::string_view kVerbGrantList = "grant.list";  // request: empty object
inline constexpr std::string_view kVerbGrantRevoke = "grant.revoke";  // reply: acknowledgement
inline constexpr std::string_view kVerbPolicyCheck = "policy.check";

struct Grant {
  std::string id;
  std::optional<EndpointRef> issuer;
  bool standing = false;
  std::string file_hash;
  std::string agent;
  std::string target;              // an endpoint address or "project:<id>"
  std::vector<std::string> kinds;  // "text", "read", "start", "end"
  std::string until;               // "project-end", a duration or a UTC stamp
  std::string why;
  std::string at;
  std::string used_at;
  std::string revoked_at;
  friend bool operator==(const Grant&, const Grant&) = default;
};
VANTEL_JSON(Grant, (id, "id"), (issuer, "issuer", base::json::omitempty),
            (standing, "standing", base::json::omitempty), (file_hash, "file_hash", base::json::omitempty),
            (agent, "agent"), (target, "target"), (kinds, "kinds"), (until, "until"),
            (why, "why", base::json::omitempty), (at, "at"), (used_at, "used_at", base::json::omitempty),
            (revoked_at, "revoked_at", base::json::omitempty))

struct GrantNewRequest {
  std::string agent;
  std::string target;
  std::vector<std::string> kinds;
  std::string until;
  std::string why;
  base::Error Validate() const;
};
VANTEL_JSON(GrantNewRequest, (agent, "agent"), (target, "target"), (kinds, "kinds", base::json::omitempty),
            (until, "until", base::json::omitempty), (why, "why", base::json::omitempty))

struct GrantNewResponse {
  Grant grant;
};
VANTEL_JSON(GrantNewResponse, (grant, "grant"))

struct GrantListResponse {
  std::vector<Grant> grants;
};
VANTEL_JSON(GrantListResponse, (grants, "grants"))

struct GrantRevokeRequest {
  std::string id;
};
VANTEL_JSON(GrantRevokeRequest, (id, "id"))

struct PolicyCheckRequest {
  std::string from;
  std::string to;
  std::string kind;  // a grant right, "see" or "publish"
  base::Error Validate() const;
};
VANTEL_JSON(PolicyCheckRequest, (from, "from"), (to, "to"), (kind, "kind"))

struct PolicyCheckResponse {
  bool allowed = false;
  std::string rule;
  std::string grant;
  std::string reason;
};
VANTEL_JSON(PolicyCheckResponse, (allowed, "allowed"), (rule, "rule"), (grant, "grant", base::json::omitempty),
            (reason, "reason", base::json::omitempty))

// Any endpoint address but a quota or a device, or h:<project>/* for every
// harness of a project.
base::Error ValidateGrantAgent(std::string_view agent);
// "project:" and a project id, or any endpoint address.
base::Error ValidateGrantTarget(std::string_view target);
// Empty, "project-end", a UTC stamp or a positive duration.
base::Error ValidateGrantUntil(std::string_view until);

}  // namespace vantel::protocol
