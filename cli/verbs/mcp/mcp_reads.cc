// The tools that read: the terminal's inbox in its frames, the latest
// notices and the endpoint graph.
#include "cli/internal/messages/message_frame/frame.h"
#include "cli/internal/messages/notify_common/notify_common.h"
#include "cli/verbs/mcp/mcp_args.h"
#include "cli/verbs/mcp/mcp_tools.h"
#include "cli/verbs/message/message_verbs.h"

namespace vantel::verbs::mcp {
namespace {

using mcp_server::ToolResult;

// The line feed goes in before an item, once there is text, so the result has no trailing one:
// lines "a" and "b" give "a\nb". No items give an empty string, which is why callers answer an
// empty list themselves.
template <class T, class F>
std::string Joined(const std::vector<T>& items, F line) {
  std::string out;
  for (const T& item : items) {
    if (!out.empty()) out += '\n';
    out += line(item);
  }
  return out;
}

}  // namespace

// Arguments that don't decode are refused before the client is asked; an error from the client
// comes back through McpFail.
ToolResult Backend::Inbox(const base::Context&, const base::json::Raw& raw) {
  InboxArgs a;
  if (base::Error err = DecodeToolArgs(raw, {"all", "limit"}, a)) return McpRefuse("invalid arguments: " + err.Text());
  base::Result<std::vector<protocol::MessageEntry>> entries = c_->Inbox(!a.all, static_cast<int>(a.limit));
  if (!entries.ok()) return McpFail(entries.error());
  // This filter runs after the limit has gone out with the request, so the answer can be shorter
  // than the limit: of 5 entries, 2 of them another terminal's, 3 are shown. "no messages" can
  // likewise follow a non-empty reply.
  std::vector<protocol::Message> mine = term_.Unpushed(*entries);
  if (mine.empty()) return ToolResult{.text = "no messages"};
  return ToolResult{.text = message_frame::Prompt(mine)};
}

ToolResult Backend::Latest(const base::Context&, const base::json::Raw& raw) {
  LatestArgs a;
  if (base::Error err = DecodeToolArgs(raw, {"topics", "subjects"}, a)) {
    return McpRefuse("invalid arguments: " + err.Text());
  }
  base::Result<std::vector<protocol::Notice>> notices = c_->Latest(a.topics, a.subjects);
  if (!notices.ok()) return McpFail(notices.error());
  if (notices->empty()) return ToolResult{.text = "no notices"};
  return ToolResult{.text = Joined(*notices, notify_common::NoticeLine)};
}

ToolResult Backend::Links(const base::Context&, const base::json::Raw& raw) {
  LinksArgs a;
  if (base::Error err = DecodeToolArgs(raw, {"endpoint", "since"}, a)) {
    return McpRefuse("invalid arguments: " + err.Text());
  }
  std::string endpoint;
  // An endpoint left out skips the resolver and reaches the client as an empty string. One that
  // doesn't resolve ends the call before links are requested.
  if (!a.endpoint.empty()) {
    base::Result<std::string> resolved = endpoint_(a.endpoint);
    if (!resolved.ok()) return McpFail(resolved.error());
    endpoint = *resolved;
  }
  base::Result<std::vector<protocol::Link>> links = c_->Links(endpoint, a.since);
  if (!links.ok()) return McpFail(links.error());
  if (links->empty()) return ToolResult{.text = "no links"};
  return ToolResult{.text = Joined(*links, message::LinkLine)};
}

}  // namespace vantel::verbs::mcp
