#include "cli/cmd/vantel/cmd_main.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "cli/app/host_terminal/host_terminal_host.h"
#include "cli/internal/sessions/resume_report/resume_report.h"
#include "base/exit_join.h"
#include "base/fd.h"
#include "base/files.h"
#include "base/format.h"
#include "cli/cmd/vantel/cmd_dispatch.h"
#include "cli/internal/verb_support/verb_kit/cmd_global_flags.h"
#include "cli/cmd/vantel/cmd_interactive.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_lock_gate.h"
#include "cli/internal/verb_support/verb_kit/cmd_self_exec.h"
#include "cli/cmd/vantel/cmd_start_identity.h"
#include "cli/cmd/vantel/cmd_start_select.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/internal/verb_support/verb_kit/cmd_usage.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_config.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_flags.h"
#include "cli/internal/boxes/box_sync/box_sync.h"
#include "cli/internal/routes/client_auth/login.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/build_version/build_version.h"
#include "cli/internal/terminal/term_session/term_session.h"
#include "cli/verbs/ext/extension_dial.h"
#include "cli/internal/routes/route/stream.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/config/client_config/relay_socket.h"
#include "cli/internal/sessions/local_session/local_session.h"
#include "cli/internal/sessions/local_session/local_session_instance.h"
#include "cli/internal/screen_text/glyph/glyph.h"
#include "cli/verbs/extension_commands/extension_route.h"
#include "cli/verbs/relays/transport_cmd.h"
#include "cli/verbs/session_start/session_start.h"

namespace vantel::cmd {
using verb_kit::ProgramName;
using verb_kit::Stderr;
using verb_kit::Stdout;

namespace {

LoadConfigFn& LoadConfigStep() {
  static LoadConfigFn fn = DefaultLoadConfig;
  return fn;
}

// The build channel is checked before anything else: a bad build stops here.
bool CheckBuildChannel() {
  if (channel::Parse(build_channel::Text()).ok()) return true;
  (void)Stderr().Write(base::Sprintf("vantel: bad build: VANTEL_CHANNEL=%q is not a channel (want %q or %q)\n",
                                     build_channel::Text(), channel::kProductionText, channel::kBetaText));
  return false;
}

// An environment variable, empty when unset.
std::string_view Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string_view() : std::string_view(v);
}

void DisableMouseReporting(std::string_view verb) {
  if (!::isatty(STDIN_FILENO) || verb == "notify" || verb == "ext") return;
  (void)Stdout().Write(kMouseReportingOff);
}

}  // namespace

std::string ConfigPath() {
  return base::filepath::Join(build_channel::UserDir(), build_channel::Names().ClientConfigFile);
}

base::Error DefaultLoadConfig() {
  // Only a small regular file is read: a link to a device or a FIFO in its
  // place must neither exhaust memory nor hang the start.
  base::Result<std::string> data = base::ReadRegularFile(ConfigPath(), client_config::kMaxConfigBytes);
  if (!data.ok() && !base::Is(data.error(), base::kNotExist)) return data.error();
  return {};
}

ScopedLoadConfig::ScopedLoadConfig(LoadConfigFn fn) : old_(std::move(LoadConfigStep())) {
  LoadConfigStep() = std::move(fn);
}

ScopedLoadConfig::~ScopedLoadConfig() { LoadConfigStep() = std::move(old_); }

