/*
 * Turns a box address into one opened extension request. The address is checked and resolved
 * through the client configuration, a target is built with its route and signers, and OpenExt then
 * dials, compares the daemon's version with the minimum, sends one init line and reads one answer.
 * Refusals by the daemon and by the version gate take the same error type, so callers can tell
 * them from transport failures. A target's release has to wait until the request is over.
 */
#include "cli/verbs/ext/extension_wire.h"

#include "base/format.h"
#include "cli/internal/routes/client_auth/role.h"
#include "cli/internal/routes/agent_target/config_resolver.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/routes/route/ext_call.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_config.h"
#include "cli/verbs/ext/extension_dial_context.h"
#include "core/protocol/auth.h"

namespace vantel::verbs::ext {

const base::Error& kErrWantUserAtBox = base::Sentinel("want <user>@<box>");

base::Error NewExtRefusal(std::string reason, std::string detail) {
  // The daemon's words reach a terminal: made safe to print, kept as sent in
  // the payload.
  std::string text = display_text::Clean(reason);
  if (!detail.empty()) text += ": " + display_text::Clean(detail);
  return base::Error::Make(ExtRefusal{.reason = std::move(reason), .detail = std::move(detail)}, std::move(text));
}

base::Error CheckExtAddress(std::string_view address) {
  VANTEL_ASSIGN_OR_RETURN(addr::Parsed p, addr::ParsePrefix(address));
  // An address such as local parses but lacks one of the two parts, so it ends here; %w keeps the
  // sentinel findable through base::Is.
  if (p.User.empty() || p.Gateway.empty()) return base::Errorf("%q: %w", address, kErrWantUserAtBox);
  return {};
}

base::Result<ResolvedExt> ResolveExtAddress(std::string_view address) {
  VANTEL_TRY(CheckExtAddress(address));
  auto cfg = std::make_shared<client_config::Config>();
  VANTEL_TRY(verb_kit::LoadVerbConfig(*cfg));
  const std::string relay_tool = cfg->ResolvedQuillaneBinFor(agent_target::ResolvedSocket("", *cfg));
  VANTEL_ASSIGN_OR_RETURN(addr::Resolved rs, agent_target::ResolveAgentAddr(address, true, relay_tool, *cfg));
  return ResolvedExt{.rs = std::move(rs), .cfg = std::move(cfg)};
}

base::Result<ExtTarget> NewExtensionTarget(std::string_view address, std::string_view ssh_host, bool quillane) {
  VANTEL_ASSIGN_OR_RETURN(ResolvedExt r, ResolveExtAddress(address));
  VANTEL_ASSIGN_OR_RETURN(agent_target::RouteOverride over,
                          agent_target::ResolveAgentRouteOverride(ssh_host, quillane, *r.cfg));
  // Signers come last: nothing after this line returns an error, and a failure before it has
  // nothing to release.
  VANTEL_ASSIGN_OR_RETURN(client_auth::SignerSet set, client_auth::RoleSigners(""));
  route::AuthState auth{.user = r.rs.User, .signers = set.signers, .origin = {}};
  ExtTarget t{.target = agent_target::NewAgentTarget(r.rs, r.cfg, auth, ""), .release = set.close};
  t.target.override = std::move(over);
  return t;
}

NewExtTargetFn& NewExtTarget() {
  static NewExtTargetFn fn = NewExtensionTarget;
  return fn;
}

base::Error ExtGateRefusal(std::string_view address, std::string_view version) {
  const std::string shown = version.empty() ? "of an unknown version" : display_text::Clean(version);
  return NewExtRefusal(base::Sprintf("%s %s on %s does not serve extensions; it needs %s or newer",
                                     build_channel::Names().Daemon, shown, address, kMinExtVersion),
                       "");
}

base::Result<std::shared_ptr<base::Conn>> OpenExt(const base::Context& ctx, std::string_view address,
                                                  const agent_target::Target& target, const protocol::InitLine& line) {
  VANTEL_ASSIGN_OR_RETURN(agent_target::Dialled d, DialExt(ctx, target));
  std::shared_ptr<base::Conn> conn = std::move(d.conn);
  if (!protocol::ServerAtLeast(d.hello.version, kMinExtVersion)) {
    conn->Close();
    return ExtGateRefusal(address, d.hello.version);
  }
  // Closing the connection is what gets a blocked init exchange to return when ctx ends. The
  // callback shares ownership of conn, so the object lives as long as the callback may need it.
  base::StopFunc stop = base::AfterFunc(ctx, [conn] { conn->Close(); });
  base::Result<protocol::ExtReply> reply = route::sendExtInitLine(*conn, line);
  // stop() is false once the callback has been set off. The connection is then closed, so even a
  // good reply is useless, and the caller gets ctx's cause instead of the I/O error the close
  // produced. Hence this test precedes the ones on reply.
  if (!stop()) {
    conn->Close();
    return base::Cause(ctx);
  }
  if (!reply.ok()) {
    conn->Close();
    return reply.error();
  }
  if (!reply->ok) {
    conn->Close();
    return NewExtRefusal(reply->reason, reply->error);
  }
  return conn;
}

}  // namespace vantel::verbs::ext
