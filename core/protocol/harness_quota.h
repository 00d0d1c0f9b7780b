// Usage limits of the harness kinds a box hosts (harness.quota). Records and
// the request's one rule; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace vantel::protocol {

inline constexpr std::string_view kVerbHarnessQuota = "harness.quota";  // HarnessQuotaResponse

// "protocol: invalid harness quota"
extern const base::Error& kErrInvalidHarnessQuota;

struct QuotaWindow {
  std::string kind;
  std::string name;
  double percent = 0;  // used percent
  std::string resets_at;
  std::string severity;
  std::optional<bool> active;
  std::string locked_reason;
};
VANTEL_JSON(QuotaWindow, (kind, "kind"), (name, "name"), (percent, "percent"),
            (resets_at, "resets_at", base::json::omitempty), (severity, "severity", base::json::omitempty),
            (active, "active", base::json::omitempty), (locked_reason, "locked_reason", base::json::omitempty))

struct HarnessQuota {
  std::string kind;
  std::string transport;  // "pty" or "acp"
  std::string agent;
  std::string program;
  std::string version;
  std::string auth;  // signed_in, auth_required, not_installed or unknown
  std::string plan;
  std::string state;  // ok, not_logged_in, old_harness, timeout, failed or no_reader
  std::string reason;
  std::string source;
  std::string measured_at;
  std::vector<QuotaWindow> windows;
};
VANTEL_JSON(HarnessQuota, (kind, "kind"), (transport, "transport", base::json::omitempty),
            (agent, "agent", base::json::omitempty), (program, "program", base::json::omitempty),
            (version, "version", base::json::omitempty), (auth, "auth"), (plan, "plan", base::json::omitempty),
            (state, "state"), (reason, "reason", base::json::omitempty), (source, "source", base::json::omitempty),
            (measured_at, "measured_at", base::json::omitempty), (windows, "windows", base::json::omitempty))

struct HarnessQuotaRequest {
  bool refresh = false;
  std::string kind;
};
VANTEL_JSON(HarnessQuotaRequest, (refresh, "refresh", base::json::omitempty), (kind, "kind", base::json::omitempty))

struct HarnessQuotaResponse {
  std::string box;
  std::string user;
  std::string updated_at;
  std::string next_at;
  bool can_refresh = false;
  std::vector<HarnessQuota> harnesses;
};
VANTEL_JSON(HarnessQuotaResponse, (box, "box"), (user, "user"), (updated_at, "updated_at", base::json::omitempty),
            (next_at, "next_at", base::json::omitempty), (can_refresh, "can_refresh", base::json::omitempty),
            (harnesses, "harnesses"))

// Kind empty or 1 to 32 bytes of a-z 0-9 -.
base::Error Validate(const HarnessQuotaRequest& req);

}  // namespace vantel::protocol
