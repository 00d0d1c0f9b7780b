// A small, general MCP server over one pair of byte streams. It answers
// initialize, ping, tools/list and tools/call; runs each tool call as a task
// of its own, so a slow tool never holds up the reading; honours
// notifications/cancelled; offers and starts a server-initiated push through
// a Pusher; and at the end of the input gives the calls still running a
// short grace before cancelling them. It knows nothing of messages.
//
// Ids are keyed by their raw JSON text: a cancellation of "7" does not reach
// the call whose id is 7. A cancelled call gets no answer at all. A call
// that arrives after the caller's context ended (a signal) is answered at
// once with the error result "cancelled".
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/io.h"
#include "base/json.h"
#include "cli/internal/messages/mcp_server/wire.h"

namespace vantel::mcp_server {

// What a tool answers: a failing tool is a result with is_error set, never a
// JSON-RPC error.
struct ToolResult {
  std::string text;
  bool is_error = false;
};

struct Tool {
  std::string name;
  std::string description;
  std::string schema;  // the input schema, JSON text sent as it is
  // The call's context ends when the call is cancelled or the session ends;
  // args is the raw arguments (empty when absent).
  std::function<ToolResult(const base::Context& ctx, const base::json::Raw& args)> call;
};

// The client as initialize named it.
struct ClientInfo {
  std::string name;
  std::string version;
  base::json::Raw capabilities;  // as sent
};

// What a pusher adds to the answer to initialize.
struct Offer {
  std::map<std::string, base::json::Raw> experimental;  // under capabilities.experimental
  std::string instructions;                               // appended after a blank
};

class Pusher {
 public:
  virtual ~Pusher() = default;
  // Asked once per session, at the first initialize.
  virtual Offer OfferFor(const ClientInfo& client) = 0;
  // Called at most once per session, on the first notifications/initialized
  // after an initialize. ctx ends with the session; out stays usable until
  // then.
  virtual void Start(const base::Context& ctx, std::shared_ptr<Notifier> out) = 0;
};

// The protocol versions served, the first the default.
inline constexpr std::string_view kProtocolVersions[] = {"2025-06-18", "2025-03-26", "2024-11-05"};

struct Server {
  std::string name;
  std::string version;
  std::string instructions;
  std::vector<Tool> tools;
  base::Duration shutdown_grace{0};  // zero or less: 2 s
  std::shared_ptr<Pusher> push;      // may be null

  // Serves one session until in ends. The first failed write when the input
  // ended (success when every write went out), else the read error that
  // stopped the reading. ctx's end cancels every call running and starts the
  // answering of new calls with "cancelled"; the reading goes on.
  base::Error Serve(const base::Context& ctx, base::Reader& in, base::Writer& out) const;
};

}  // namespace vantel::mcp_server
