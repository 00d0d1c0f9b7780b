#include "cli/verbs/harness/harness_env.h"

#include <csignal>
#include <unistd.h>

#include <utility>

#include "base/format.h"
#include "cli/internal/routes/client_auth/guard.h"
#include "cli/internal/routes/addr/addr.h"
#include "cli/internal/routes/agent_target/agent_target.h"
#include "cli/internal/routes/agent_target/box_target.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/sessions/exec_run/exec_run.h"
#include "cli/internal/routes/route/stream.h"
#include "cli/internal/keys/terminal_io/terminal_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/status.h"

namespace vantel::verbs::harness {
namespace {

// The --box value, or "local" for this machine's daemon.
std::string BoxLabel(const reach::BoxFlagValues& box) {
  return display_text::Clean(box.box.empty() ? std::string("local") : box.box);
}

}  // namespace

base::Error NewLineError(std::string line) {
  std::string text = line;
  return base::Error::Make(LineError{std::move(line)}, std::move(text));
}

base::Error NewWaitTimeout(base::Duration after, std::string state) {
  std::string text = base::Sprintf("wait: timed out after %s (state %s)", base::FormatDuration(after), state);
  return base::Error::Make(WaitTimeout{after, std::move(state)}, std::move(text));
}

ClockFn& HarnessClock() {
  static ClockFn* fn = new ClockFn([] { return base::Time::Now().Local(); });
  return *fn;
}

TermSizeFn& HarnessTermSize() {
  static TermSizeFn* fn = new TermSizeFn([] {
    base::Result<terminal_io::WinSize> ws = terminal_io::Size(STDOUT_FILENO);
    if (!ws.ok() || ws->cols <= 0 || ws->rows <= 0 || ws->cols > 0xFFFF || ws->rows > 0xFFFF) return TermSize{};
    return TermSize{.cols = static_cast<uint16_t>(ws->cols), .rows = static_cast<uint16_t>(ws->rows), .ok = true};
  });
  return *fn;
}

SignalContextFn& HarnessSignalContext() {
  static SignalContextFn* fn = new SignalContextFn([] {
    auto [ctx, cancel] = base::WithCancelCause(base::Background());
    std::function<void()> unwatch = exec_run::CancelOnSignals(cancel, {SIGINT, SIGTERM, SIGHUP});
    return SignalContext{.ctx = ctx, .stop = [unwatch = std::move(unwatch), cancel = cancel]() mutable {
                           unwatch();
                           cancel(base::Error());
                         }};
  });
  return *fn;
}

base::Result<std::shared_ptr<harness_client::Client>> HarnessClient(const reach::ReachEnv& env,
                                                                     const reach::BoxFlagValues& box) {
  std::shared_ptr<const client_config::Config> cfg = env.cfg;
  if (!cfg) cfg = std::make_shared<const client_config::Config>();
  VANTEL_ASSIGN_OR_RETURN(agent_target::Target target, agent_target::NewBoxTarget(box.box, box.ssh, box.quillane,
                                                                                  env.socket_flag, cfg, env.auth));
  return HarnessClientFor()(target);
}

int WithHarness(const verb_kit::CmdNode& node, const reach::BoxFlagValues& box, const reach::ReachEnv& env,
                const std::function<base::Error(harness_client::Client&)>& work) {
  base::Result<std::shared_ptr<harness_client::Client>> client = HarnessClient(env, box);
  if (!client.ok()) return HarnessFail(node, box, client.error());
  if (base::Error err = work(**client)) return HarnessFail(node, box, err);
  return 0;
}

std::string HarnessErrorText(const reach::BoxFlagValues& box, const base::Error& err) {
  if (const auto* old = base::As<harness_client::TooOldError>(err)) {
    const std::string version = old->Version.empty() ? std::string("(unknown version)") : old->Version;
    return base::Sprintf("%s %s on %s predates harness verbs", build_channel::Names().Daemon,
                         display_text::Clean(version), BoxLabel(box));
  }
  if (const auto* amb = base::As<harness_client::AmbiguousError>(err)) {
    std::string names;
    for (const std::string& n : amb->Names) names += (names.empty() ? "" : ", ") + display_text::Clean(n);
    return base::Sprintf("harness %s is ambiguous: %s", display_text::Clean(amb->Query), names);
  }
  if (base::Error timeout = base::NodeWith<WaitTimeout>(err)) return timeout.Text();
  if (const auto* hint = base::As<HintError>(err)) return display_text::Clean(hint->text);
  if (const auto* refusal = base::As<harness_client::RefusalError>(err)) {
    return client_auth::WithDeviceAgentHint(display_text::Clean(refusal->Text));
  }
  return verb_kit::ClassifyChainError(err);
}

int HarnessFail(const verb_kit::CmdNode& node, const reach::BoxFlagValues& box, const base::Error& err) {
  if (const auto* interrupt = base::As<exec_run::InterruptError>(err)) return interrupt->code;
  if (const auto* line = base::As<LineError>(err)) {
    (void)verb_kit::Stderr().Write(line->line + "\n");
    return 1;
  }
  (void)verb_kit::Stderr().Write(
      base::Sprintf("%s %s: %s\n", verb_kit::ProgramName(), verb_kit::RelativePath(node), HarnessErrorText(box, err)));
  // A box or route flag that names nothing is a usage fault, as for every
  // other verb that takes one.
  const bool refused_choice = base::As<route::ChoiceRefused>(err) != nullptr || base::As<addr::ResolveError>(err) != nullptr;
  return base::As<harness_client::AmbiguousError>(err) != nullptr || refused_choice ? 2 : 1;
}

std::function<std::string(const std::string&)> GetenvOrEmpty(const reach::ReachEnv* env) {
  if (env != nullptr && env->getenv) return env->getenv;
  return [](const std::string&) { return std::string(); };
}

base::Result<protocol::HarnessInfo> ResolveHarnessInfo(const harness_client::Client& client, std::string_view ref) {
  base::Result<protocol::HarnessInfo> found = client.Resolve(ref);
  if (!found.ok() && base::Is(found.error(), harness_client::kErrNoSuchHarness)) {
    protocol::HarnessInfo given;
    given.harness = std::string(ref);
    return given;
  }
  return found;
}

base::Result<std::string> ResolveHarness(const harness_client::Client& client, std::string_view ref) {
  VANTEL_ASSIGN_OR_RETURN(protocol::HarnessInfo info, ResolveHarnessInfo(client, ref));
  return std::move(info.harness);
}

}  // namespace vantel::verbs::harness
