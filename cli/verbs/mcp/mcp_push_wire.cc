/*
 * Builds a pusher from callbacks over the shared message client, then wraps the server's tools so
 * that it sees the arguments of their calls. The null pointer links the two steps: without an
 * agent there is no pusher, and ObserveCalls leaves the tools as they are. The callbacks hold the
 * client by shared_ptr and the terminal by copy, so they don't depend on the caller's arguments
 * staying alive.
 */
#include "cli/verbs/mcp/mcp_push_wire.h"

#include <utility>

#include "cli/internal/verb_support/verb_kit/cmd_io.h"

namespace vantel::verbs::mcp {
namespace {

// A message.watch stream as the pusher reads it.
class WatchEvents final : public mcp_push::Events {
 public:
  explicit WatchEvents(message_client::Stream s) : s_(std::move(s)) {}
  base::Result<protocol::MessageWatchEvent> NextMessage() override { return s_.NextMessage(); }
  void Close() override { s_.Close(); }

 private:
  message_client::Stream s_;
};

}  // namespace

std::shared_ptr<mcp_push::Pusher> NewMCPPusher(std::shared_ptr<message_client::Client> client, const Terminal& term) {
  if (!term.agent) return nullptr;
  mcp_push::Config cfg;
  cfg.subject = term.Address();
  cfg.source = [client](const base::Context&) -> base::Result<std::shared_ptr<mcp_push::Events>> {
    // No endpoint named: the caller's own.
    VANTEL_ASSIGN_OR_RETURN(message_client::Stream s, client->Watch(""));
    return std::shared_ptr<mcp_push::Events>(std::make_shared<WatchEvents>(std::move(s)));
  };
  cfg.publish = [client](const protocol::NotifyPublishRequest& req) { return client->Publish(req).error(); };
  cfg.mine = [term](const protocol::Message& m) { return term.IsMine(m); };
  cfg.timing = mcp_push::DefaultTiming()();
  cfg.log = &verb_kit::Stderr();
  if (!term.push_dir.empty()) cfg.seen = std::make_shared<mcp_push::Seen>(term.push_dir);
  return std::make_shared<mcp_push::Pusher>(std::move(cfg));
}

void ObserveCalls(mcp_server::Server& srv, const std::shared_ptr<mcp_push::Pusher>& push) {
  if (!push) return;
  for (mcp_server::Tool& t : srv.tools) {
    // The old handler moves into the closure before the closure takes its slot. A second
    // ObserveCalls on the same server would wrap the wrapper, and one call would be observed
    // twice.
    t.call = [push, call = std::move(t.call)](const base::Context& ctx, const base::json::Raw& args) {
      push->Observe(args);
      return call(ctx, args);
    };
  }
}

}  // namespace vantel::verbs::mcp
