// RunGw: the configuration, the relay matrix and the credentials of one
// `gateways` run, then the sub-verb, the listing or the grouped sessions.
#include <unistd.h>

#include "cli/cmd/vantel/cmd_io.h"
#include "cli/cmd/vantel/cmd_tree.h"
#include "cli/cmd/vantel/gateways_cmd.h"
#include "cli/cmd/vantel/gateways_internal.h"
#include "cli/internal/box_sync/box_naming.h"
#include "cli/internal/box_sync/box_sync.h"
#include "cli/internal/gateway_list/grouped.h"
#include "cli/internal/gateway_list/listing.h"
#include "cli/internal/gateway_list/probe.h"
#include "cli/internal/local_session/local_session.h"
#include "cli/internal/quillane_matrix/matrix_load.h"
#include "cli/internal/quillane_matrix/selector_init.h"
#include "cli/internal/route/stream.h"

namespace vantel::cmd {

namespace gw {

gateway_list::Matrix ListView(const quillane_matrix::Matrix& m) {
  gateway_list::Matrix view{.default_gateway = m.DefaultGateway()};
  for (const std::string& id : m.Gateways()) {
    const quillane_matrix::GatewayEntry* g = m.Gateway(id);
    view.gateways.push_back({.id = id,
                             .name = g != nullptr ? g->Name : "",
                             .system_relay = g != nullptr ? g->Relays.System : "",
                             .edges = g != nullptr ? g->Relays.Edges : std::vector<std::string>{}});
  }
  return view;
}

}  // namespace gw

namespace {

void Line(std::string_view text) { (void)Stderr().Write(std::string(ProgramName()) + ": " + std::string(text) + "\n"); }

// The writer is this process's standard output, and that is a terminal.
bool WriterIsTerminal(base::Writer* out) { return out == &Stdout() && ::isatty(STDOUT_FILENO) == 1; }

}  // namespace

int RunGw(const GwCall& call) {
  base::Writer& out = *call.out;
  if (int code = GatewayPrecheck(call.words, out); code >= 0) return code;
  client_config::Config cfg;
  (void)client_config::Load(cfg);  // a damaged file still lists what loaded
  const std::string& socket = call.socket;
  const std::string tool = cfg.ResolvedQuillaneBinFor(socket);
  quillane_matrix::MatrixPtr matrix;
  if (auto loaded = quillane_matrix::LoadRelayMatrix(tool); loaded.ok()) matrix = *loaded;
  const quillane_matrix::Matrix* m = matrix.get();

  const route::AuthState creds{.user = call.auth.user, .signers = call.auth.signers, .origin = call.auth.origin};
  box_sync::InstallBoxNameSetter(box_sync::DaemonBoxNameSet(creds, socket));

  const std::vector<std::string>& w = call.words;
  if (!w.empty() && w.front() == "list") {
    cfg = box_sync::RefreshLocalBox(socket, cfg, creds);
    if (m == nullptr) Line(route::kErrNoRoutes.Text());
    std::optional<gateway_list::Matrix> view;
    if (m != nullptr) view = gw::ListView(*m);
    const gateway_list::Matrix* v = view ? &*view : nullptr;
    if (w.size() == 2) return gateway_list::ListJSON(v, out, cfg);
    return gateway_list::List(v, out, box_sync::CurrentSteps().localLinkDetected(), WriterIsTerminal(call.out), cfg);
  }
  if (!w.empty()) {
    if (m == nullptr && !gw::LocalGatewayTargeted(w) && !gw::LocalNameTargeted(w, cfg)) {
      Line(route::kErrNoRoutes.Text());
      return 1;
    }
    std::vector<std::string> rest(w.begin() + 1, w.end());
    if (w.front() == "add") return gw::Add(m, rest, cfg);
    if (w.front() == "name") return gw::Name(m, rest, cfg);
    if (w.front() == "user") return gw::User(m, rest, cfg);
    return gw::Use(m, rest, cfg);
  }
  // Bare: the box picker is not part of this build, so terminals get the
  // grouped listing as well.
  auto records = local_session::ListAll();
  if (!records.ok()) {
    Line(records.error().Text());
    return 1;
  }
  std::optional<gateway_list::Matrix> view;
  if (m != nullptr) view = gw::ListView(*m);
  const gateway_list::Matrix* v = view ? &*view : nullptr;
  gateway_list::ProbeInputs in{.socket = socket,
                               .relay_program = tool,
                               .autostart = cfg.AutostartEnabled(),
                               .matrix = v,
                               .signers = creds.signers};
  if (m != nullptr) {
    in.selector_for = [&](const std::string& gateway) {
      std::shared_ptr<relay_select::Selector> s = quillane_matrix::BuildSelector(socket, tool, *m, gateway);
      if (s != nullptr) (void)quillane_matrix::PrintSelectorInit(s);
      return s;
    };
  }
  gateway_list::Liveness live = gateway_list::ProbeLiveness(in, cfg);
  return out.Write(gateway_list::FormatGrouped(*records, &live, v, cfg)) ? 1 : 0;
}

}  // namespace vantel::cmd
