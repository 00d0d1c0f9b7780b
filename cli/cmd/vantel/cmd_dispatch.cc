#include "cli/cmd/vantel/cmd_dispatch.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "cli/app/harness_attach/harness_attach_keys.h"
#include "cli/app/harness_attach/harness_attach_loop.h"
#include "cli/verbs/activity/activity_cmd.h"
#include "cli/verbs/box/box_cmd.h"
#include "cli/verbs/config/config_cmd.h"
#include "cli/internal/verb_support/verb_kit/cmd_docs.h"
#include "cli/app/picker/picker_load.h"
#include "cli/verbs/sessions/sessions_rows.h"
#include "cli/verbs/devices/devices_cmd.h"
#include "cli/internal/verb_support/verb_kit/cmd_global_flags.h"
#include "cli/internal/verb_support/verb_kit/cmd_help.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_config.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_flags.h"
#include "cli/internal/verb_support/verb_kit/cmd_version.h"
#include "cli/verbs/exec/exec_cmd.h"
#include "cli/verbs/agent/agent_verb.h"
#include "cli/verbs/ext/extension_ext_verbs.h"
#include "cli/verbs/extension_verb/extension_verb.h"
#include "cli/verbs/sessions/sessions_drops.h"
#include "cli/verbs/doctor/doctor_cmd.h"
#include "cli/verbs/ctl/ctl_verb.h"
#include "cli/verbs/gateways/gateways_cmd.h"
#include "cli/verbs/harness/harness_env.h"
#include "cli/verbs/harness/harness_help.h"
#include "cli/verbs/harness/harness_ls.h"
#include "cli/app/box_picker/box_picker.h"
#include "cli/internal/routes/box_select/routes.h"
#include "cli/verbs/harness/harness_help.h"
#include "cli/verbs/reach/reach_target.h"
#include "cli/verbs/reach/reach_verb.h"
#include "cli/verbs/mcp/mcp_verb.h"
#include "cli/verbs/message/message_verbs.h"
#include "cli/verbs/notify/hello_origin.h"
#include "cli/verbs/notify/notify_cmd.h"
#include "cli/verbs/relays/relays_cmd.h"
#include "cli/verbs/relays/transport_cmd.h"
#include "cli/verbs/route/route_cmd.h"
#include "cli/verbs/sessions/sessions_verb.h"
#include "cli/verbs/settings/settings_cmd.h"
#include "cli/verbs/skill/skill_cmd.h"
#include "cli/verbs/ssh/ssh_cmd.h"
#include "cli/verbs/update/update_cmd.h"
#include "cli/verbs/lock_passphrase/lock_passphrase.h"
#include "cli/internal/routes/client_auth/login.h"

