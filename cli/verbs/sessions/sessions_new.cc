#include "cli/verbs/sessions/sessions_new.h"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/format.h"
#include "base/json.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_flags.h"
#include "base/env_period.h"
#include "cli/verbs/sessions/sessions_verb.h"
#include "cli/internal/verb_support/verb_kit/status.h"
#include "cli/internal/routes/client_auth/login.h"
#include "cli/internal/routes/agent_target/agent_target.h"
#include "cli/internal/routes/agent_target/config_resolver.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "core/protocol/control.h"

namespace vantel::verbs::sessions {
namespace {

struct NewJSON {
  std::string sid;
  std::string name;
  std::string gateway;
  std::string user;
  bool vudo = false;
};
VANTEL_JSON(NewJSON, (sid, "sid"), (name, "name"), (gateway, "gateway"), (user, "user"),
            (vudo, "vudo", base::json::omitempty))

void Complain(std::string_view text) {
  (void)verb_kit::Stderr().Write(std::string(verb_kit::ProgramName()) + ": " + std::string(text) + "\n");
}

void ComplainChain(const base::Error& err) {
  (void)verb_kit::Stderr().Write(sessions_io::ChainFailureLine(err));
}

std::string EnvValue(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v != nullptr ? v : "";
}

// The create connection: a session made with it is an agent's only with
// --agent, so its login announces that kind (or tui) instead of the
// process's own; the process's kind is back once the login is done.
base::Result<agent_target::Dialled> OpenCreateControl(bool agent, const agent_target::Target& target) {
  std::string& kind = client_auth::Defaults().ClientKind;
  const std::string saved = kind;
  kind = agent ? "agent" : "tui";
  base::Result<agent_target::Dialled> d = target.OpenControlHello();
  kind = saved;
  return d;
}

}  // namespace

static Created CreateOutcome(std::shared_ptr<base::Conn> conn, const NewAttempt& att, bool vudo) {
  if (!att.failed) return {.conn = std::move(conn), .sid = att.sid, .vudo = vudo};
  (void)conn->Close();
  if (!att.text.empty()) Complain(CreateRefusalLine(att.text));
  return {.code = 1};
}

Created CreateSession(const NewArgs& n, const agent_target::Target& target) {
  base::Result<agent_target::Dialled> open = OpenCreateControl(n.agent, target);
  if (!open.ok()) {
    ComplainChain(open.error());
    return {.code = 1};
  }
  const bool explicit_vudo = n.given.count("vudo") > 0 || !n.like.empty();
  bool vudo = explicit_vudo ? n.vudo : open->hello.vudoFirst;
  const bool fallback = !explicit_vudo && open->hello.vudoFirst;
  protocol::SessionNewRequest req = NewSessionRequest(n, EnvValue, vudo);
  std::shared_ptr<base::Conn> conn = open->conn;
  NewAttempt att = RequestSessionNew(*conn, req);
  if (att.failed && fallback && (att.text == kVudoUnsupported || att.text == NoVudoHostText())) {
    (void)conn->Close();
    base::Result<agent_target::Dialled> again = OpenCreateControl(n.agent, target);
    if (!again.ok()) {
      ComplainChain(again.error());
      return {.code = 1};
    }
    conn = again->conn;
    vudo = false;
    req.vudo = false;
    att = RequestSessionNew(*conn, req);
    if (!att.failed) Complain("sessions new: vudo unavailable — System session");
  }
  return CreateOutcome(std::move(conn), att, vudo);
}

// Closes the plain session an old daemon made instead of a vudo one, and
// purges it while it is still listed.
static base::Error CleanupNonVudoSession(const std::string& sid, const agent_target::Target& target) {
  if (base::Error err = agent_target::AgentControl(protocol::kVerbSessionClose, protocol::SidRequest{.sid = sid}, target)) {
    return base::Errorf("close: %w", err);
  }
  base::Result<std::vector<protocol::SessionInfo>> listed = target.ListSessions();
  if (!listed.ok()) return base::Errorf("could not confirm it was removed: %w", listed.error());
  for (const protocol::SessionInfo& s : *listed) {
    if (s.sid != sid) continue;
    if (base::Error err = agent_target::AgentControl(protocol::kVerbSessionPurge, protocol::SidRequest{.sid = sid}, target)) {
      return base::Errorf("purge: %w", err);
    }
    break;
  }
  return {};
}

// After an explicit --vudo: the created session must report vudo; one that
// does not is cleaned up and the verb fails. 0 when it is vudo.
int VerifyVudoOrCleanUp(const std::string& sid, const agent_target::Target& target) {
  base::Result<std::vector<protocol::SessionInfo>> listed = target.ListSessions();
  if (!listed.ok()) {
    Complain(base::Sprintf("sessions new --vudo: created %s but could not confirm it — %s", display_text::Clean(sid),
                      sessions_io::WithoutProgram(verb_kit::ClassifyChainError(listed.error()))));
    return 1;
  }
  for (const protocol::SessionInfo& s : *listed) {
    if (s.sid == sid && s.vudo) return 0;
  }
  if (base::Error err = CleanupNonVudoSession(sid, target)) {
    Complain(base::Sprintf("sessions new --vudo: the daemon did not create an vudo session, and cleaning it up failed — "
                      "%s; session %s may still exist",
                      sessions_io::WithoutProgram(err.Text()), display_text::Clean(sid)));
    return 1;
  }
  Complain("sessions new --vudo: the daemon is too old for vudo — nothing was left behind");
  return 1;
}

namespace {

void SetSessionReplyDeadline(base::Conn& conn) {
  conn.SetDeadline(std::chrono::steady_clock::now() +
                   base::PeriodFromEnv(kCreateReplyEnv, std::chrono::seconds(protocol::kSessionReplySeconds)));
}

}  // namespace

std::string NoVudoHostText() {
  return "no vudo host: this user is not logged into the desktop, or has not logged in again since " +
         std::string(build_channel::Names().Daemon) + " was installed";
}

std::set<std::string> FlagsSet(const base::FlagSet& fs) {
  std::set<std::string> names;
  fs.Visit([&](const base::Flag& f) { names.insert(f.name); });
  return names;
}

NewArgs ParseSessionsNew(const std::vector<std::string>& args) {
  NewArgs n{.a = sessions_io::ParseSessionsArgs("new", args)};
  sessions_io::SessionsArgs& a = n.a;
  if (a.stop) return n;
  n.name = a.String("name");
  n.cwd = a.String("cwd");
  n.shell = a.String("shell");
  n.preset = a.String("preset");
  n.like = a.String("like");
  n.json = a.Bool("json");
  n.vudo = a.Bool("vudo");
  n.launch = a.Bool("launch");
  n.agent = a.Bool("agent");
  n.cols = std::stoull("0" + a.String("cols"));
  n.rows = std::stoull("0" + a.String("rows"));
  n.given = FlagsSet(*a.fs);
  if (!n.like.empty() && !a.positional.empty()) {
    a.Fail("sessions new: --like names the source; it takes no <addr>");
    return n;
  }
  if (a.positional.size() > 1) {
    a.stop = true;
    a.code = StrayArgsFail(*a.node, a.fs.get(), {a.positional.begin() + 1, a.positional.end()});
    return n;
  }
  if (n.cols < 1 || n.cols > 65535 || n.rows < 1 || n.rows > 65535) {
    a.Fail("sessions new: --cols/--rows must be 1..65535");
    return n;
  }
  if (!n.preset.empty() && n.preset != "default" && n.preset != "phone") {
    a.Fail(base::Sprintf("sessions new: --preset must be default or phone, got %q", n.preset));
    return n;
  }
  if (!a.positional.empty()) n.prefix = a.positional[0];
  return n;
}

protocol::SessionNewRequest NewSessionRequest(const NewArgs& n, const EnvLookup& getenv, bool vudo) {
  protocol::SessionNewRequest req;
  const bool phone = n.preset == "phone";
  req.cols = phone ? 80 : 120;
  req.rows = phone ? 30 : 40;
  if (n.given.count("cols")) req.cols = static_cast<std::uint16_t>(n.cols);
  if (n.given.count("rows")) req.rows = static_cast<std::uint16_t>(n.rows);
  if (!n.shell.empty()) req.shell = n.shell;
  if (!n.cwd.empty()) req.cwd = n.cwd;
  req.term = "xterm-256color";
  req.color_term = getenv("COLORTERM");
  req.lang = getenv("LANG");
  req.preset = n.preset;
  req.vudo = vudo;
  return req;
}

base::Error CheckNameFree(std::string_view name, const std::vector<protocol::SessionInfo>& sessions) {
  for (const protocol::SessionInfo& s : sessions) {
    if (s.name == name && s.name_source != "auto") {
      return base::Errorf("a session named %q already exists on this gateway (%s)", name, s.sid);
    }
  }
  return {};
}

NewAttempt RequestSessionNew(base::Conn& conn, const protocol::SessionNewRequest& req) {
  SetSessionReplyDeadline(conn);
  if (base::Error err = protocol::WriteControl(conn, protocol::kVerbSessionNew, 1, req)) {
    Complain(err.Text());
    return {.failed = true};
  }
  base::Result<protocol::ControlFrame> frame = protocol::ReadControl(conn);
  if (!frame.ok()) {
    ComplainChain(frame.error());
    return {.failed = true};
  }
  protocol::SessionNewResponse created;
  if (!frame->Decode(created) && !created.sid.empty()) return {.sid = created.sid};
  protocol::AckResponse ack;
  (void)frame->Decode(ack);
  if (ack.error.empty()) {
    Complain("session.new refused: ");
    return {.failed = true};
  }
  return {.text = ack.error, .failed = true};
}

std::string CreateRefusalLine(std::string_view text) {
  if (text == kVudoUnsupported) return "sessions new --vudo: " + std::string(kVudoUnsupported);
  if (text == NoVudoHostText()) {
    return "sessions new --vudo: " + NoVudoHostText() +
           " — log into that user's desktop (or log in again if " + std::string(build_channel::Names().Daemon) +
           " was installed since) and retry";
  }
  return "session.new refused: " + display_text::Clean(text);
}

int RenameSession(base::Conn& conn, std::string_view sid, std::string_view name) {
  SetSessionReplyDeadline(conn);
  if (base::Error err = protocol::WriteControl(
          conn, protocol::kVerbSessionRename, 2,
          protocol::SessionRenameRequest{.sid = std::string(sid), .name = std::string(name)})) {
    Complain(err.Text());
    return 1;
  }
  protocol::AckResponse ack;
  base::Result<protocol::ControlFrame> frame = protocol::ReadControl(conn);
  const bool read = frame.ok() && !frame->Decode(ack);
  if (!read || !ack.ok) {
    Complain(base::Sprintf("session %s created but rename failed: %s", display_text::Clean(sid), read ? display_text::Clean(ack.error) : ""));
    return 1;
  }
  return 0;
}

int PrintSessionResult(base::Writer& out, std::string_view sid, std::string_view gateway, std::string_view user,
                       bool vudo, const NewArgs& n) {
  std::string line = display_text::Clean(sid);
  if (n.json) {
    line = base::json::Marshal(NewJSON{.sid = std::string(sid),
                                       .name = n.name,
                                       .gateway = std::string(gateway),
                                       .user = std::string(user),
                                       .vudo = vudo})
               .value_or("{}");
  }
  line += '\n';
  (void)out.Write(line);
  return 0;
}

sessions_io::SubPrecheck PrecheckSessionsNew(const std::vector<std::string>& args) {
  NewArgs n = ParseSessionsNew(args);
  return {n.a.stop, n.a.code};
}

int RunSessionsNew(const std::vector<std::string>& args, const sessions_io::SessionsEnv& env) {
  NewArgs n = ParseSessionsNew(args);
  sessions_io::SessionsArgs& a = n.a;
  if (a.stop) return a.code;
  if (!n.like.empty()) return RunSessionsNewLike(std::move(n), env);
  base::Result<addr::Resolved> rs = agent_target::ResolveAgentAddr(n.prefix, true, env.relay_tool, *env.cfg);
  if (!rs.ok()) return a.FailAddress(rs.error(), base::Sprintf("sessions new: %v", rs.error()));
  int refused = 1;
  std::optional<agent_target::Target> target = agent_target::NewAgentTargetWithOverride(
      *rs, a.quillane, env.cfg, env.auth, env.socket_flag, a.ssh, verb_kit::Stderr(), &refused);
  if (!target) return refused;
  if (!n.name.empty()) {
    base::Result<std::vector<protocol::SessionInfo>> listed = target->ListSessions();
    if (!listed.ok()) {
      ComplainChain(listed.error());
      return 1;
    }
    if (base::Error taken = CheckNameFree(n.name, *listed)) return a.Fail(base::Sprintf("sessions new: %v", taken));
  }
  Created c = CreateSession(n, *target);
  if (c.code != 0) return c.code;
  int code = 0;
  if (n.vudo) code = VerifyVudoOrCleanUp(c.sid, *target);
  if (code == 0 && !n.name.empty()) code = RenameSession(*c.conn, c.sid, n.name);
  if (code == 0) PrintSessionResult(*env.out, c.sid, target->rs.GatewayFP, target->rs.User, c.vudo, n);
  (void)c.conn->Close();
  return code;
}

}  // namespace vantel::verbs::sessions
