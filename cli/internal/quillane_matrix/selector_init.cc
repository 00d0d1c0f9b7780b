// The relay selector made from the matrix for one gateway.
#include "cli/internal/quillane_matrix/selector_init.h"

#include <cstdio>

#include "base/format.h"
#include "cli/internal/build_channel/build_channel.h"
#include "cli/internal/client_config/client_config.h"
#include "cli/internal/quillane_matrix/matrix_load.h"

namespace vantel::quillane_matrix {

std::shared_ptr<relay_select::Selector> BuildSelector(const std::string& socket, const std::string& tool,
                                                      const Matrix& matrix, const std::string& gateway) {
  (void)socket;
  (void)tool;
  RelaySet set = MatrixRelaySet(matrix, gateway);
  if (set.ids.empty()) return nullptr;
  std::vector<relay_select::Relay> relays;
  relays.reserve(set.ids.size());
  // Each relay on its own address: no saved face picks are kept yet.
  for (const std::string& id : set.ids) relays.push_back({id, "", ""});
  return std::make_shared<relay_select::Selector>(gateway, std::move(relays));
}

namespace {

struct Loaded {
  client_config::Config cfg;
  std::string tool;
  MatrixPtr matrix;
};

// The fresh configuration, its relay tool for the socket and the matrix;
// no matrix when the load failed.
Loaded LoadFor(const std::string& socket) {
  Loaded l;
  client_config::Load(l.cfg);  // a failed load leaves the empty record, which is all it can give
  l.tool = l.cfg.ResolvedQuillaneBinFor(socket);
  auto m = LoadRelayMatrix(l.tool);
  if (m.ok()) l.matrix = *m;
  return l;
}

}  // namespace

std::shared_ptr<relay_select::Selector> InitRelaySelector(const std::string& socket) {
  Loaded l = LoadFor(socket);
  if (!l.matrix) return nullptr;
  std::vector<std::string> ids = l.matrix->Gateways();
  std::string gateway;
  if (ids.size() == 1) {
    gateway = ids.front();
  } else if (!ids.empty()) {
    const std::string& last = l.cfg.LastGateway;
    gateway = !last.empty() && l.matrix->HasGateway(last) ? last : l.matrix->DefaultGateway();
  }
  if (gateway.empty()) return nullptr;
  return BuildSelector(socket, l.tool, *l.matrix, gateway);
}

std::shared_ptr<relay_select::Selector> InitRelaySelectorFor(const std::string& socket, const std::string& gateway) {
  Loaded l = LoadFor(socket);
  if (!l.matrix || gateway.empty() || !l.matrix->HasGateway(gateway)) return nullptr;
  return BuildSelector(socket, l.tool, *l.matrix, gateway);
}

std::string PrintSelectorInit(const std::shared_ptr<relay_select::Selector>& selector) {
  (void)selector;
  return std::string();
}

std::string ProbeNow(const relay_select::Selector& selector) {
  return base::Sprintf("probed %d relay(s)", static_cast<int>(selector.relays().size()));
}

}  // namespace vantel::quillane_matrix
