#include "cli/verbs/sessions/sessions_list.h"

#include <cerrno>
#include <chrono>
#include <utility>

#include "base/fd.h"
#include "base/format.h"
#include "base/tabwriter.h"
#include "base/timefmt.h"
#include "cli/internal/routes/client_auth/sshkey.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_call.h"
#include "cli/internal/verb_support/verb_kit/cmd_global_flags.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/verbs/sessions/sessions_rows.h"
#include "cli/internal/routes/box_select/selectors.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/routes/ensure/ensure.h"
#include "cli/internal/routes/quillane_matrix/matrix_load.h"
#include "cli/internal/routes/relay_select/selector_init.h"
#include "cli/internal/routes/relay_select/selector.h"
#include "cli/internal/routes/route/control_exchange.h"
#include "cli/internal/sessions/sessions_json/sessions_json.h"
#include "cli/internal/sessions/sessions_json/watch_event.h"
#include "core/protocol/control.h"

namespace vantel::verbs::sessions {
using verb_kit::ProgramName;
using verb_kit::Stderr;
using sessions_io::SessionsEnv;

namespace {

// A failure line with the error's own text, made safe to print.
int PlainFailure(const base::Error& err) {
  (void)Stderr().Write(base::Sprintf("%s: %s\n", ProgramName(), display_text::CleanLines(err.Text())));
  return 1;
}

int ChainFailure(const base::Error& err) {
  (void)Stderr().Write(sessions_io::ChainFailureLine(err));
  return 1;
}

// The JSON rows' stamp of who lists: the first signer's key and this
// client's kind (app when dialling as a person, else the verb's own kind).
void StampOwn(sessions_json::ListingStamp& stamp, const SessionsEnv& env) {
  if (!env.auth.signers.empty() && env.auth.signers.front()) {
    stamp.own_fp = client_auth::FingerprintSHA256(env.auth.signers.front()->Public());
  }
  stamp.own_kind = verb_kit::OwnClientKind();
}

int RenderJSON(const std::vector<protocol::SessionInfo>& sessions, sessions_json::ListingStamp stamp,
               const SessionsEnv& env) {
  StampOwn(stamp, env);
  if (base::Error err = sessions_json::RenderSessionsJSON(*env.out, sessions, stamp))
    return sessions_io::OutputFailure(*env.out, err);
  return 0;
}

// Where the run's selected route lists: a relay-free route names itself;
// a relayed one takes the process's relay selector's gateway and relay.
sessions_json::ListingStamp SelectedRouteStamp(const SessionsEnv& env) {
  sessions_json::ListingStamp stamp;
  stamp.user = env.auth.user;
  if (std::shared_ptr<route::Route> r = route::relayFreeRoute()) {
    stamp.gateway = r->Name();
    stamp.gateway_name = r->Name();
    return stamp;
  }
  std::shared_ptr<relay_select::Selector> selector = relay_select::Current();
  if (!selector) return stamp;
  stamp.gateway = selector->gateway();
  base::Result<quillane_matrix::MatrixPtr> m = quillane_matrix::LoadRelayMatrix(env.relay_tool);
  stamp.gateway_name = box_select::DisplayGatewayName(stamp.gateway, m.ok() ? m->get() : nullptr, *env.cfg);
  relay_select::DialTarget last = selector->lastTried();
  if (last.relay.empty()) {
    std::vector<relay_select::Relay> relays = selector->relays();
    if (!relays.empty()) last.relay = relays.front().id;
  }
  stamp.relay = last.relay;
  return stamp;
}

}  // namespace

base::Error FormatSessionsTable(base::Writer& out, const std::vector<protocol::SessionInfo>& sessions) {
  base::TabWriter tw(&out, 0, 8, 2, ' ', 0);
  std::string text = "SESSION ID\tNAME\tSTATE\n";
  for (const protocol::SessionInfo& s : sessions) {
    std::string state = display_text::Clean(s.state);
    if (s.vudo) state += " \xC2\xB7 vudo";
    text += display_text::Clean(s.sid) + "\t" + (s.name.empty() ? "\xE2\x80\x94" : display_text::Clean(s.name)) +
            "\t" + state + "\n";
  }
  VANTEL_TRY(tw.Write(text));
  return tw.Flush();
}

int SessionsWatchOn(std::shared_ptr<base::Conn> conn, base::Writer& out, const WatchRedial& redial) {
  struct CloseOnExit {
    base::Conn& c;
    ~CloseOnExit() { (void)c.Close(); }
  } guard{*conn};
  conn->SetDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(protocol::kSessionReplySeconds));
  if (base::Error err = protocol::WriteControl(*conn, protocol::kVerbSessionWatch, 1)) return PlainFailure(err);
  base::Result<protocol::ControlFrame> ack = protocol::ReadControl(*conn);
  if (!ack.ok()) return ChainFailure(ack.error());
  if (protocol::CheckWatchAck(ack->verb, ack->payload)) {
    (void)Stderr().Write(base::Sprintf("%s: %s\n", ProgramName(), protocol::kErrWatchNotAcknowledged.Text()));
    return 1;
  }
  conn->SetDeadline({});
  for (;;) {
    base::Result<protocol::ControlFrame> frame = protocol::ReadControl(*conn);
    if (!frame.ok()) {
      if (!base::Is(frame.error(), base::kEOF)) return ChainFailure(frame.error());
      // A daemon that ends the watch on purpose is still there; one that
      // went away took the watch with it, and the end of file alone does
      // not tell the two apart.
      if (!redial) return 0;
      (void)guard.c.Close();
      if (base::Error lost = redial()) return ChainFailure(base::Errorf("session watch lost: %w", lost));
      return 0;
    }
    if (frame->verb != protocol::kVerbSessionEvent) continue;
    protocol::SessionEvent event;
    if (frame->Decode(event)) continue;
    if (base::Error err = out.Write(sessions_json::WatchEventLine(base::Time::Now().Local(), event))) {
      // Said once, here: the run's kept output failure would say it again,
      // as "write stdout: <cause>".
      base::Error cause = err;
      if (&out == &verb_kit::Stdout()) {
        verb_kit::ResetStdoutFailure();
        if (err.Unwrap()) cause = err.Unwrap();
      }
      // A reader that went away is the ordinary end of a pipeline.
      if (base::ErrnoOf(err) != EPIPE) {
        (void)Stderr().Write(base::Sprintf("%s: write: %s\n", ProgramName(), display_text::Clean(cause.Text())));
      }
      return 1;
    }
  }
}

