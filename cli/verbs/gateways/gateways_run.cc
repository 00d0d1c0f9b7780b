// RunGw: the configuration, the relay matrix and the credentials of one
// `gateways` run, then the sub-verb, the listing, the grouped sessions or
// what the box picker opens with.
#include <unistd.h>

#include "cli/internal/routes/box_select/routes.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/verbs/gateways/gateways_cmd.h"
#include "cli/verbs/gateways/gateways_internal.h"
#include "cli/internal/boxes/box_sync/box_naming.h"
#include "cli/internal/boxes/box_sync/box_sync.h"
#include "cli/internal/boxes/gateway_list/grouped.h"
#include "cli/internal/boxes/gateway_list/listing.h"
#include "cli/internal/boxes/gateway_list/probe.h"
#include "cli/internal/sessions/local_session/local_session.h"
#include "cli/internal/routes/quillane_matrix/matrix_load.h"
#include "cli/internal/routes/route/stream.h"

namespace vantel::verbs::gateways {

namespace {

void Line(std::string_view text) {
  (void)verb_kit::Stderr().Write(std::string(verb_kit::ProgramName()) + ": " + std::string(text) + "\n");
}

// The writer is this process's standard output, and that is a terminal.
bool WriterIsTerminal(base::Writer* out) { return out == &verb_kit::Stdout() && ::isatty(STDOUT_FILENO) == 1; }

}  // namespace

GwRun RunGw(const GwCall& call) {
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
    // A refresh that ran out of time leaves its login to end by itself; the
    // run waits for it once the listing is out, before the program ends.
    struct AwaitLate {
      ~AwaitLate() { box_sync::AwaitLateTouches(); }
    } await_late;
    cfg = box_sync::RefreshLocalBox(socket, cfg, creds);
    if (m == nullptr) Line(route::kErrNoRoutes.Text());
    if (w.size() == 2) return gateway_list::ListJSON(m, out, cfg);
    return gateway_list::List(m, out, box_sync::CurrentSteps().localLinkDetected(), WriterIsTerminal(call.out), cfg);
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
  // Bare: the grouped listing, unless a terminal gets the box picker, which
  // runs the program again on its pick.
  auto records = local_session::ListAll();
  if (!WriterIsTerminal(call.out) || ::isatty(STDIN_FILENO) != 1) {
    if (!records.ok()) {
      Line(records.error().Text());
      return 1;
    }
    const gateway_list::ProbeInputs in{.socket = socket,
                                       .relay_program = tool,
                                       .autostart = cfg.AutostartEnabled(),
                                       .matrix = m,
                                       .signers = creds.signers,
                                       .warnings = &verb_kit::Stderr()};
    gateway_list::Liveness live = gateway_list::ProbeLiveness(in, cfg);
    return out.Write(gateway_list::FormatGrouped(*records, &live, m, cfg)) ? 1 : 0;
  }
  // The picker itself is a screen: the program's dispatch opens it.
  GwRun run;
  run.pick = GwPick{.socket = socket, .tool = tool, .cfg = cfg, .matrix = matrix, .fallback = {}};
  run.pick->fallback = [&out, records = std::move(records), matrix, cfg](bool routes) -> int {
    if (!routes) {
      (void)out.Write("no quillane routes — run `quillane bootstrap <blob> <pin>`\n");
      return 1;
    }
    const gateway_list::Buckets none;
    return out.Write(gateway_list::FormatGrouped(records.ok() ? *records : none, nullptr, matrix.get(), cfg)) ? 1 : 0;
  };
  return run;
}

}  // namespace vantel::verbs::gateways
