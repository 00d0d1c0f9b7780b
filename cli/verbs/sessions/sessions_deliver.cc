/*
 * Turns delivery for one session on or off with a single control request to the daemon that holds
 * it, then prints the state the daemon reports back. Parsing settles the address and setting
 * first, so a malformed command ends before anything is dialled. The run then resolves the
 * address, opens a control connection, makes the exchange and closes the connection. Failures up
 * to and including the exchange come back as code 1 with a line on standard error, unless the
 * resolving step supplies its own code.
 */
#include "cli/verbs/sessions/sessions_deliver.h"

#include <chrono>
#include <string>

#include "base/format.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/verbs/sessions/sessions_verb.h"
#include "cli/internal/verb_support/verb_kit/status.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/routes/route/control_exchange.h"
#include "core/protocol/control.h"

namespace vantel::verbs::sessions {

DeliverArgs ParseSessionsDeliver(const std::vector<std::string>& args) {
  DeliverArgs d{.a = sessions_io::ParseSessionsArgs("deliver", args)};
  sessions_io::SessionsArgs& a = d.a;
  if (a.stop) return d;
  // Checked before either positional is read, since the two lines below index them directly.
  if (a.positional.size() != 2) {
    a.Fail(base::Sprintf("sessions deliver: needs <addr> on|off, got %d arguments", int(a.positional.size())));
    return d;
  }
  d.address = a.positional[0];
  d.setting = a.positional[1];
  // The match is exact, so "ON" or "true" is refused here and never sent.
  if (d.setting != "on" && d.setting != "off") {
    a.Fail(base::Sprintf("sessions deliver: %q is not on or off", d.setting));
  }
  return d;
}

base::Result<protocol::SessionDeliverResponse> SessionDeliver(base::Conn& conn, std::string_view sid,
                                                              std::string_view setting) {
  // One deadline covers both the write and the read, so a daemon that accepts the request and then
  // stays silent can't hold the command forever.
  conn.SetDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(protocol::kSessionReplySeconds));
  VANTEL_TRY(protocol::WriteControl(
      conn, protocol::kVerbSessionDeliver, 1,
      protocol::SessionDeliverRequest{.sid = std::string(sid), .deliver = std::string(setting)}));
  VANTEL_ASSIGN_OR_RETURN(protocol::ControlFrame frame, protocol::ReadControl(conn));
  protocol::SessionDeliverResponse reply;
  VANTEL_TRY(frame.Decode(reply));
  // A reply can decode well and still carry a refusal, so it is checked separately from transport
  // and decoding errors.
  if (base::Error refused = protocol::CheckDeliverReply(reply)) {
    // The daemon's own answer: classified as a refusal, never as a daemon
    // that did not answer.
    return base::Error::Wrap(refused.Text(), {refused, route::kErrInternal});
  }
  return reply;
}

// The values come from the daemon, so each passes through Clean before it reaches the terminal. An
// empty wake is shown as a dash to keep the field visible.
std::string DeliverLine(const protocol::SessionDeliverResponse& reply) {
  const std::string wake = reply.wake.empty() ? std::string("—") : display_text::Clean(reply.wake);
  return display_text::Clean(reply.sid) + " deliver=" + display_text::Clean(reply.deliver) + " wake=" + wake + "\n";
}

// An unknown verb is recognised by the error's text and has to be tested first, because the
// general classification below would not tell the user to update the daemon.
std::string ExplainDeliverError(const base::Error& err) {
  if (err.Text().find("unknown verb") != std::string::npos) {
    return "the gateway's " + std::string(build_channel::Names().Daemon) + " predates session.deliver; update it";
  }
  return display_text::CleanLines(sessions_io::WithoutProgram(verb_kit::ClassifyChainError(err)));
}

// Runs the same parser as the real command and reports only whether it stopped and with what code,
// so both agree on what is a usage failure and nothing is dialled.
sessions_io::SubPrecheck PrecheckSessionsDeliver(const std::vector<std::string>& args) {
  DeliverArgs d = ParseSessionsDeliver(args);
  return {d.a.stop, d.a.code};
}

int RunSessionsDeliver(const std::vector<std::string>& args, const sessions_io::SessionsEnv& env) {
  DeliverArgs d = ParseSessionsDeliver(args);
  if (d.a.stop) return d.a.code;
  sessions_io::TargetInfo t =
      ResolveTargetInfo(*d.a.node, d.a.fs.get(), "deliver", d.address,
                        sessions_io::RouteFlagValues{.ssh = d.a.ssh, .quillane = d.a.quillane}, env);
  if (t.done) return t.code;
  base::Result<agent_target::Dialled> open = t.target->OpenControlHello();
  if (!open.ok()) {
    (void)verb_kit::Stderr().Write(sessions_io::ChainFailureLine(open.error()));
    return 1;
  }
  base::Result<protocol::SessionDeliverResponse> reply = SessionDeliver(*open->conn, t.info.sid, d.setting);
  (void)open->conn->Close();
  // The connection is already closed here, so success and failure share the one close above.
  if (!reply.ok()) {
    (void)verb_kit::Stderr().Write(std::string(verb_kit::ProgramName()) + ": " + ExplainDeliverError(reply.error()) +
                                   "\n");
    return 1;
  }
  (void)env.out->Write(DeliverLine(*reply));
  return 0;
}

}  // namespace vantel::verbs::sessions
