#include "cli/internal/sessions/activity_box/activity_box.h"

namespace vantel::activity_box {

std::string ActivityBox(const protocol::ActivitySession& session, const client_config::Config& cfg) {
  std::string box;
  if (!session.gateway_fp.empty()) box = cfg.GatewayName(session.gateway_fp);
  if (box.empty()) box = session.box;
  if (box.empty()) box = session.gateway_fp.substr(0, 8);
  return box;
}

}  // namespace vantel::activity_box
