/*
 * Finds the trell server that holds a block by building an ordered list of endpoints and handing
 * it to LocateOn. DetectHost supplies the process environment and PATH to the detection, which
 * calls LocateBlock when it needs a search. LocateBlock then loads the configuration and turns it
 * into candidates through the view naming.
 */
#include "cli/internal/trell/trell_view/block_locate.h"

#include <cstdlib>

#include "base/process.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/trell/trell_view/view_server.h"

namespace vantel::trell_view {

bool IsOwnBox(const client_config::BoxPref& box, std::string_view own_box_id) {
  // The emptiness check keeps an unknown own id from matching a box that has no id.
  return box.Local || (!own_box_id.empty() && own_box_id == box.ID);
}

BoxView OwnBoxView(const client_config::BoxPref& box, std::string_view root, const client_config::Config& cfg) {
  client_config::BoxPref copy = box;
  // Without a fingerprint LinkName is empty, and the view would lose its link.
  if (copy.GatewayFP.empty()) copy.GatewayFP = cfg.LocalBoxFP();
  // The empty own id makes ViewFor treat this box as a served one; its real id would give the own
  // view, which has no socket.
  return ViewFor(&copy, "", root);
}

std::vector<std::string> BlockCandidates(const std::string& server, std::string_view own_box_id,
                                         std::string_view root, const client_config::Config& cfg) {
  if (!server.empty()) return {server};
  std::vector<std::string> out{""};
  for (const client_config::BoxPref* box : cfg.Boxes()) {
    if (!IsOwnBox(*box, own_box_id)) continue;
    if (std::string live = LiveSocket(OwnBoxView(*box, root, cfg)); !live.empty()) out.push_back("unix://" + live);
  }
  for (std::string& endpoint : ViewServers(own_box_id, root, cfg)) out.push_back(std::move(endpoint));
  return out;
}

trell_client::Located LocateBlock(const std::string& bin, const std::string& block, const std::string& server) {
  client_config::Config cfg;
  // A true result is an error, and the reset drops whatever a failed load left behind.
  if (client_config::Load(cfg)) cfg = client_config::Config();
  const ViewDeps deps = LiveViewDeps(cfg.OwnBoxID());
  return trell_client::LocateOn(bin, block, BlockCandidates(server, deps.own_box_id, deps.root, cfg));
}

trell_client::Host DetectHost() {
  return trell_client::DetectLocated(
      [](const std::string& n) {
        const char* v = std::getenv(n.c_str());
        return v == nullptr ? std::string() : std::string(v);
      },
      [](const std::string& n) { return base::LookPath(n); }, LocateBlock);
}

}  // namespace vantel::trell_view
