#include "cli/app/host_terminal/host_terminal_composer_layer.h"

#include <vector>

#include "base/json.h"
#include "cli/internal/trell/trell_client/trell_records.h"

namespace vantel::app::host_terminal {
namespace {

struct NewLayerReq {
  std::string block_id;
  std::vector<std::string> command;
  std::string anchor = "bottom";
  std::string width = "100%";
  int rows = 4;
  bool focus = true;
};
VANTEL_JSON(NewLayerReq, (block_id, "block_id"), (command, "command"), (anchor, "anchor"), (width, "width"),
            (rows, "rows"), (focus, "focus"))
struct NewLayerReply {
  std::string layer_id, id, block_id;
};
VANTEL_JSON(NewLayerReply, (layer_id, "layer_id"), (id, "id"), (block_id, "block_id"))
using trell_client::BlockRef;
using trell_client::LayerRef;

}  // namespace

ComposerLayer::ComposerLayer(std::shared_ptr<trell_client::Client> client, std::string session, std::string block,
                             std::string self)
    : client_(std::move(client)), session_(std::move(session)), block_(std::move(block)), self_(std::move(self)) {}

base::Result<std::string> ComposerLayer::call(const std::string& method, const std::string& arg) {
  return client_->Run({"api", "call", "-s", session_, method, arg});
}

base::Error ComposerLayer::Open() {
  if (FocusRecorded()) return {};
  if (!client_->Has("session.new_layer")) return base::MakeError("trell lists no session.new_layer");
  NewLayerReq req;
  req.block_id = block_;
  req.command = {self_, "ctl", "compose", "--inside", "--block", block_};
  VANTEL_ASSIGN_OR_RETURN(std::string arg, base::json::Marshal(req));
  VANTEL_ASSIGN_OR_RETURN(std::string out, call("session.new_layer", arg));
  NewLayerReply reply;
  VANTEL_TRY(base::json::Unmarshal(out, reply));
  const std::string id = reply.layer_id.empty() ? reply.id : reply.layer_id;
  if (id.empty()) return base::MakeError("trell session.new_layer: no layer id");
  std::lock_guard lock(mu_);
  layer_id_ = id;
  layer_block_ = reply.block_id;
  return {};
}

bool ComposerLayer::FocusRecorded() {
  std::string id, block;
  {
    std::lock_guard lock(mu_);
    id = layer_id_;
    block = layer_block_;
  }
  if (id.empty()) return false;
  if (!block.empty()) {
    if (auto arg = base::json::Marshal(BlockRef{block}); arg.ok() && call("session.focus_block", *arg).ok()) {
      return true;
    }
  }
  // A layer whose pane cannot be focused is taken as gone.
  Forget(id);
  return false;
}

bool ComposerLayer::Forget(const std::string& id) {
  std::lock_guard lock(mu_);
  if (id.empty() || id != layer_id_) return false;
  layer_id_.clear();
  layer_block_.clear();
  return true;
}

std::string ComposerLayer::ID() const {
  std::lock_guard lock(mu_);
  return layer_id_;
}

void ComposerLayer::Close() {
  const std::string id = ID();
  if (!Forget(id)) return;
  if (auto arg = base::json::Marshal(LayerRef{id}); arg.ok()) (void)call("session.close_layer", *arg);
}

void ComposerLayer::Closed(const std::string& id) {
  if (!Forget(id.empty() ? ID() : id)) return;
  if (auto arg = base::json::Marshal(BlockRef{block_}); arg.ok()) (void)call("session.focus_block", *arg);
}

}  // namespace vantel::app::host_terminal
