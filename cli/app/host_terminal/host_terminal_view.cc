#include "cli/app/host_terminal/host_terminal_view.h"

#include "base/json.h"
#include "cli/app/host_terminal/host_terminal_labels.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/boxes/gateway_list/rows.h"
#include "cli/internal/trell/trell_client/trell_records.h"
#include "cli/internal/trell/trell_view/view_server.h"

namespace vantel::app::host_terminal {

std::string ShownLabel(const trell_view::BoxView& view, std::string_view label, std::string_view box) {
  if (!view.IsServedView() || box.empty() || label.empty() || label.find('@') != std::string_view::npos) {
    return std::string(label);
  }
  return CapLabel(std::string(label) + "@" + std::string(box));
}

bool ServerHoldsBlock(const trell_client::Client& client, const trell_client::Host& host) {
  base::Result<std::string> ref = base::json::Marshal(trell_client::BlockRef{host.Block});
  if (!ref.ok()) return false;
  return client.Run({"api", "call", "--autostart=false", "-s", host.Session, "session.describe_block", *ref}).ok();
}

trell_client::Host HostOnItsServer(const trell_client::Host& host, const client_config::Config& cfg) {
  if (!host.Inside || !host.Server.empty()) return host;
  // Only a box's live view server could hold the block instead of the
  // default one: with none, the host stays as it is without a call (every
  // call here is waited for by the attach's start).
  const trell_view::ViewDeps deps = trell_view::LiveViewDeps(gateway_list::OwnBoxID(cfg));
  const std::vector<std::string> views = trell_view::ViewServers(deps.own_box_id, deps.root, cfg);
  if (views.empty()) return host;
  if (ServerHoldsBlock(trell_client::Client(host.Bin), host)) return host;
  for (const std::string& endpoint : views) {
    if (ServerHoldsBlock(trell_client::Client(host.Bin, endpoint), host)) {
      trell_client::Host moved = host;
      moved.Server = endpoint;
      return moved;
    }
  }
  return host;
}

}  // namespace vantel::app::host_terminal
