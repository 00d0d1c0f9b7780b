// `gateways` on a terminal: the box picker as a program of its own. The
// person picks a box, a user and a route; the pick is saved and the process
// is replaced by a fresh run of the program on that route, which attaches as
// a bare launch would. Nothing is attached inside this process.
#include <unistd.h>

#include <string>

#include "cli/app/box_picker/box_picker.h"
#include "cli/internal/config/client_config/update.h"
#include "cli/internal/keys/key_source/key_source.h"
#include "cli/internal/terminal/term_session/full_screen.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/internal/verb_support/verb_kit/cmd_self_exec.h"

namespace vantel::app::box_picker {

namespace {

// Aliases the ssh management verb takes for its own words.
bool SSHVerbWord(std::string_view alias) { return alias == "add" || alias == "list" || alias == "rm"; }

}  // namespace

ReexecFn& ReexecHook() {
  static ReexecFn fn = [](const std::vector<std::string>& args) { return verb_kit::ReexecIntoGateway(args); };
  return fn;
}

std::vector<std::string> ReexecArgs(const Pick& pick, const Config& cfg) {
  switch (pick.kind) {
    case kLocal: return {std::string(client_config::kLocalRoute)};
    case kSSH: {
      // `ssh add|list|rm` would run the ssh verb: those aliases go through
      // their box instead.
      const BoxPref* box = cfg.BoxFor(pick.key);
      if (SSHVerbWord(pick.key) && box != nullptr) return {box->ID, "--ssh", pick.key};
      return {"ssh", pick.key};
    }
    default: return {};  // a bare run starts from the saved last gateway
  }
}

int GwREPLChooseWith(GatewayUI& ui, const ReexecFn& reexec, Config cfg) {
  if (!ui.chosen) return 0;
  const Pick p = ui.PickFocused();
  if (!p.ok) return 0;
  if (p.kind == kRelay || p.kind == kUnset) cfg.LastGateway = p.key;
  if (!p.user.empty()) cfg.SetGatewayLastUser(p.key, p.user);
  // A run started on a save that failed would open the gateway the file
  // still names, not the one picked.
  if (base::Result<client_config::UpdateResult> saved = client_config::Update(cfg); !saved.ok()) {
    (void)verb_kit::Stderr().Write(std::string(verb_kit::ProgramName()) + ": " + saved.error().Text() + "\n");
    return 1;
  }
  return reexec(ReexecArgs(p, cfg));
}

int RunGwREPL(GwREPLArgs a) {
  GatewayUI ui;
  ui.cfg = std::make_shared<Config>(std::move(a.cfg));
  ui.route = std::move(a.route);
  ui.route.LocalName = LocalRouteName(*ui.cfg);
  ui.counts = SessionCountsByRoute;
  key_source::StdinKeySource keys(STDIN_FILENO);
  ui.keys = &keys;
  ui.socket = a.socket;
  ui.bin = a.bin;
  ui.matrix = ui.route.Matrix;
  ui.ReloadRelayPins();
  ui.runSSH = BoundedRunSSH;
  ui.adverts = std::make_shared<advert_cache::AdvertCache>(advert_cache::ProgramSource(), AdvertTimeout());
  ui.installed = AccountInstalled;
  WatchConfig(ui);
  const std::string last = ui.cfg->LastGateway;
  std::tie(ui.lastBoxID, ui.lastBoxUser) = BoxFocusFor(last, ui.cfg->GatewaySelectedUser(last), *ui.cfg);
  base::Error raw = term_session::RunFullScreen([&ui] {
    ui.RebuildBoxes();
    ui.Loop();
  });
  if (raw) return a.fallback ? a.fallback() : 1;
  return GwREPLChooseWith(ui, ReexecHook(), *ui.cfg);
}

}  // namespace vantel::app::box_picker