int SessionsListSelected(const SessionsFlags& flags, const SessionsEnv& env) {
  // A relayed route needs the relay daemon answering and a relay selector.
  if (route::routeHasRelay()) {
    if (base::Error err = ensure::Socket(env.transport_socket, env.relay_tool, env.cfg->AutostartEnabled())) {
      (void)Stderr().Write(base::Sprintf("%s: %s\n", ProgramName(), display_text::CleanLines(err.Text())));
      return 1;
    }
    if (!relay_select::Current()) {
      std::shared_ptr<relay_select::Selector> selector = relay_select::InitRelaySelector(env.transport_socket);
      (void)relay_select::PrintSelectorInit(selector, Stderr());
      relay_select::Install(selector);
      if (selector) (void)selector->probeNow();
    }
  }
  if (flags.watch) {
    base::Result<std::shared_ptr<base::Conn>> conn = route::openControl(env.transport_socket, env.auth);
    if (!conn.ok()) return ChainFailure(conn.error());
    return SessionsWatchOn(std::move(*conn), *env.out, [&env]() -> base::Error {
      base::Result<std::shared_ptr<base::Conn>> again = route::openControl(env.transport_socket, env.auth);
      if (!again.ok()) return again.error();
      (void)(*again)->Close();
      return {};
    });
  }
  base::Result<std::vector<protocol::SessionInfo>> listed = route::listSessions(env.transport_socket, env.auth);
  if (!listed.ok()) return ChainFailure(listed.error());
  if (flags.json) return RenderJSON(*listed, SelectedRouteStamp(env), env);
  if (base::Error err = FormatSessionsTable(*env.out, *listed)) return sessions_io::OutputFailure(*env.out, err);
  return 0;
}

int RunSessionsByGateway(const SessionsFlags& flags, const SessionsEnv& env) {
  std::optional<addr::Resolved> rs = ResolveListingPrefix(flags.prefix, env.relay_tool, *env.cfg);
  if (!rs) return 2;
  // The listing has no route flags: the target's own route choice applies.
  agent_target::Target target = agent_target::NewAgentTarget(*rs, env.cfg, env.auth, env.socket_flag);
  std::string version;
  base::Result<std::shared_ptr<base::Conn>> conn = OpenListingControl()(target, &version);
  if (!conn.ok()) return ChainFailure(conn.error());
  if (flags.watch) {
    return SessionsWatchOn(std::move(*conn), *env.out, [&target]() -> base::Error {
      std::string again_version;
      base::Result<std::shared_ptr<base::Conn>> again = OpenListingControl()(target, &again_version);
      if (!again.ok()) return again.error();
      (void)(*again)->Close();
      return {};
    });
  }
  base::Result<std::vector<protocol::SessionInfo>> listed = agent_target::SessionListOn(std::move(*conn));
  if (!listed.ok()) return ChainFailure(listed.error());
  if (flags.rows) return PrintSessionRows(*env.out, version, *listed, flags, *rs, env);
  if (flags.json) {
    base::Result<quillane_matrix::MatrixPtr> m = quillane_matrix::LoadRelayMatrix(env.relay_tool);
    sessions_json::ListingStamp stamp{
        .gateway = rs->GatewayFP,
        .gateway_name = box_select::DisplayGatewayName(rs->GatewayFP, m.ok() ? m->get() : nullptr, *env.cfg),
        .user = rs->User,
        .relay = rs->Relay,
    };
    return RenderJSON(*listed, std::move(stamp), env);
  }
  if (base::Error err = FormatSessionsTable(*env.out, *listed)) return sessions_io::OutputFailure(*env.out, err);
  return 0;
}

OpenListingControlFn& OpenListingControl() {
  static OpenListingControlFn fn = [](const agent_target::Target& t, std::string* version) {
    return t.OpenControl(version);
  };
  return fn;
}

}  // namespace vantel::verbs::sessions
