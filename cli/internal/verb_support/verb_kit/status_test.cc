// The error-to-remedy line of every kind of chain failure, and the step it
// is charged to. Run in both channels: the daemon and client names of the
// remedies follow the channel, the fixed product words do not.
#include "cli/internal/verb_support/verb_kit/status.h"

#include <gtest/gtest.h>

#include <string>

#include "base/format.h"
#include "base/io.h"
#include "cli/internal/routes/client_auth/login.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/sessions/flow_errors/flow_errors.h"
#include "cli/internal/routes/local_transport/local_transport.h"
#include "cli/internal/routes/quillane_transport/quillane_transport.h"
#include "cli/internal/routes/relay_select/relay_detail.h"
#include "cli/internal/routes/relay_select/relay_errors.h"
#include "cli/internal/routes/route/control_exchange.h"
#include "cli/internal/routes/route/stream.h"
#include "cli/internal/routes/ssh_tunnel/ssh_tunnel.h"

namespace vantel::verb_kit {
namespace status_test {
namespace {

// Copied from the channel table once, at static initialisation. Expected lines below are built
// from these two strings, so one table of cases holds in both channels. Words spelled out as
// literals are the ones that must not follow the channel.
const std::string kDaemon(build_channel::Names().Daemon);
const std::string kClient(build_channel::Names().Client);

// %w keeps err in the chain under a new prefix, so a case built with this proves that the value is
// found below the top and that the prefix stays in the text, as in "dial: local_transport:
// permission denied on the local link".
base::Error Wrapped(const char* what, const base::Error& err) { return base::Errorf("%s: %w", what, err); }

// Besides single values, the table holds chains that match more than one row, which fixes the
// order in which the rows must be tried.
TEST(ClassifyChainError, EachRow) {
  // Two fingerprints, so the remedy must take the first and ignore SHA256:zzz. The first has + and
  // / inside and = at its end: the expected command names SHA256:abc+/9x, so the match takes the
  // first two characters and stops before the padding.
  const base::Error pending = base::Errorf("%w: approve SHA256:abc+/9x= then retry (also SHA256:zzz)",
                                           client_auth::PendingApprovalError());
  const base::Error tenant = client_auth::TenantRefusedError();
  const base::Error closed = base::Errorf("%w: EOF", client_auth::ErrConnectionClosed);
  // Used in two rows. Alone it yields the relay/gateway leg remedy; inside relayOpenError it must
  // yield the noRelayDetail line instead, so the outer, more specific error has to be recognised
  // before the refusal it carries.
  const base::Error refused = base::Errorf("%w: stream refused: gateway busy", quillane_transport::ErrDaemonRefused);
  // ssh's own message already gives the cause, so the expected line is the error text with nothing
  // after it.
  const base::Error forward = base::Errorf("%w: root@h: Permission denied (publickey).", ssh_tunnel::ErrForwardFailed);
  const base::Error plain = base::MakeError("read hello: EOF");
  // The chain also holds pending, which on its own earns the approval remedy. The expected line is
  // only the diagnosed text, both lines of it, so a check for pending approval made before the one
  // for Diagnosed would break this row.
  const base::Error diagnosed =
      base::Error::Make(route::Diagnosed{.diag = "the tunnel died"}, "login: EOF\nthe tunnel died", {pending});
  const std::string enrol = " — key not enrolled? on the gateway box, as this user, run `" + kDaemon +
                            " auth <pubkey|@file>`";
  // The part shared by the three tenant rows. What follows it depends on the route: ssh gets only
  // -user, other routes get the gateways command with the key's short form, and a refusal that
  // carries no route gets <fp|name>.
  const std::string tenant_lead = tenant.Text() + " — the gateway refused this OS user, so pairing cannot help; ";
  struct Case {
    const char* name;
    base::Error err;
    std::string want;
  } cases[] = {
      {"diagnosed wins over what it wraps", diagnosed, "login: EOF\nthe tunnel died"},
      {"permission denied", Wrapped("dial", local_transport::ErrPermissionDenied),
       "dial: local_transport: permission denied on the local link — permission denied on the local link — the "
       "listener's socket mode is wrong; fix it before retrying"},
      {"no daemon", local_transport::ErrNoDaemon,
       local_transport::ErrNoDaemon.Text() +
           " — ravudid is not serving a local link on this machine — see `ravudid status`"},
      {"relay daemon not running", Wrapped("open", quillane_transport::ErrDial),
       "open: quillane_transport: dial — the quillane transport is not running — run `vantel sessions` or start it, "
       "then retry"},
      {"no live relay", relay_select::relayOpenError("r1", refused),
       relay_select::noRelayDetail(relay_select::relayOpenError("r1", refused))},
      {"no relay listed", relay_select::kErrNoRelayListed,
       "no relay is listed for this gateway — add one, see /transport"},
      {"relay daemon refusal", refused,
       refused.Text() + " — the relay/gateway leg failed; check the daemon's relay config and `vantel status`"},
      {"pending approval names the first fingerprint", pending,
       pending.Text() + " — on an enrolled device run: vantel devices approve SHA256:abc+/9x"},
      {"pending approval without a fingerprint", client_auth::PendingApprovalError(),
       "client_auth: key pending approval — on an enrolled device run: vantel devices approve <fingerprint>"},
      {"tenant refusal on ssh", route::tenantRefusedAt(tenant, "h", "ssh"),
       tenant_lead + "pass the right one with -user <name>"},
      {"tenant refusal at a hex gateway key", route::tenantRefusedAt(tenant, "0123456789abcdef", "quillane"),
       tenant_lead + "add and select the right one with `" + kClient +
           " gateways user 01234567 add <user>` (or pass -user <name>)"},
      {"tenant refusal without the wrapper", tenant,
       tenant_lead + "add and select the right one with `" + kClient +
           " gateways user <fp|name> add <user>` (or pass -user <name>)"},
      {"server refusal", Wrapped("login", client_auth::ErrServerRefused),
       "login: client_auth: server refused authentication" + enrol},
      {"no routes", route::kErrNoRoutes, route::kErrNoRoutes.Text()},
      {"internal error", Wrapped("session.new", route::kErrInternal), "session.new: internal error"},
      {"local close before the challenge", route::localClosedErr(closed, "local", "alice"),
       closed.Text() + " — " + LocalClosedDetail("alice")},
      {"ssh forward failure has no suffix", forward, forward.Text()},
      {"a refused user goes back to the box picker: the daemon answered",
       flow_errors::BoxReturnError({.gw_fp = "local", .user = "eve"}),
       "the gateway refused the user eve — add and select the right one with `" + kClient +
           " gateways user local add <user>` (or pass -user <name>)"},
      {"a route without a user: nothing was dialled",
       flow_errors::BoxReturnError({.gw_fp = "0123456789abcdef", .user = ""}),
       "no user set for this route — add one with `" + kClient +
           " gateways user 01234567 add <user>` (or pass -user <name>)"},
      {"anything else", plain, "read hello: EOF — " + kDaemon + " did not answer; is it running on the gateway box? "
                                                                "run `" + kDaemon + " status` there"},
  };
  // The whole line is compared, so a changed separator or a doubled error text fails as surely as
  // a wrong remedy.
  for (const Case& c : cases) EXPECT_EQ(ClassifyChainError(c.err), c.want) << c.name;
}

// How the key is shortened inside the command, and the one route kind that gives no command.
TEST(TenantRefusedRemedy, GatewayLabels) {
  struct Case {
    // label is the expected form of key in the command; via changes nothing in these rows, be it
    // empty, local or quillane.
    std::string key, via, label;
  } cases[] = {
      {"", "quillane", "<fp|name>"},          {"local", "local", "local"},
      {"0123456789ABCDEF", "", "01234567"},   {"012345678", "", "01234567"},
      {"01234567", "", "01234567"},           {"01234567x", "", "01234567x"},
      {"work-box", "quillane", "work-box"},
  };
  // Only a key made wholly of hex digits is cut, in either case of letter: the nine digits
  // 012345678 become 01234567, while 01234567x has the same length but stays whole because of its
  // x. A key of exactly eight digits comes out unchanged.
  for (const Case& c : cases) {
    EXPECT_EQ(TenantRefusedRemedy(c.key, c.via),
              "add and select the right one with `" + kClient + " gateways user " + c.label +
                  " add <user>` (or pass -user <name>)")
        << c.key;
  }
  // On ssh the key is ignored, even a hex one that would otherwise be shortened.
  EXPECT_EQ(TenantRefusedRemedy("0123456789abcdef", "ssh"), "pass the right one with -user <name>");
}

// A user with a quote in it must come out escaped at both places where the sentence names it, or
// the quoted name would seem to end early.
TEST(LocalClosedDetail, QuotesTheUser) {
  EXPECT_EQ(LocalClosedDetail("al\"ice"),
            kDaemon + " on this machine read the hello and closed the connection without answering: it could not "
                      "hand the connection to a session host for user \"al\\\"ice\". Either \"al\\\"ice\" is not an "
                      "account " + kDaemon + " serves here (add the right one with `" + kClient +
                " gateways user local add <user>`, or pass -user <name>), or " + kDaemon +
                " was briefly refusing new session hosts and a retry will work. " + kDaemon +
                "'s log gives the reason on its \"serve: route to child\" line.");
}

// The same error values as the remedies use, here mapped to a short label. A wrapped error keeps
// the label of the value inside it.
TEST(ClassifyStep, Labels) {
  struct Case {
    base::Error err;
    std::string want;
  } cases[] = {
      {local_transport::ErrNoDaemon, "local"},
      {Wrapped("dial", local_transport::ErrPermissionDenied), "local"},
      {quillane_transport::ErrDial, "socket"},
      {base::Errorf("%w: x", quillane_transport::ErrDaemonRefused), "gateway"},
      {client_auth::ErrServerRefused, "auth"},
      {client_auth::PendingApprovalError(), "auth"},
      {route::tenantRefusedAt(client_auth::TenantRefusedError(), "gw", "quillane"), "auth"},
      {base::MakeError("read: EOF"), kDaemon},
  };
  // Failing to dial the quillane transport is "socket", while a refusal it passed back is
  // "gateway". The three login failures share "auth". The last row matches no known value and so
  // falls to the daemon's name.
  for (const Case& c : cases) EXPECT_EQ(ClassifyStep(c.err), c.want) << c.err.Text();
}

TEST(ClassifyChainError, ChannelNames) {
  // The fixed product words of the local-link, relay-daemon and approval
  // remedies stay whatever the channel; the enrolment remedy follows it.
  if (build_channel::Text() == "beta") {
    // Literals on purpose: the other tests take their expected names from kDaemon and kClient, so
    // a changed channel name could pass there unnoticed.
    EXPECT_EQ(kDaemon, "zuvavava");
    EXPECT_EQ(kClient, "razodiz");
  } else {
    EXPECT_EQ(kDaemon, "ravudid");
    EXPECT_EQ(kClient, "vantel");
  }
  // Outside beta both checks look for the same daemon name and cannot tell a fixed word from one
  // that follows the channel. In beta they differ: this one still needs ravudid, the next needs
  // zuvavava.
  EXPECT_NE(ClassifyChainError(local_transport::ErrNoDaemon).find("`ravudid status`"), std::string::npos);
  EXPECT_NE(ClassifyChainError(client_auth::ErrServerRefused).find("run `" + kDaemon + " auth"), std::string::npos);
}

// An ended tunnel also reads as end of file, so its chain holds both values and the order of the
// checks decides the line.
TEST(ClassifyChainError, AnSSHThatEndedUnderItsStreamIsNoSilentDaemon) {
  // Both values are wrapped side by side under a text that already names the cause.
  const base::Error ended = base::Error::Wrap("ssh_tunnel: the ssh tunnel ended: ssh to box ended (signal: killed)",
                                              {ssh_tunnel::ErrTunnelEnded, base::kEOF});
  // The tunnel's value wins, so no advice about the daemon is added.
  EXPECT_EQ(ClassifyChainError(ended), ended.Text());
  // A bare EOF has no better explanation and gets the fallback. The detail starts with its own " —
  // ", so it is appended with no separator.
  EXPECT_EQ(ClassifyChainError(base::kEOF), "EOF" + DaemonUnansweredDetail());
}

}  // namespace
}  // namespace status_test
}  // namespace vantel::verb_kit
