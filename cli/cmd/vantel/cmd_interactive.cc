/*
 * Carries a start that no verb handled through to the end of the process. The small functions turn
 * flags and configuration into plain values; RunInteractive stores them, readies the relay daemon
 * or leaves that to the first relay pick, takes over the terminal and runs the session flow. The
 * settings sit in one process-wide object that only RunInteractive writes and other code reads
 * through RunWide, so they must be complete before the flow starts. Refusals before the take-over
 * end in ExitWithLine; after it, the way out has to hand the terminal back first.
 */
#include "cli/cmd/vantel/cmd_interactive.h"

#include <unistd.h>

#include "base/format.h"
#include "cli/app/box_picker/box_picker.h"
#include "cli/cmd/vantel/attach_step.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/app/attach_ends/exit_summary.h"
#include "cli/app/attach_ends/first_open.h"
#include "cli/internal/verb_support/verb_kit/status.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/routes/ensure/ensure.h"
#include "cli/internal/routes/relay_select/selector_init.h"
#include "cli/internal/routes/quillane_transport/quillane_transport.h"
#include "cli/internal/routes/relay_select/selector.h"
#include "cli/internal/routes/route/route.h"
#include "cli/internal/routes/route/stream.h"
#include "cli/internal/sessions/session_flow/session_flow.h"
#include "cli/internal/terminal/term_session/term_session.h"
#include "cli/internal/keys/terminal_io/stdin_reader.h"

