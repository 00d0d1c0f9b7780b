// The relay selector made from the matrix for one gateway.
#include "cli/internal/routes/relay_select/selector_init.h"

#include <unistd.h>

#include <utility>
#include <vector>

#include "base/fd.h"
#include "base/files.h"
#include "base/format.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/routes/quillane_matrix/gateway_name.h"
#include "cli/internal/routes/quillane_matrix/matrix_load.h"
#include "cli/internal/routes/relay_select/prober.h"

namespace vantel::relay_select {

GatewayState loadGatewayState(const std::string& dir, const std::string& gateway) {
  base::Result<relay_pref::Loaded> loaded = relay_pref::LoadGateway(dir, gateway);
  if (loaded.ok()) return GatewayState{.state = std::move(loaded->state), .chosen = std::move(loaded->chosen)};
  const std::string path = relay_pref::GatewayPath(dir, gateway);
  const std::string aside = path + ".corrupt";
  GatewayState out;
  if (base::Error moved = base::Rename(path, aside)) {
    out.err = base::Errorf("%w — relay preferences for gateway %s reset (could not move the file aside: %v)",
                           loaded.error(), gateway, moved);
  } else {
    out.err = base::Errorf("%w — relay preferences for gateway %s reset; the file was moved to %s", loaded.error(),
                           gateway, aside);
  }
  return out;
}

std::shared_ptr<Selector> BuildSelector(const std::string& socket, const std::string& tool,
                                        quillane_matrix::MatrixPtr matrix, const std::string& gateway) {
  if (!matrix) return nullptr;
  client_config::Config cfg;
  (void)client_config::Load(cfg);  // a missing or broken file names nothing
  quillane_matrix::RelaySet set = quillane_matrix::MatrixRelaySet(*matrix, gateway);
  if (set.ids.empty()) return nullptr;
  std::string warning;
  const std::string dir = relay_pref::DefaultDir();
  if (base::Error err = relay_pref::MigrateFlat(dir)) warning = "relay-state migration: " + err.Text();
  GatewayState loaded = loadGatewayState(dir, gateway);
  if (loaded.err) warning += (warning.empty() ? "" : "; ") + loaded.err.Text();
  Selector::Init init{
      .dir = dir,
      .socket = socket,
      .gateway = gateway,
      .display_name = quillane_matrix::DisplayGatewayName(gateway, matrix.get(), cfg),
      .cfg_name = cfg.GatewayName(gateway),
      .bin = tool,
      .matrix = matrix,
      .state = std::move(loaded.state),
      .chosen = std::move(loaded.chosen),
      .set = std::move(set),
      .prober = std::make_shared<QuillaneProber>(tool, socket),
      .seams = Selector::Seams{.networksFn = relay_pref::LocalNetworks},
      .init_warning = std::move(warning),
  };
  return std::make_shared<Selector>(std::move(init));
}

std::shared_ptr<Selector> BuildSelector(const std::string& socket, const std::string& tool,
                                        const quillane_matrix::Matrix& matrix, const std::string& gateway) {
  return BuildSelector(socket, tool, std::make_shared<const quillane_matrix::Matrix>(matrix), gateway);
}

namespace {

struct Loaded {
  client_config::Config cfg;
  std::string tool;
  quillane_matrix::MatrixPtr matrix;
};

// The fresh configuration, its relay tool for the socket and the matrix;
// no matrix when the load failed.
Loaded LoadFor(const std::string& socket) {
  Loaded l;
  client_config::Load(l.cfg);  // a failed load leaves the empty record, which is all it can give
  l.tool = l.cfg.ResolvedQuillaneBinFor(socket);
  auto m = quillane_matrix::LoadRelayMatrix(l.tool);
  if (m.ok()) l.matrix = *m;
  return l;
}

}  // namespace

std::shared_ptr<Selector> InitRelaySelector(const std::string& socket) {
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
  return BuildSelector(socket, l.tool, l.matrix, gateway);
}

std::shared_ptr<Selector> InitRelaySelectorFor(const std::string& socket, const std::string& gateway) {
  Loaded l = LoadFor(socket);
  if (!l.matrix || gateway.empty() || !l.matrix->HasGateway(gateway)) return nullptr;
  return BuildSelector(socket, l.tool, l.matrix, gateway);
}

std::string PrintSelectorInit(const std::shared_ptr<Selector>& selector, base::Writer& err) {
  if (!selector) return "";
  std::string warning = selector->takeInitWarning();
  if (!warning.empty()) {
    // Matrix texts (ids, faces, URLs) and file paths are quoted in it.
    (void)err.Write(base::Sprintf("%s: warning: %s\n", build_channel::Names().Client, display_text::Clean(warning)));
  }
  return warning;
}

std::string PrintSelectorInit(const std::shared_ptr<Selector>& selector) {
  struct StderrWriter : base::Writer {
    base::Error Write(std::string_view data) override { return base::WriteFull(STDERR_FILENO, data); }
  } err;
  return PrintSelectorInit(selector, err);
}

}  // namespace vantel::relay_select
