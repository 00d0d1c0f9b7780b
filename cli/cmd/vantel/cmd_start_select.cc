/*
 * Settles which gateway a run talks to, from the parsed command line and the loaded configuration.
 * SelectAtStart installs the ssh probe, gets the relay matrix through MatrixForStart and the
 * selection's callbacks through EnvFor, then runs the selection. A refusal is printed and becomes
 * an exit code; otherwise the selection's configuration and choices move into the returned struct.
 * Callers have to test exit first, because after a refusal config is null and display_name is
 * empty. The probe, the selected route and a background matrix load outlive the call.
 */
#include "cli/cmd/vantel/cmd_start_select.h"

#include <unistd.h>

#include "base/io.h"
#include "cli/cmd/vantel/cmd_interactive.h"
#include "cli/internal/verb_support/verb_kit/cmd_host_integration.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/internal/verb_support/verb_kit/cmd_usage.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_config.h"
#include "cli/verbs/reach/reach_verb.h"
#include "cli/verbs/sessions_io/route_flags.h"
#include "cli/internal/routes/box_select/select_gateway.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/sessions/local_session/local_session.h"
#include "cli/internal/routes/quillane_matrix/matrix_load.h"
#include "cli/internal/routes/route/stream.h"

namespace vantel::cmd {
namespace {

// The matrix of a launch that needs it now: a bare launch on a terminal
// without --quillane loads it in the background, for the box picker to take
// once it is there, so that nothing waits for the relay tool.
quillane_matrix::MatrixPtr MatrixForStart(const verb_kit::ParsedArgs& parsed, const client_config::Config& cfg,
                                          const std::string& socket) {
  if (BackgroundMatrixLaunch(parsed, ::isatty(STDIN_FILENO) == 1)) {
    quillane_matrix::StartQuillaneLoad(cfg.ResolvedQuillaneBinFor(socket));
    return nullptr;
  }
  base::Result<quillane_matrix::MatrixPtr> m = quillane_matrix::LoadRelayMatrix(cfg.ResolvedQuillaneBinFor(socket));
  // A load error is dropped here rather than reported, so the start goes on with a null matrix,
  // just as it does for the background case.
  if (!m.ok() || *m == nullptr) return nullptr;
  // Records kept flat from before the gateway was known go under its default.
  if (!(*m)->DefaultGateway().empty()) (void)local_session::RehomeFlat((*m)->DefaultGateway());
  return *m;
}

box_select::SelectEnv EnvFor(const verb_kit::AttachFlags& flags) {
  box_select::SelectEnv env;
  env.is_verb_word = verb_kit::IsVerbWord;
  env.selector_user = verbs::reach::SelectorUser;
  // The lambda holds its own copy of flags, so the returned env does not depend on the caller's
  // reference staying alive.
  env.attach_refusal = [flags](std::string_view selector) { return verb_kit::AttachFlagsRefusal(flags, selector); };
  env.ssh_alias = verbs::sessions_io::SSHAliasForBox;
  env.usage = [] {
    base::StringWriter w;
    verb_kit::PrintUsage(w);
    return w.data();
  };
  env.save = [](client_config::Config& cfg) { return verb_kit::SaveConfig(cfg); };
  env.reload = [](client_config::Config& cfg) { return verb_kit::LoadVerbConfig(cfg); };
  return env;
}

}  // namespace

StartSelection SelectAtStart(const verb_kit::ParsedArgs& parsed, std::shared_ptr<client_config::Config> config,
                             const std::string& socket) {
  // Unpinned ssh routes of a box are tried by a quick connect.
  box_select::ReachabilityStep() = [](const std::string& host) { return verb_kit::ProbeLANHost(host); };

  StartSelection out;
  quillane_matrix::MatrixPtr matrix = MatrixForStart(parsed, *config, socket);
  const verb_kit::AttachFlags& f = parsed.flags;
  const box_select::CommandLine line{.args = parsed.args,
                                     .user = f.user,
                                     .sid = f.sid,
                                     .view = f.view,
                                     .ssh_host = f.ssh_host,
                                     .pick_print = f.pick_print,
                                     .terminal = ::isatty(STDIN_FILENO) == 1};
  const box_select::SelectEnv env = EnvFor(f);
  box_select::SelectOutcome outcome = box_select::SelectGateway(line, matrix.get(), *config, env);
  // A refusal brings its own text, stream and code. The result of the write is ignored, so the
  // exit code stands even if the text cannot be written.
  if (const auto* refusal = std::get_if<box_select::Refusal>(&outcome)) {
    (void)(refusal->to_stdout ? verb_kit::Stdout() : verb_kit::Stderr()).Write(refusal->text);
    out.exit = true;
    out.code = refusal->code;
    return out;
  }
  // Anything but a Selection would make std::get throw here.
  auto& sel = std::get<box_select::Selection>(outcome);
  if (sel.route) route::SelectRoute(sel.route);
  // Has to come before sel.cfg is moved out below, since it is handed the whole selection.
  box_select::ChooserInputs chooser =
      box_select::ChooserInputsFor(line, sel, ::isatty(STDIN_FILENO) == 1, env);

  out.config = std::make_shared<client_config::Config>(std::move(sel.cfg));
  out.gateway = sel.gateway;
  out.user = sel.user;
  out.named = sel.named;
  out.open_picker = chooser.open_picker;
  out.local_present = chooser.local_present;
  for (const ssh_config::Stanza& h : chooser.ssh_hosts) out.ssh_hosts.push_back(h.Alias);
  std::shared_ptr<const client_config::Config> cfg = out.config;
  // Captures shared owners, so names can be looked up after this function returns. When the matrix
  // was left to load in the background, the captured pointer is null and stays null even once that
  // load is done.
  out.display_name = [matrix, cfg](std::string_view key) {
    return box_select::DisplayGatewayName(key, matrix.get(), *cfg);
  };
  return out;
}

}  // namespace vantel::cmd
