// What a box offers for hosting harnesses: the ACP agents its daemon found,
// the canonical agent name and the transport/agent rule every harness request
// obeys. Pure records and functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace vantel::protocol {

inline constexpr std::string_view kVerbHarnessAgents = "harness.agents";  // HarnessAgentsResponse

inline constexpr std::string_view kTransportPTY = "pty";
inline constexpr std::string_view kTransportACP = "acp";
inline constexpr std::string_view kAgentNamePattern = "^[a-z0-9][a-z0-9._-]{0,31}$";

struct ACPAgent {
  std::string name;
  std::string kind;
  std::string path;
  std::vector<std::string> argv;
  std::string version;
  int64_t protocol_version = 0;
  std::string source;
  std::string session;
  bool supports_mcp_servers = false;
  bool supports_load_session = false;
  bool usable = false;
  std::string reason;  // why it is not usable
  std::string seen_at;
  bool quota = false;
};
VANTEL_JSON(ACPAgent, (name, "name"), (kind, "kind"), (path, "path"), (argv, "argv"),
            (version, "version", base::json::omitempty),
            (protocol_version, "protocol_version", base::json::omitempty), (source, "source"),
            (session, "session", base::json::omitempty), (supports_mcp_servers, "supports_mcp_servers"),
            (supports_load_session, "supports_load_session"), (usable, "usable"),
            (reason, "reason", base::json::omitempty), (seen_at, "seen_at"),
            (quota, "quota", base::json::omitempty))

struct HarnessAgentsRequest {
  bool refresh = false;
};
VANTEL_JSON(HarnessAgentsRequest, (refresh, "refresh", base::json::omitempty))

struct HarnessAgentsResponse {
  std::vector<ACPAgent> agents;
  std::string scanned_at;
  std::string pick;  // the agent a start that names none gets
};
VANTEL_JSON(HarnessAgentsResponse, (agents, "agents"), (scanned_at, "scanned_at"),
            (pick, "pick", base::json::omitempty))

// The lower-cased name when it is a valid agent name after lower-casing ASCII
// capitals; nullopt otherwise.
std::optional<std::string> HarnessName(std::string_view text);

// Transport empty, "pty" or "acp"; an acp agent, when given, already
// canonical; no agent on a pty harness. Plain errors.
base::Error validateHarnessAgent(std::string_view transport, std::string_view agent);

}  // namespace vantel::protocol
