#include "cli/internal/verb_support/verb_kit/status.h"

#include "base/format.h"
#include "cli/internal/routes/addr/addr.h"
#include "cli/internal/routes/client_auth/login.h"
#include "cli/internal/sessions/flow_errors/flow_errors.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/client_config/records.h"
#include "cli/internal/routes/local_transport/local_transport.h"
#include "cli/internal/routes/quillane_transport/quillane_transport.h"
#include "cli/internal/routes/relay_select/relay_detail.h"
#include "cli/internal/routes/relay_select/relay_errors.h"
#include "cli/internal/routes/route/control_exchange.h"
#include "cli/internal/routes/route/stream.h"
#include "cli/internal/routes/ssh_tunnel/ssh_tunnel.h"

namespace vantel::verb_kit {
namespace {

bool IsHexKey(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

constexpr std::string_view kDash = " — ";

bool IsFingerprintByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// The first "SHA256:" followed by at least one base64 character, with all of
// them; empty when the text holds none.
std::string FirstFingerprint(std::string_view text) {
  constexpr std::string_view kTag = "SHA256:";
  for (std::size_t at = text.find(kTag); at != std::string_view::npos; at = text.find(kTag, at + 1)) {
    std::size_t end = at + kTag.size();
    while (end < text.size() && IsFingerprintByte(text[end])) ++end;
    if (end > at + kTag.size()) return std::string(text.substr(at, end - at));
  }
  return "";
}

}  // namespace

std::string DaemonUnansweredDetail() {
  const std::string_view d = build_channel::Names().Daemon;
  return base::Sprintf(" — %s did not answer; is it running on the gateway box? run `%s status` there", d, d);
}

std::string TenantRefusedRemedy(std::string_view gateway_key, std::string_view via) {
  if (via == "ssh") return "pass the right one with -user <name>";
  return base::Sprintf("add and select the right one with `%s gateways user %s add <user>` (or pass -user <name>)",
                       build_channel::Names().Client, GatewayKeyForm(gateway_key));
}

std::string BoxReturnRemedy(std::string_view gateway_key, std::string_view user) {
  if (!user.empty()) return TenantRefusedRemedy(gateway_key, "");
  return base::Sprintf("add one with `%s gateways user %s add <user>` (or pass -user <name>)",
                       build_channel::Names().Client, GatewayKeyForm(gateway_key));
}

std::string LocalClosedDetail(std::string_view user) {
  return base::Sprintf(
      "%[1]s on this machine read the hello and closed the connection without answering: it could not hand the "
      "connection to a session host for user %[2]q. Either %[2]q is not an account %[1]s serves here (add the right "
      "one with `%[3]s gateways user local add <user>`, or pass -user <name>), or %[1]s was briefly refusing new "
      "session hosts and a retry will work. %[1]s's log gives the reason on its \"serve: route to child\" line.",
      build_channel::Names().Daemon, user, build_channel::Names().Client);
}

std::string ClassifyChainError(const base::Error& err) {
  const std::string t = err.Text();
  if (base::As<route::Diagnosed>(err) != nullptr) return t;
  // A box, route or address that names nothing was refused before any dial;
  // a session the daemon's list lacks was named by the daemon's answer.
  if (base::As<route::ChoiceRefused>(err) != nullptr || base::As<addr::ResolveError>(err) != nullptr) return t;
  if (base::Is(err, local_transport::ErrPermissionDenied)) {
    return t + std::string(kDash) +
           "permission denied on the local link — the listener's socket mode is wrong; fix it before retrying";
  }
  if (base::Is(err, local_transport::ErrNoDaemon)) {
    return t + std::string(kDash) + "ravudid is not serving a local link on this machine — see `ravudid status`";
  }
  if (base::Is(err, quillane_transport::ErrDial)) {
    return t + " — the quillane transport is not running — run `vantel sessions` or start it, then retry";
  }
  if (base::Is(err, relay_select::kErrNoRelayLive)) return relay_select::noRelayDetail(err);
  if (base::Is(err, quillane_transport::ErrDaemonRefused)) {
    return t + " — the relay/gateway leg failed; check the daemon's relay config and `vantel status`";
  }
  if (base::Is(err, client_auth::PendingApprovalError())) {
    const std::string fp = FirstFingerprint(t);
    return t + " — on an enrolled device run: vantel devices approve " + (fp.empty() ? "<fingerprint>" : fp);
  }
  if (base::Is(err, client_auth::TenantRefusedError())) {
    const route::TenantRefusedAt* at = base::As<route::TenantRefusedAt>(err);
    return t + " — the gateway refused this OS user, so pairing cannot help; " +
           TenantRefusedRemedy(at != nullptr ? at->gwFP : "", at != nullptr ? at->via : "");
  }
  if (base::Is(err, client_auth::ErrServerRefused)) {
    return t + " — key not enrolled? on the gateway box, as this user, run `" +
           std::string(build_channel::Names().Daemon) + " auth <pubkey|@file>`";
  }
  if (base::Is(err, route::kErrNoRoutes) || base::Is(err, route::kErrInternal)) return t;
  if (const route::LocalClosedBeforeChallenge* closed = base::As<route::LocalClosedBeforeChallenge>(err)) {
    return t + std::string(kDash) + LocalClosedDetail(closed->user);
  }
  if (const flow_errors::BoxReturn* ret = base::As<flow_errors::BoxReturn>(err)) {
    // The daemon answered (it refused the user), or nothing was dialled (no
    // user): what to set, on the gateway the run was on.
    return t + std::string(kDash) + BoxReturnRemedy(ret->gw_fp, ret->user);
  }
  // The tunnel's own failures (a forward that did not come up, an ssh that
  // ended under an open stream) already say what ssh said and what to do.
  if (base::Is(err, ssh_tunnel::ErrForwardFailed) || base::Is(err, ssh_tunnel::ErrTunnelEnded)) return t;
  return t + DaemonUnansweredDetail();
}

std::string ClassifyStep(const base::Error& err) {
  if (base::Is(err, local_transport::ErrNoDaemon) || base::Is(err, local_transport::ErrPermissionDenied)) {
    return "local";
  }
  if (base::Is(err, quillane_transport::ErrDial)) return "socket";
  if (base::Is(err, quillane_transport::ErrDaemonRefused)) return "gateway";
  if (base::Is(err, client_auth::ErrServerRefused)) return "auth";  // pending approvals and tenant refusals too
  return std::string(build_channel::Names().Daemon);
}

std::string GatewayKeyForm(std::string_view key) {
  if (key.empty()) return "<fp|name>";
  if (key == client_config::kLocalRoute) return std::string(key);
  if (key.size() > 8 && IsHexKey(key)) return std::string(key.substr(0, 8));
  return std::string(key);
}

std::string_view WithoutProgram(std::string_view line) {
  const std::string prefix = std::string(ProgramName()) + ": ";
  if (line.substr(0, prefix.size()) == prefix) line.remove_prefix(prefix.size());
  return line;
}

}  // namespace vantel::verb_kit
