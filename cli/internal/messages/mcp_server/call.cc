// tools/call: the checks made inline, the call's own task and its answer.
#include <algorithm>
#include <utility>

#include "cli/internal/messages/mcp_server/session.h"

namespace vantel::mcp_server {
namespace {

struct CallParams {
  std::string name;
  base::json::Raw arguments;
};

struct TextContent {
  std::string type = "text";
  std::string text;
};

struct CallResult {
  std::vector<TextContent> content;
  bool isError = false;
};

VANTEL_JSON(CallParams, (name, "name"), (arguments, "arguments"))
VANTEL_JSON(TextContent, (type, "type"), (text, "text"))
VANTEL_JSON(CallResult, (content, "content"), (isError, "isError", base::json::omitempty))

std::string ResultText(const ToolResult& r) {
  base::Result<std::string> text = base::json::Marshal(
      CallResult{.content = {TextContent{.text = r.text}}, .isError = r.is_error},
      base::json::EncodeOptions{.escape_html = false});
  return text.ok() ? *text : std::string();
}

}  // namespace

void Session::Call(const Request& req) {
  CallParams p;
  if (base::json::Unmarshal(req.params, p) || p.name.empty()) {
    w_->Fail(req.id, RPCError{kInvalidParams, "invalid params: tools/call needs a tool name"});
    return;
  }
  auto tool = std::find_if(srv_.tools.begin(), srv_.tools.end(), [&](const Tool& t) { return t.name == p.name; });
  if (tool == srv_.tools.end()) {
    w_->Fail(req.id, RPCError{kInvalidParams, "unknown tool: " + p.name});
    return;
  }
  // After the caller's context ended (a signal) no call starts: silence
  // would leave the client waiting for an answer that never comes.
  if (ctx_.Err()) {
    (void)w_->Answer(req.id, ResultText(ToolResult{.text = "cancelled", .is_error = true}));
    return;
  }
  std::string key = req.id;
  auto [ctx, cancel] = base::WithCancel(ctx_);
  {
    std::lock_guard lock(mu_);
    if (active_.contains(key)) {
      cancel();
      w_->Fail(req.id, RPCError{kInvalidRequest, "invalid request: id " + key + " is already in flight"});
      return;
    }
    active_.emplace(key, cancel);
    ++running_;
  }
  JoinTasks(true);
  auto done = std::make_shared<std::atomic<bool>>(false);
  tasks_.push_back(Task{std::thread([this, t = &*tool, key = std::move(key), args = p.arguments, ctx, cancel, done] {
                          RunCall(t, key, args, ctx, cancel);
                          done->store(true);
                        }),
                        done});
}

void Session::RunCall(const Tool* tool, std::string key, base::json::Raw args, base::Context ctx,
                      base::CancelFunc cancel) {
  ToolResult r = tool->call(ctx, args);
  {
    std::lock_guard lock(mu_);
    active_.erase(key);
  }
  // A cancelled call (by the client, the drain or the session's end) says
  // nothing.
  if (!ctx.Err()) (void)w_->Answer(key, ResultText(r));
  cancel();
  std::lock_guard lock(mu_);
  if (--running_ == 0) calls_done_.notify_all();
}

}  // namespace vantel::mcp_server