namespace {

// One line for output that never arrived, after the verb has run: a verb
// that succeeded without its output did not succeed. A verb that already
// failed keeps its own code.
int FinishWithOutput(int code) {
  base::Error lost = verb_kit::StdoutFailure();
  if (!lost) return code;
  (void)Stderr().Write(std::string(build_channel::Names().Client) + ": " + lost.Text() + "\n");
  return code == 0 ? 1 : code;
}

int RunProgram(int argc, char** argv, std::shared_ptr<std::function<void()>>* release) {
  // An agent program's session-start hook touches no other start-up step.
  verbs::session_start::ExitIfInternal(argc, argv);
  // The glyph set is chosen before anything is drawn.
  glyph::Use(glyph::For(
      glyph::ModeFor(Env("VANTEL_ICONS"), Env("LC_ALL"), Env("LC_CTYPE"), Env("LANG"), Env("TERM"))));
  if (!CheckBuildChannel()) return 2;
  // The launcher's words for trell leave the environment before any thread
  // runs: removing them later races with threads that start processes.
  app::host_terminal::TakeLauncherWords();
  resume_report::Start();
  verb_kit::InitHelpTree(build_channel::Names().Client);
  // Every login's hello tells the daemon which build it speaks to; the
  // daemon lists it as the attached client's version.
  client_auth::Defaults().ClientVersion = std::string(build_version::Version());
  box_sync::InstallSyncStep(Stderr());  // every login from here on syncs the box it reached
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // Launched by a launch agent in inetd mode, standard error may be the very
  // socket the service's bytes go to: moved away before anything can print.
  verbs::ext::GuardStdioDialStderr(args);
  // The usage lists the installed extensions' commands.
  verb_kit::ScopedExtensionBlock extension_block(verbs::extension_commands::ExtensionUsageBlock);

  // `version` and the help words are answered before any flag is parsed.
  if (!args.empty()) {
    if (args.front() == "--version" || args.front() == "version") {
      verb_kit::VerbCall call{.verb = "version", .words = {args.begin() + 1, args.end()}, .out = &Stdout()};
      return DispatchSubcommand(call).code;
    }
    if (verb_kit::IsHelpWord(args.front())) {
      verb_kit::PrintUsage(Stdout());
      return 0;
    }
  }

  // An installed extension's command runs ahead of the built-in verbs.
  if (std::optional<int> code = verbs::extension_commands::ExitIfExtensionCommand(args)) return *code;

  verb_kit::ParsedArgs parsed = verb_kit::ParseAttachFlags(args);
  if (parsed.exit) return parsed.code;
  // Relay opens ask the relay daemon for the transport mode the user chose.
  route::SetTransportFlag(parsed.flags.transport);
  const std::string verb = parsed.args.empty() ? std::string() : parsed.args.front();
  DisableMouseReporting(verb);

  // A transport value the configuration could not use is told once a run,
  // before any verb; what else the load says is the later loads' to report.
  {
    client_config::Config early;
    (void)client_config::Load(early);
    (void)verbs::relays::ReportStaleTransport(Stderr(), early);
  }

  // First pass: help, every usage check, and the verbs that need no identity.
  verb_kit::VerbCall call{.verb = verb,
                          .words = parsed.args.empty()
                                       ? std::vector<std::string>()
                                       : std::vector<std::string>(parsed.args.begin() + 1, parsed.args.end()),
                          .out = &Stdout(),
                          .socket_flag = parsed.flags.socket,
                          .user_flag = parsed.flags.user,
                          .key_flag = parsed.flags.key};
  if (verb_kit::DispatchResult r = DispatchSubcommand(call); r.handled) return r.code;

  if (base::Error err = LoadConfigStep()()) {
    (void)Stderr().Write(base::Sprintf("%s: read config: %v\n", ProgramName(), err));
    return 1;
  }

  auto config = std::make_shared<client_config::Config>();
  if (base::Error err = verb_kit::LoadVerbConfig(*config)) {
    (void)Stderr().Write(base::Sprintf("%s: read config: %v\n", ProgramName(), err));
    return 1;
  }
  if (std::optional<int> code = verb_kit::EnforceLockGate(*config, verb, call.words, ::isatty(STDIN_FILENO) == 1)) {
    return *code;
  }
  const std::string socket = client_config::ResolveSocket(parsed.flags.socket, Env("QUILLANE_TRANSPORT_SOCK"),
                                                          config->Socket, config->Transport);

  // Local session records move to the daemon instances they are known to
  // belong to, and records of the legacy single user get that user's name.
  local_session::rehomeKnownInstances(*config);
  (void)local_session::StampUsers(config->LegacyUsers());

  StartSelection selection = SelectAtStart(parsed, config, socket);
  if (selection.exit) return selection.code;
  config = selection.config;

  if (std::optional<int> code = verb_kit::RefuseSessionsPrefixStep()(verb, call.words, *config)) return *code;

  base::Result<std::string> user = RequireGatewayUser({.user_flag = selection.user,
                                                       .verb = verb,
                                                       .words = call.words,
                                                       .gateway = selection.gateway,
                                                       .cfg = config.get(),
                                                       .stdin_terminal = ::isatty(STDIN_FILENO) == 1,
                                                       .display_name = selection.display_name});
  if (!user.ok()) {
    (void)Stderr().Write(std::string(ProgramName()) + ": " + user.error().Text() + "\n");
    return 1;
  }
  base::Result<client_auth::AuthState> auth = RunCredentials(*user, parsed.flags.key, release);
  if (!auth.ok()) {
    (void)Stderr().Write(std::string(ProgramName()) + ": " + auth.error().Text() + "\n");
    return 1;
  }

  // Second pass: the verbs that need an identity.
  call.deps = verb_kit::ResolvedDeps{.socket = socket, .auth = *auth, .config = config};
  if (verb_kit::DispatchResult r = DispatchSubcommand(call); r.handled) return r.code;

  RunInteractive(parsed, selection, config, socket, std::move(*auth));
}

}  // namespace

int Main(int argc, char** argv) {
  verb_kit::ResetStdoutFailure();
  if (argc > 0) verb_kit::SetArgv0(argv[0]);
  // The signers' agent connection is released however the run ends; the
  // agent refresher may have replaced it in the same cell meanwhile.
  std::shared_ptr<std::function<void()>> release;
  const int code = RunProgram(argc, argv, &release);
  if (release && *release) (*release)();
  const int finished = FinishWithOutput(code);
  // A step the run stopped waiting for ends within its own bound; the exit
  // waits for it, or leaves without tearing anything down under it.
  if (!base::JoinLetGoThreads(std::chrono::steady_clock::now() + std::chrono::seconds(2))) {
    term_session::ExitProcess(finished);  // the tunnels closed, the output flushed, then _exit
  }
  return finished;
}

}  // namespace vantel::cmd
