#include "cli/verbs/sessions/sessions_new_like.h"

#include <chrono>
#include <optional>
#include <utility>

#include "base/format.h"
#include "base/select.h"
#include "base/timer.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/verbs/sessions/sessions_new.h"
#include "cli/verbs/sessions_io/sessions_read.h"
#include "cli/verbs/sessions/sessions_verb.h"
#include "cli/internal/verb_support/verb_kit/status.h"
#include "cli/internal/routes/agent_target/config_resolver.h"
#include "cli/internal/sessions/attach_handle/attach_handle.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/screen_text/glyph/glyph.h"
#include "core/program_status/scanner.h"

namespace vantel::verbs::sessions {
using verb_kit::Stderr;

namespace {

const base::Error& kErrNoPrompt = base::Sentinel("the shell never showed a prompt or went quiet");

PromptLauncher DaemonLauncher(const std::string& sid, const agent_target::Target& target) {
  PromptLauncher l;
  l.read_output = [sid, target]() -> base::Result<std::string> {
    attach_handle::DialRawFn dial = [&target]() -> base::Result<attach_handle::RawStream> {
      VANTEL_ASSIGN_OR_RETURN(agent_target::Dialled d, target.DialHello());
      return attach_handle::RawStream{.conn = std::move(d.conn), .version = d.hello.version};
    };
    return sessions_io::ReadRawViaDialer(dial, sid);
  };
  l.send_input = [sid, target](std::string_view bytes) -> base::Error {
    VANTEL_ASSIGN_OR_RETURN(agent_target::Dialled d, target.OpenControlHello());
    d.conn->SetDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    base::Error err = attach_handle::InputSid(*d.conn, sid, bytes);
    (void)d.conn->Close();
    return err;
  };
  return l;
}

void WriteStderrLine(std::string_view text) {
  (void)Stderr().Write(std::string(verb_kit::ProgramName()) + ": " + std::string(text) + "\n");
}

}  // namespace

base::Error PromptLauncher::Run(const base::Context& parent, std::string_view command) const {
  base::Clock& c = clock != nullptr ? *clock : base::DefaultClock();
  auto [ctx, cancel] = base::WithTimeout(parent, give_up_after, c);
  base::Ticker ticker(poll_every, c);
  const base::Time start = c.Now();
  base::Time changed = start;
  std::optional<std::string> previous;
  std::string typed = std::string(command) + "\r";
  base::Error out;
  bool done = false;
  while (!done) {
    base::Result<std::string> got = read_output();
    if (got.ok()) {
      if (program_status::SawPromptStart(*got)) {
        out = send_input(typed);
        break;
      }
      if (!previous || *previous != *got) {
        changed = c.Now();
        previous = std::move(*got);
      }
    }
    const base::Time now = c.Now();
    if (now.Sub(start) >= min_wait && now.Sub(changed) >= quiet_for) {
      out = send_input(typed);
      break;
    }
    base::Select sel;
    sel.OnRecv(ticker.C(), [](auto) {});
    sel.OnRecv(ctx.Done(), [&](auto) {
      out = base::Errorf("%w within %v", kErrNoPrompt, base::DurationText{give_up_after});
      done = true;
    });
    sel.Wait();
  }
  ticker.Stop();
  cancel();
  return out;
}

PromptLauncherForFn& PromptLauncherFor() {
  static PromptLauncherForFn fn = DaemonLauncher;
  return fn;
}

std::string PresetLike(int cols, int rows) { return cols == 80 && rows == 30 ? "phone" : "default"; }

int RunSessionsNewLike(NewArgs n, const sessions_io::SessionsEnv& env) {
  sessions_io::SessionsArgs& a = n.a;
  base::Result<addr::Resolved> rs = agent_target::ResolveAgentAddr(n.like, false, env.relay_tool, *env.cfg);
  if (!rs.ok()) return a.FailAddress(rs.error(), base::Sprintf("sessions new --like: %v", rs.error()));
  int refused = 1;
  std::optional<agent_target::Target> target = agent_target::NewAgentTargetWithOverride(
      *rs, a.quillane, env.cfg, env.auth, env.socket_flag, a.ssh, Stderr(), &refused);
  if (!target) return refused;
  base::Result<protocol::SessionInfo> source = target->MatchSessionInfo();
  if (!source.ok()) {
    // The daemon answered with its list: a session it does not hold is
    // named as every other verb names it.
    if (sessions_io::ReportSessionNotFound("sessions new --like", n.like, source.error())) return 1;
    const std::string chain = verb_kit::ClassifyChainError(source.error());
    WriteStderrLine("sessions new --like: " + display_text::CleanLines(sessions_io::WithoutProgram(chain)));
    return 1;
  }
  if (!n.given.count("vudo")) n.vudo = source->vudo;
  if (!n.given.count("preset")) n.preset = PresetLike(source->cols, source->rows);
  if (!n.name.empty()) {
    base::Result<std::vector<protocol::SessionInfo>> listed = target->ListSessions();
    if (!listed.ok()) {
      (void)Stderr().Write(sessions_io::ChainFailureLine(listed.error()));
      return 1;
    }
    if (base::Error taken = CheckNameFree(n.name, *listed)) return a.Fail(base::Sprintf("sessions new: %v", taken));
  }
  Created c = CreateSession(n, *target);
  if (c.code != 0) return c.code;
  int code = n.vudo ? VerifyVudoOrCleanUp(c.sid, *target) : 0;
  if (code == 0 && !n.name.empty()) code = RenameSession(*c.conn, c.sid, n.name);
  if (code != 0) {
    (void)c.conn->Close();
    return code;
  }
  if (n.launch && source->attention && !source->attention->app.empty()) {
    auto it = env.cfg->TrellLaunch.find(source->attention->app);
    if (it != env.cfg->TrellLaunch.end() && !it->second.empty()) {
      if (base::Error err = PromptLauncherFor()(c.sid, *target).Run(base::Background(), it->second)) {
        (void)Stderr().Write(base::Sprintf("%s sessions new --like: %s not started: %v\n", glyph::Now().Warn,
                                           it->second, err));
      }
    }
  }
  PrintSessionResult(*env.out, c.sid, rs->GatewayFP, rs->User, c.vudo, n);
  (void)c.conn->Close();
  return 0;
}

}  // namespace vantel::verbs::sessions