namespace vantel::cmd {
using verb_kit::DispatchResult;

namespace {

// Verbs whose usage check runs in both passes before anything else.
constexpr std::string_view kPrecheckVerbs[] = {"devices", "gateways", "gateway", "gw",
                                               "sessions", "agent", "activity", "notify", "exec"};

template <class T, std::size_t N>
bool Contains(const T (&list)[N], std::string_view word) {
  for (const T& w : list) {
    if (std::string_view(w) == word) return true;
  }
  return false;
}

// The common usage check of a node's words: its flags hoisted and parsed.
// -1 when the words pass; otherwise the exit code (a page was printed).
int CheckUsage(const verb_kit::CmdNode& node, const std::vector<std::string>& words) {
  std::unique_ptr<base::FlagSet> fs = verb_kit::VerbFlagSetOrEmpty(node);
  verb_kit::ParseOutcome r = ParseVerbFlags(node, *fs, verb_kit::HoistFlags(*fs, words));
  return r.stop ? r.code : -1;
}

// The usage check of the deepest node the words reach below a verb.
int CheckVerbUsage(std::string_view verb, const std::vector<std::string>& words) {
  verb_kit::HelpTargetResult t = verb_kit::HelpTarget(verb, words);
  if (t.node == nullptr) return -1;
  return CheckUsage(*t.node, t.rest);
}

// Paths whose own parse defines flags the help tree's sets do not list: their
// verbs name an unknown flag themselves.
constexpr std::string_view kOwnFlagPaths[] = {"gateways list", "notify push"};

// A dashed word where a verb's first argument or sub-verb stands, that names
// none of its flags, is refused as the flag parser refuses one, in every
// verb, before the verb's own checks read it as an address, a code, a
// sub-verb or a setting. -1 when the words pass.
int RefuseUnknownLeadingFlag(const verb_kit::CmdNode& node, const std::vector<std::string>& words) {
  if (Contains(kOwnFlagPaths, verb_kit::RelativePath(node))) return -1;
  std::unique_ptr<base::FlagSet> fs = verb_kit::VerbFlagSetOrEmpty(node);
  const std::string* flag = verb_kit::LeadingUnknownFlag(*fs, words);
  if (flag == nullptr) return -1;
  return verb_kit::UnknownFlagFail(node, verb_kit::NewVerbFlagSet(node).get(), *flag);
}

bool IsGatewaysVerb(std::string_view verb) { return verb == "gateways" || verb == "gateway" || verb == "gw"; }

// The sessions rows are the session picker's: its entries and notices.
void InstallSessionsRowsSteps() {
  verbs::sessions::RowsPickerStep() = verbs::sessions::RowsPickerSteps{.entries = app::picker::pickerEntries,
                                                                       .local_notice = app::picker::localListNotice};
}

// `harness attach <ref>`: the terminal on one harness, as a terminal
// multiplexer's client attaches: replay then live output untouched, keys to
// the harness while this client holds the writer role, Ctrl+T to ask for the
// role, the detach key (Ctrl+Q unless --detach-key says another) to leave.
// The verb's words and box are the harness verbs'; the screen is the harness
// attach's. Without an environment only its words are checked (-1 goes on).
int RunHarnessAttach(const std::vector<std::string>& args, const verbs::reach::ReachEnv* env) {
  namespace harness = verbs::harness;
  using app::harness_attach::HarnessAttach;
  const verb_kit::CmdNode& node = harness::LeafNode("attach");
  std::unique_ptr<base::FlagSet> fs = harness::LeafFlagSet(node);
  verbs::reach::BoxFlagValues box;
  harness::RefLeaf leaf = harness::ParseHarnessRefLeaf(node, *fs, &box, args);
  if (leaf.code >= 0) return leaf.code;
  base::Result<unsigned char> detach = app::harness_attach::HarnessDetachKey(harness::FlagText(*fs, "detach-key"));
  if (!detach.ok()) return verb_kit::UsageFail(node, fs.get(), "harness attach: %v", detach.error());
  if (env == nullptr) return -1;
  const app::harness_attach::Terminal term = app::harness_attach::HarnessAttachTerminal()();
  if (::isatty(term.in_fd) != 1) {
    // A box that names nothing is said first, as every other harness verb
    // says it: making the client dials nothing.
    if (auto client = harness::HarnessClient(*env, box); !client.ok()) return harness::HarnessFail(node, box, client.error());
    return verb_kit::UsageFail(node, fs.get(), "harness attach: needs a terminal");
  }
  const bool view = harness::FlagOn(*fs, "view");
  harness::SignalContext sig = harness::HarnessSignalContext()();
  const int code = harness::WithHarness(node, box, *env, [&](harness_client::Client& client) -> base::Error {
    VANTEL_ASSIGN_OR_RETURN(protocol::HarnessInfo info, harness::ResolveHarnessInfo(client, leaf.ref));
    HarnessAttach attach(client, info.harness, term, *detach, view, harness::IsACPHarness(info));
    return attach.Run(sig.ctx);
  });
  sig.stop();
  return code;
}

// Puts the verb in place of the harness group's pending attach leaf. Called
// once at start, before anything is dispatched.
void InstallHarnessAttach() { verbs::reach::FillReachGroup("harness", {}, {{"attach", RunHarnessAttach}}); }

// The reach groups' handlers this program is built with, in place once.
void FillReachGroups() {
  static const bool filled = (verbs::message::InstallMessageVerbs(), verbs::harness::InstallHarnessVerbs(),
                               InstallHarnessAttach(), verbs::mcp::InstallMCPVerb(), true);
  (void)filled;
}

std::string Getenv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return std::string(v != nullptr ? v : "");
}

// What the reach verbs (and the notify family) work with in the second pass.
verbs::reach::ReachEnv ReachEnvOf(const verb_kit::VerbCall& call) {
  verbs::reach::ReachEnv env;
  env.cfg = call.deps->config;
  env.socket_flag = call.deps->socket;
  env.auth = route::AuthState{
      .user = call.deps->auth.user, .signers = call.deps->auth.signers, .origin = call.deps->auth.origin};
  env.out = call.out;
  env.getenv = Getenv;
  verbs::reach::InstallTargetSeams(env);
  return env;
}

// `gateways`; a bare run on a terminal opens the box picker, which runs the
// program again on its pick.
int RunGateways(const verb_kit::VerbCall& call) {
  verbs::gateways::GwRun run = verbs::gateways::RunGw(verbs::gateways::GwCall{
      .socket = call.deps->socket, .auth = call.deps->auth, .words = call.words, .out = call.out});
  if (!run.pick) return run.code;
  verbs::gateways::GwPick& pick = *run.pick;
  app::box_picker::GwREPLArgs repl{.socket = pick.socket, .bin = pick.tool, .route = {}, .cfg = pick.cfg, .fallback = {}};
  repl.route.Matrix = pick.matrix;
  repl.route.SSH = box_select::CurrentSSHHosts();
  repl.route.LocalPresent = box_select::LocalRoutePresent(pick.cfg);
  // A terminal that refuses raw mode gets the listing without liveness.
  repl.fallback = [&]() -> int { return pick.fallback(app::box_picker::SelectableRouteCount(repl.route) != 0); };
  return app::box_picker::RunGwREPL(std::move(repl));
}

}  // namespace

