// The message tools of the MCP server: what an agent in a terminal of this
// system may do with the account's messages, notices and links, as tool
// calls on the message client. An agent's terminal gets seven tools; a
// person's session four, whose sends become drafts the person confirms and
// whose person's messages the agent never reads.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/result.h"
#include "cli/internal/messages/mcp_server/server.h"
#include "cli/internal/messages/message_client/client.h"
#include "cli/verbs/mcp/mcp_terminal.h"
#include "core/protocol/message.h"

namespace vantel::verbs::mcp {

// Rewrites an endpoint the agent named as this box's daemon reads it.
using EndpointFn = std::function<base::Result<std::string>(std::string_view address)>;

// How long a person's draft is waited for, and the wait of each poll.
inline constexpr base::Duration kDraftPatience = 630 * base::kSecond;
inline constexpr int64_t kDraftPollMs = 3000;
inline constexpr int kMaxWaitSeconds = 3600;
inline constexpr std::size_t kMinIDPrefix = 6;

class Backend {
 public:
  Backend(std::shared_ptr<message_client::Client> client, EndpointFn endpoint, Terminal term,
          base::Clock& clock = base::DefaultClock())
      : c_(std::move(client)), endpoint_(std::move(endpoint)), term_(std::move(term)), clock_(clock) {}

  const Terminal& terminal() const { return term_; }

  // The tools, in the order tools/list gives them.
  std::vector<mcp_server::Tool> Tools();

  // The tool operations (context, raw arguments).
  mcp_server::ToolResult Inbox(const base::Context& ctx, const base::json::Raw& args);
  mcp_server::ToolResult Send(const base::Context& ctx, const base::json::Raw& args);
  mcp_server::ToolResult Reply(const base::Context& ctx, const base::json::Raw& args);
  mcp_server::ToolResult Ack(const base::Context& ctx, const base::json::Raw& args);
  mcp_server::ToolResult Wait(const base::Context& ctx, const base::json::Raw& args);
  mcp_server::ToolResult Latest(const base::Context& ctx, const base::json::Raw& args);
  mcp_server::ToolResult Links(const base::Context& ctx, const base::json::Raw& args);

  // A message by its id or a prefix of at least six characters (a trailing
  // ellipsis, or three full stops, dropped): of this terminal's own history
  // and addressed to it when restricted, else of the caller's endpoint.
  base::Result<protocol::Message> FindMessage(std::string_view id, bool restricted);

  // Sends, and for a draft waits for the person (AwaitDraft).
  mcp_server::ToolResult Deliver(const base::Context& ctx, const protocol::MessageSendRequest& req);
  // Polls a draft for up to 630 s on the backend's clock.
  mcp_server::ToolResult AwaitDraft(const base::Context& ctx, const std::string& id);

 private:
  bool ClaimAnswer(const std::string& id);
  void ReleaseAnswer(const std::string& id);

  std::shared_ptr<message_client::Client> c_;
  EndpointFn endpoint_;
  Terminal term_;
  base::Clock& clock_;
  std::mutex mu_;
  std::set<std::string> answered_;  // under mu_: answered as the person
};

// The tool arguments as the record: empty, blank or null count as {}; a
// member the record does not name is refused. The error's text follows
// "invalid arguments: ".
base::Error DecodeToolArgs(const base::json::Raw& raw, const std::vector<std::string_view>& names,
                           const std::function<base::Error(std::string_view json)>& decode);
template <class T>
base::Error DecodeToolArgs(const base::json::Raw& raw, const std::vector<std::string_view>& names, T& record) {
  return DecodeToolArgs(raw, names, [&](std::string_view json) { return base::json::Unmarshal(json, record); });
}

// A failing call: the reach verbs' text for the error, made safe.
mcp_server::ToolResult McpFail(const base::Error& err);
// A refusal of this side's own: its text, made safe.
mcp_server::ToolResult McpRefuse(std::string text);

// The server of one terminal: its name (the channel's client name), the
// build's version, the instructions and the tools of its kind.
mcp_server::Server NewMCPServer(Backend& backend);

}  // namespace vantel::verbs::mcp
