#include "cli/verbs/sessions_io/sessions_take.h"

#include <algorithm>
#include <csignal>
#include <optional>
#include <string>
#include <thread>

#include "base/format.h"
#include "base/json.h"
#include "base/select.h"
#include "base/signals.h"
#include "base/timer.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/verbs/sessions_io/sessions_args.h"
#include "cli/verbs/sessions_io/sessions_sub_verb.h"
#include "cli/internal/verb_support/verb_kit/status.h"
#include "cli/internal/routes/agent_target/config_resolver.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/sessions/take_io/take_text.h"
#include "cli/internal/sessions/write_gate/write_gate.h"

namespace vantel::verbs::sessions_io {
namespace {

constexpr auto kWaitingAfter = std::chrono::seconds(1);

struct TakeEntryJSON {
  std::string at;
  std::string how;
  protocol::SessionWriter by;
  std::optional<protocol::SessionWriter> from;
};
VANTEL_JSON(TakeEntryJSON, (at, "at"), (how, "how"), (by, "by"), (from, "from", base::json::omitempty))

struct TakesJSON {
  std::vector<TakeEntryJSON> takes;
};
VANTEL_JSON(TakesJSON, (takes, "takes"))

bool Contains(const base::Error& err, std::string_view text) { return err.Text().find(text) != std::string::npos; }

std::string AtText(std::int64_t at) { return at == 0 ? std::string() : base::Time::FromUnix(at).UTC().FormatRFC3339(); }

int FailLine(std::string_view text, int code) {
  (void)verb_kit::Stderr().Write(base::Sprintf("%s: %s\n", verb_kit::ProgramName(), WithoutProgram(text)));
  return code;
}

// The address's target and its matched session, or the exit code of why not.
struct Matched {
  std::optional<agent_target::Target> target;
  protocol::SessionInfo info;
  int code = 0;
};

Matched MatchTarget(std::string_view verb, SessionsArgs& a, const SessionsEnv& env) {
  Matched m;
  const std::string& address = a.positional[0];
  base::Result<addr::Resolved> rs = agent_target::ResolveAgentAddr(address, false, env.relay_tool, *env.cfg);
  if (!rs.ok()) {
    m.code = a.FailAddress(rs.error(), base::Sprintf("sessions %s: %v", verb, rs.error()));
    return m;
  }
  base::Result<agent_target::RouteOverride> o = agent_target::ResolveAgentRouteOverride(a.ssh, a.quillane, *env.cfg);
  if (!o.ok()) {
    m.code = FailLine(o.error().Text(), agent_target::RouteFlagExitCode(o.error()));
    return m;
  }
  agent_target::Target target = agent_target::NewAgentTarget(*rs, env.cfg, env.auth, env.socket_flag);
  target.override = std::move(*o);
  base::Result<protocol::SessionInfo> info = target.MatchSessionInfo();
  if (!info.ok()) {
    m.code = VerbMatchFailure(verb, a, address, info.error());
    return m;
  }
  m.info = std::move(*info);
  m.target = std::move(target);
  return m;
}

take_io::Dial DialOf(const agent_target::Target& target) {
  return [target]() -> base::Result<std::shared_ptr<base::Conn>> {
    VANTEL_ASSIGN_OR_RETURN(agent_target::Dialled d, target.OpenControlHello());
    return std::move(d.conn);
  };
}

SessionsArgs ParseSidVerb(std::string_view verb, const std::vector<std::string>& args) {
  SessionsArgs a = ParseSessionsArgs(verb, args);
  if (a.stop) return a;
  if (a.positional.size() != 1) {
    a.Fail(base::Sprintf("sessions %s: takes exactly one <addr>, got %d", verb, int(a.positional.size())));
  }
  return a;
}

bool IsHelpWord(std::string_view w) { return w == "-h" || w == "--h" || w == "-help" || w == "--help"; }

struct TakesArgs {
  SessionsArgs a;
  int count = 20;
  bool json = false;
};

TakesArgs ParseTakes(const std::vector<std::string>& args) {
  TakesArgs t;
  if (std::any_of(args.begin(), args.end(), [](const std::string& w) { return IsHelpWord(w); })) {
    t.a = ParseSessionsArgs("takes", {"--help"});
    return t;
  }
  t.a = ParseSessionsArgs("takes", args);
  if (t.a.stop) return t;
  t.json = t.a.Bool("json");
  const base::Flag* n = t.a.fs->Lookup("n");
  if (n != nullptr) t.count = std::atoi(n->value->String().c_str());
  if (t.count < 1) {
    t.a.Fail(base::Sprintf("sessions takes: -n takes a count of at least 1, got %d", t.count));
  } else if (t.a.positional.size() != 1) {
    t.a.Fail(base::Sprintf("sessions takes: takes exactly one <addr>, got %d", int(t.a.positional.size())));
  }
  return t;
}

}  // namespace

// ---- the texts

std::string takeWaitingText(const take_io::TakeIO& io) {
  base::Result<protocol::SessionInfo> info = io.info();
  if (!info.ok() || !info->take) return "asking the current writer…";
  const std::string label = info->writer ? write_gate::FromSessionWriter(info->writer).Label() : "another device";
  return "waiting for " + display_text::Clean(label) + " to finish…";
}

base::Error waitForTake(const take_io::TakeIO& io, base::Chan<int> signals, base::Writer& diag) {
  take_io::StopMark stop(0);
  base::Chan<base::Error> result(1);
  std::thread task([io, stop, result] { (void)result.Send(io.take(stop)); });
  base::Timer waiting(kWaitingAfter);
  bool announced = false;
  std::optional<base::Error> got;
  bool signalled = false;
  while (!got && !signalled) {
    base::Select sel;
    sel.OnRecv(result, [&](std::optional<base::Error> e) { got = e ? *e : base::Error(); });
    if (!announced) {
      sel.OnRecv(waiting.C(), [&](std::optional<base::Time>) {
        announced = true;
        (void)diag.Write(takeWaitingText(io) + "\n");
      });
    }
    sel.OnRecv(signals, [&](std::optional<int>) { signalled = true; });
    sel.Wait();
  }
  waiting.Stop();
  if (signalled) {
    (void)io.cancel();
    stop.Close();
    (void)result.Recv();
    task.join();
    return take_io::kErrTakeCancelled;
  }
  task.join();
  return *got;
}

base::Error writeTakes(base::Writer& out, std::vector<protocol::SessionTakeLogEntry> entries, int count, bool json) {
  std::reverse(entries.begin(), entries.end());
  if (count >= 0 && entries.size() > static_cast<std::size_t>(count)) entries.resize(static_cast<std::size_t>(count));
  std::string text;
  if (json && entries.empty()) {
    // An empty log is an empty array, never null.
    text = "{\"takes\":[]}\n";
  } else if (json) {
    TakesJSON all;
    for (const protocol::SessionTakeLogEntry& e : entries) {
      TakeEntryJSON j{.at = AtText(e.at), .how = display_text::Clean(e.how), .by = write_gate::CleanSource(e.by)};
      if (e.from) j.from = write_gate::CleanSource(*e.from);
      all.takes.push_back(std::move(j));
    }
    VANTEL_ASSIGN_OR_RETURN(text, base::json::Marshal(all));
    text += "\n";
  } else if (entries.empty()) {
    text = "no takes recorded\n";
  } else {
    for (const protocol::SessionTakeLogEntry& e : entries) text += AtText(e.at) + "  " + write_gate::TakeEntryText(e) + "\n";
  }
  return out.Write(text);
}

TakesFetchFn& TakesFetch() {
  static TakesFetchFn fn = [](const std::string& sid, int count, const agent_target::Target& target) {
    return take_io::TakesOnDial(DialOf(target), sid, count);
  };
  return fn;
}

// ---- the verbs

SubPrecheck PrecheckSessionsTake(const std::vector<std::string>& args) {
  SessionsArgs a = ParseSidVerb("take", args);
  return {a.stop, a.code};
}

int RunSessionsTake(const std::vector<std::string>& args, const SessionsEnv& env) {
  SessionsArgs a = ParseSidVerb("take", args);
  if (a.stop) return a.code;
  Matched m = MatchTarget("take", a, env);
  if (!m.target) return m.code;
  const base::Chan<int> signals = base::NotifySignals({SIGINT, SIGTERM, SIGHUP});
  const take_io::TakeIO io = take_io::NewTakeIO(DialOf(*m.target), m.info.sid);
  const base::Error err = waitForTake(io, signals, verb_kit::Stderr());
  base::StopSignals(signals);
  const auto [text, code] = take_io::takeExit(err);
  if (code != 0) return FailLine(text, code);
  (void)env.out->Write("writer " + display_text::Clean(m.info.sid) + "\n");
  return 0;
}

SubPrecheck PrecheckSessionsRelease(const std::vector<std::string>& args) {
  SessionsArgs a = ParseSidVerb("release", args);
  return {a.stop, a.code};
}

int RunSessionsRelease(const std::vector<std::string>& args, const SessionsEnv& env) {
  SessionsArgs a = ParseSidVerb("release", args);
  if (a.stop) return a.code;
  Matched m = MatchTarget("release", a, env);
  if (!m.target) return m.code;
  const base::Error err =
      agent_target::AgentControl(protocol::kVerbSessionRelease, protocol::SidRequest{.sid = m.info.sid}, *m.target);
  if (!err) {
    (void)env.out->Write("released " + display_text::Clean(m.info.sid) + "\n");
    return 0;
  }
  if (Contains(err, "not the writer")) return FailLine("this device is not in write mode", 3);
  return FailLine(verb_kit::ClassifyChainError(err), 1);
}

SubPrecheck PrecheckSessionsTakes(const std::vector<std::string>& args) {
  TakesArgs t = ParseTakes(args);
  return {t.a.stop, t.a.code};
}

int RunSessionsTakes(const std::vector<std::string>& args, const SessionsEnv& env) {
  TakesArgs t = ParseTakes(args);
  if (t.a.stop) return t.a.code;
  Matched m = MatchTarget("takes", t.a, env);
  if (!m.target) return m.code;
  base::Result<std::vector<protocol::SessionTakeLogEntry>> got = TakesFetch()(m.info.sid, t.count, *m.target);
  if (!got.ok()) return FailLine(take_io::takesFailText(got.error()), 1);
  if (base::Error err = writeTakes(*env.out, std::move(*got), t.count, t.json)) return FailLine(err.Text(), 1);
  return 0;
}

}  // namespace vantel::verbs::sessions_io