DispatchResult DispatchPrecheck(const verb_kit::VerbCall& call) {
  FillReachGroups();
  // The extension verb splits its own flags from the extension's options.
  if (call.verb == "extension") return {0, false};
  if (const verbs::reach::ReachGroup* g = verbs::reach::FindReachGroup(call.verb)) {
    verbs::reach::ReachPrecheckResult r = ReachPrecheck(*g, call.words, *call.out);
    return {r.code, r.handled};
  }
  if (!Contains(kPrecheckVerbs, call.verb)) return {0, false};
  if (call.verb == "notify") {
    verbs::notify::NotifyPrecheckResult r = verbs::notify::NotifyPrecheck(call.words);
    return {r.code, r.handled};
  }
  if (call.verb == "devices") return verbs::devices::DevicesPrecheck(call.words, *call.out);
  if (call.verb == "activity") {
    verbs::activity::ActivityArgs a = verbs::activity::PrecheckActivity(call.words, *call.out);
    return {a.code, a.done};
  }
  if (call.verb == "sessions") {
    verbs::sessions::SessionsPrecheckResult r = verbs::sessions::SessionsPrecheck(call.words);
    return {r.code, r.done};
  }
  if (call.verb == "exec") {
    verbs::exec::ExecArgs e = verbs::exec::PrecheckExec(call.words);
    return {e.code, e.stop};
  }
  if (call.verb == "agent") {
    verbs::agent::AgentArgs a = verbs::agent::PrecheckAgent(call.words);
    return {a.code, a.handled};
  }
  if (IsGatewaysVerb(call.verb)) {
    int code = verbs::gateways::GatewayPrecheck(call.words, *call.out);
    return {code < 0 ? 0 : code, code >= 0};
  }
  int code = CheckVerbUsage(call.verb, call.words);
  if (code == -1) return {0, false};
  return {code, true};
}