namespace vantel::cmd {

namespace {

// Allocated once and never deleted, so no destructor runs at exit and a late reader still finds a
// live object.
RunSettings& Settings() {
  static RunSettings* s = new RunSettings;
  return *s;
}

// RunInteractive calls this only while the terminal is not yet taken over, so there is no mode to
// restore here.
[[noreturn]] void ExitWithLine(const std::string& text) {
  (void)verb_kit::Stderr().Write(std::string(verb_kit::ProgramName()) + ": " + text + "\n");
  term_session::ExitProcess(1);
}

}  // namespace

const RunSettings& RunWide() { return Settings(); }

std::string NoTerminalText() {
  const std::string prog(verb_kit::ProgramName());
  return "the interactive client needs a terminal and standard input is not one — run a verb instead (" + prog +
         " --help lists them)";
}

// Reads the box picker's own flag, not a copy, so the answer follows whatever the prologue or
// RunInteractive stored last.
bool RelayEnsurePending() { return app::box_picker::QuillaneEnsurePending().load() != 0; }

base::Duration ReconnectDeadline(base::Duration flag, const client_config::Config& cfg) {
  if (flag > base::Duration::zero()) return flag;
  // Zero and negative seconds count as unset. With no flag, 12 gives 12 s while 0 or -3 falls to
  // the default; a flag of -1 s with 7 configured gives 7 s.
  if (cfg.ReconnectTimeout.has_value() && *cfg.ReconnectTimeout > 0) return *cfg.ReconnectTimeout * base::kSecond;
  return client_config::kDefaultReconnectTimeoutSeconds * base::kSecond;
}

int DirectMode(const std::string& sid, bool view) {
  // Without a session the view flag has no say: an empty sid gives 0 even with --view.
  if (sid.empty()) return 0;
  return view ? 1 : 2;
}

bool BackgroundMatrixLaunch(const verb_kit::ParsedArgs& parsed, bool stdin_terminal) {
  // Without a terminal a launch is never bare, so it goes through the prologue and meets the
  // prologue's refusals before the one about the missing terminal.
  const bool bare = stdin_terminal && parsed.flags.sid.empty() && parsed.args.empty() && parsed.flags.ssh_host.empty();
  return bare && parsed.flags.quillane.empty();
}

base::Error RunQuillanePrologue(const std::string& socket, bool named, const std::string& gateway,
                                const std::string& quillane, int direct_mode, const client_config::Config& cfg) {
  (void)direct_mode;  // the take-over prompt that shows the warning again is not built yet
  // A route without a relay succeeds at once and leaves the flag set. The --quillane value is not
  // checked on this path.
  if (!route::routeHasRelay()) {
    app::box_picker::QuillaneEnsurePending().store(1);
    return {};
  }
  // The daemon comes first because the registration below uses the same socket. A failure returns
  // from here, before the pending flag is cleared.
  VANTEL_TRY(ensure::Socket(socket, cfg.ResolvedQuillaneBinFor(socket), cfg.AutostartEnabled()));
  app::box_picker::QuillaneEnsurePending().store(0);
  // A failed registration is only reported; the start goes on, unlike a failed ensure or a refused
  // --quillane.
  if (base::Error err = quillane_transport::Register(socket, route::serviceName(), cfg.CarrierCeiling())) {
    (void)verb_kit::Stderr().Write(base::Sprintf("%s: register carrier ceiling: %v\n", verb_kit::ProgramName(), err));
  }
  std::shared_ptr<relay_select::Selector> selector = named
                                                         ? relay_select::InitRelaySelectorFor(socket, gateway)
                                                         : relay_select::InitRelaySelector(socket);
  (void)relay_select::PrintSelectorInit(selector, verb_kit::Stderr());
  // The selector can be null here. That ends the start only when --quillane named a relay, since
  // there is then nothing to pick it from.
  relay_select::Install(selector);
  if (!quillane.empty()) {
    if (selector == nullptr) return base::Errorf("--quillane %s: this route has no relays", quillane);
    // The relay --quillane names (by id or address) is the one this run dials first.
    if (!selector->useRelayForRun(quillane)) return base::Errorf("--quillane %s: no such relay on this gateway", quillane);
  }
  return {};
}

void RunInteractive(const verb_kit::ParsedArgs& parsed, const StartSelection& selection,
                    std::shared_ptr<client_config::Config> config, const std::string& socket,
                    client_auth::AuthState auth) {
  const verb_kit::AttachFlags& f = parsed.flags;
  RunSettings& s = Settings();
  // Set before the prologue, which is passed the direct mode.
  s.reconnect_deadline = ReconnectDeadline(f.reconnect_timeout, *config);
  s.direct_mode = DirectMode(f.sid, f.view);

  const bool stdin_terminal = ::isatty(STDIN_FILENO) == 1;
  if (BackgroundMatrixLaunch(parsed, stdin_terminal)) {
    // Skipping the prologue also skips building the selector and registering the ceiling, not just
    // starting the daemon.
    app::box_picker::QuillaneEnsurePending().store(1);  // the first relay pick makes the relay daemon ready
  } else {
    if (base::Error err = RunQuillanePrologue(socket, selection.named, selection.gateway, f.quillane,
                                              s.direct_mode, *config)) {
      ExitWithLine(err.Text());
    }
  }

  // The client takes the terminal over from here: without one the start
  // ends with a line that says so (the raw mode's own error would be
  // "inappropriate ioctl for device"). The prologue's refusals come first.
  if (!stdin_terminal) ExitWithLine(NoTerminalText());
  base::Result<term_session::Restore> restore = term_session::Enter();
  if (!restore.ok()) ExitWithLine(restore.error().Text());
  // Follows the take-over directly and is given its restore, to keep short the time in which a
  // signal would find the terminal changed and no handler in place.
  std::shared_ptr<term_session::SignalExit> signals = term_session::InstallSignalExit(*restore);
  try {
    app::attach_ends::SetCursorRowAtOpen(term_session::ProbeTerminal().cursor_row);
    (void)terminal_io::stdinChunks();

    s.view = f.view;
    // --away without a session is dropped here, so readers of the settings need not check the sid
    // again.
    s.away = f.away && !f.sid.empty();
    s.relay = f.quillane;
    s.pick_print = f.pick_print;

    // The steps must be in place before Run is called on the next line.
    InstallSessionFlowSteps();
    // The auth state is moved into the record and must not be used after this call; the
    // configuration is shared, not given up.
    base::Error err = session_flow::Run({.socket = socket,
                                         .restore = *restore,
                                         .sid = f.sid,
                                         .gateway = selection.gateway,
                                         .open_entry = selection.open_picker,
                                         .local_present = selection.local_present,
                                         .record = {.auth = std::move(auth),
                                                    .cfg = config,
                                                    .user_flag = f.user,
                                                    .ssh_hosts = selection.ssh_hosts},
                                         .view = f.view});
    // Called for success and failure alike, with err telling them apart. This function is
    // [[noreturn]], so control must not come back past this call.
    term_session::FinishRun(
        signals.get(), *restore, err,
        {.classify = verb_kit::ClassifyChainError, .exit_summary = app::attach_ends::PrintExitSummary});
  } catch (...) {
    // A fault still hands the terminal back before it goes on.
    (*restore)();
    throw;
  }
}

}  // namespace vantel::cmd