DispatchResult DispatchUnresolved(const verb_kit::VerbCall& call) {
  const std::string& verb = call.verb;
  const std::vector<std::string>& w = call.words;
  if (verb == "box") return {verbs::box::RunBox(w, *call.out), true};
  if (verb == "ctl") return {verbs::ctl::RunCtl(w, *call.out), true};
  if (verb == "transport") return {verbs::relays::RunTransport(w, *call.out), true};
  if (verb == "relays") return {verbs::relays::RunRelaysVerb(w, call.socket_flag, *call.out), true};
  if (verb == "ext") return {verbs::ext::RunExt(w, *call.out), true};
  if (verb == "extension") return {verbs::extension_verb::RunExtension(w, *call.out), true};
  if (verb == "route") return {verbs::route::RunRoute(w, *call.out), true};
  if (verb == "skill") return {verbs::skill::RunSkill(w, *call.out), true};
  if (verb == "config") return {verbs::config::runConfig(w, *call.out), true};
  if (verb == "settings") return {verbs::settings::runSettingsVerb(w, *call.out), true};
  if (verb == "ssh") {
    if (w.empty() || w.front() == "rm" || w.front() == "add" || w.front() == "list")
      return {verbs::ssh::RunSSH(w, *call.out), true};
    return {0, false};  // ssh <host>: an attach over ssh
  }
  if (verb == "docs") return {verb_kit::RunDocs(w, *call.out), true};
  if (verb == "update") return {verbs::update::RunUpdate(w, *call.out), true};
  if (verb == "doctor" || verb == "status") return {verbs::doctor::RunDoctorVerb(call), true};
  if (verb == "notify") {
    // A raise in a session reads no configuration; the sub-verbs and the
    // hand-over in a harness wait for the second pass.
    if (!w.empty() && verbs::notify::IsNotifySubVerb(w.front())) return {0, false};
    if (verb_kit::InsideHarness()) return {0, false};
    return {verbs::notify::RunNotifyRaise(w, Getenv, verbs::notify::OpenNotifyTTY(), *call.out), true};
  }
  if (verb == "version") return {verb_kit::RunVersion(w, *call.out), true};
  if (verb == "sessions" && !w.empty() && w.front() == "drops") {
    return {verbs::sessions::RunSessionsDrops(std::vector<std::string>(w.begin() + 1, w.end()), call.socket_flag,
                                              *call.out),
            true};
  }
  if (verb == "lock-passphrase") {
    if (!w.empty()) return {verb_kit::StrayArgsFail(verb_kit::HelpNode({"lock-passphrase"}), nullptr, w), true};
    return {verbs::lock_passphrase::RunLockPassphraseStep()(), true};
  }
  return {0, false};
}

DispatchResult DispatchSubcommand(const verb_kit::VerbCall& call) {
  if (call.verb == "sessions") {
    verbs::sessions::InstallSessionsSteps();
    InstallSessionsRowsSteps();
  }
  const verb_kit::CmdNode* node = verb_kit::FindVerb(call.verb);
  verb_kit::ClientKind() = std::string(node ? verb_kit::ClientKindByVerb(node->name) : std::string_view("tui"));
  // Every login's hello carries the verb's kind, or the role's override.
  client_auth::Defaults().ClientKind = verb_kit::ClientKind();
  client_auth::Defaults().ClientKindOverride = verb_kit::ClientKindOverride();
  // Which session the logins of this run come from, when the verb says.
  verbs::notify::ApplyHelloOrigin(call.verb, call.words, Getenv, verb_kit::LoadVerbConfig);

  verb_kit::HelpTargetResult t = verb_kit::HelpTarget(call.verb, call.words);
  if (t.node != nullptr && !t.rest.empty() && verb_kit::IsHelpWord(t.rest.front())) {
    std::unique_ptr<base::FlagSet> fs = NewVerbFlagSet(*t.node);
    PrintVerbHelp(*call.out, *t.node, fs.get());
    return {0, true};
  }

  if (t.node != nullptr) {
    if (int code = RefuseUnknownLeadingFlag(*t.node, t.rest); code >= 0) return {code, true};
  }

  if (DispatchResult r = DispatchPrecheck(call); r.handled) return r;
  if (DispatchResult r = DispatchUnresolved(call); r.handled) return r;
  if (!call.deps) return {0, false};

  if (const verbs::reach::ReachGroup* g = verbs::reach::FindReachGroup(call.verb)) {
    verbs::reach::ReachEnv env = ReachEnvOf(call);
    return {verbs::reach::RunReachGroup(*g, call.words, &env), true};
  }
  if (call.verb == "notify") {
    return {verbs::notify::RunNotify(call.words,
                                     verbs::notify::NotifyEnv{ReachEnvOf(call), verbs::sessions::SessionsEnvOf(call)}),
            true};
  }
  if (call.verb == "sessions")
    return {verbs::sessions::RunSessions(call.words, verbs::sessions::SessionsEnvOf(call)), true};
  if (call.verb == "exec") return {verbs::exec::RunExecCmd(call.words, verbs::sessions::SessionsEnvOf(call)), true};
  if (call.verb == "agent") return {verbs::agent::RunAgent(call.words, verbs::sessions::SessionsEnvOf(call)), true};
  if (call.verb == "activity")
    return {verbs::activity::RunActivity(call.words, verbs::sessions::SessionsEnvOf(call)), true};
  if (IsGatewaysVerb(call.verb)) {
    return {RunGateways(call), true};
  }
  if (call.verb == "devices") return {verbs::devices::RunDevices(call), true};
  return {0, false};
}

}  // namespace vantel::cmd
