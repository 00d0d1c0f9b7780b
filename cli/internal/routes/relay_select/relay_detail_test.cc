/*
 * Pins the exact texts shown for failed relay dials and the rules that choose between them. The
 * errors are built with the same constructors the selector uses, some with more wrapping around
 * them, to show that the choice rests on identity and not on how the text begins. Texts that name
 * the daemon are checked for the build's own channel and then for named channels.
 */
#include "cli/internal/routes/relay_select/relay_detail.h"

#include <gtest/gtest.h>

#include <string>

#include "base/format.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/routes/quillane_transport/quillane_transport.h"
#include "cli/internal/routes/relay_select/relay_errors.h"

namespace vantel::relay_select {
namespace relay_detail_test {
namespace {

// Wraps the real sentinel, so base::Is recognises the result. An error with the same words but no
// sentinel inside is not a refusal, which the table below checks.
base::Error Refused(const std::string& text) {
  return base::Errorf("%w: %s", quillane_transport::ErrDaemonRefused, text);
}

// A reason counts only when the sentinel is present and the text after it is exactly "EOF" or
// begins with "stream refused: ". Case matters, so "eof" gives no match, and an empty error gives
// none either.
TEST(PreAckReason, Table) {
  struct Case {
    base::Error err;
    std::string reason;
    bool ok;
  } cases[] = {
      {Refused("EOF"), "", true},
      {Refused("stream refused: gateway busy"), "gateway busy", true},
      {relayOpenError("r1", Refused("stream refused: gateway busy")), "gateway busy", true},
      {Refused("stream refused: no live carrier after 1.5s"), "", false},  // a carrier wait never counts
      {Refused("gateway busy"), "", false},
      {Refused("eof"), "", false},
      {base::MakeError("quillane_transport: daemon refused: EOF"), "", false},  // text alone is not the refusal
      {base::Errorf("%w: EOF", quillane_transport::ErrDial), "", false},
      {base::Error{}, "", false},
  };
  for (const Case& c : cases) {
    // The flag is compared as well as the reason, because "EOF" and a non-match both give an empty
    // reason.
    auto [reason, ok] = preAckReason(c.err);
    EXPECT_EQ(ok, c.ok) << c.err.Text();
    EXPECT_EQ(reason, c.reason) << c.err.Text();
  }
}

TEST(RefusalText, EverythingAfterTheFirstPrefix) {
  // The whole text holds the prefix twice, after "open: ". Cutting at the first one leaves the
  // second in the result; cutting at the last would leave only "x".
  auto [text, ok] = refusalText(base::Errorf("open: %w", Refused("quillane_transport: daemon refused: x")));
  EXPECT_TRUE(ok);
  EXPECT_EQ(text, "quillane_transport: daemon refused: x");
  EXPECT_FALSE(refusalText(quillane_transport::ErrDaemonRefused).second);  // no ": " after it
}

TEST(NoRelayDetail, Cases) {
  // Read from the build, not written out, so the expected lines hold on whichever channel the
  // tests are built for.
  const std::string d(build_channel::Names().Daemon);
  const std::string long_hint =
      "the relay or the gateway closed the stream before the gateway accepted it — likely cause: on the gateway box "
      "restart " + d + " (`" + d + " restart`) and check `" + d + " doctor`; if " + d +
      " is registered, this device may not be approved there; or the relay refused the stream (see /transport)";
  const base::Error dial = base::Errorf("%w /run/q.sock: connection refused", quillane_transport::ErrDial);
  // This refusal is neither "EOF" nor "stream refused: ...", so it gets the "could not be reached"
  // line, which quotes the cause with its full prefix.
  const base::Error wait = Refused("no live carrier after 1.5s");
  struct Case {
    base::Error err;
    std::string want;
  } cases[] = {
      {relayOpenError("r1", Refused("stream refused: gateway busy")),
       "the gateway closed the stream before accepting it: gateway busy — on the gateway box run `" + d + " doctor`"},
      {relayOpenError("r1", Refused("EOF")), long_hint},
      {relayOpenError("r1", wait),
       "relay r1 could not be reached: " + wait.Text() +
           " — see /transport, and run `quillane gateway doctor` on the gateway box"},
      {base::Errorf("dial: %w", relayOpenError("r2", dial)),
       "relay r2 could not be reached: " + dial.Text() +
           " — see /transport, and run `quillane gateway doctor` on the gateway box"},
      {kErrNoRelayListed, "no relay is listed for this gateway — add one, see /transport"},
      {kErrNoRelayLive, "no relay live or online — see /transport"},
  };
  for (const Case& c : cases) {
    // noRelayDetail is meant for errors that match kErrNoRelayLive, so each row is first shown to
    // be one.
    EXPECT_TRUE(base::Is(c.err, kErrNoRelayLive)) << c.err.Text();
    // No names are passed, so this goes through the overload that takes them from the build
    // channel.
    EXPECT_EQ(noRelayDetail(c.err), c.want) << c.err.Text();
  }
  // On the production channel the daemon is ravudid, on beta its beta name.
  if (build_channel::Text() == "production") {
    // Fixes the literal name, since the rows above would pass with whatever name the build gave.
    EXPECT_EQ(d, "ravudid");
  } else if (build_channel::Text() == "beta") {
    EXPECT_EQ(d, "zuvavava");
  }
}

// What a relay dial met, for a status line: the refusal, the relay that
// could not be reached, without the remedy.
TEST(NoRelayCause, Cases) {
  // A dial error is not a daemon refusal, so its text is quoted in full after the relay's id.
  const base::Error dial = base::Errorf("%w /run/q.sock: connection refused", quillane_transport::ErrDial);
  struct Case {
    base::Error err;
    std::string want;
  } cases[] = {
      {relayOpenError("r1", Refused("stream refused: gateway busy")), "stream refused: gateway busy"},
      {relayOpenError("r1", Refused("EOF")),
       "the relay or the gateway closed the stream before the gateway accepted it"},
      {base::Errorf("dial: %w", relayOpenError("r2", dial)), "relay r2 could not be reached: " + dial.Text()},
      {kErrNoRelayListed, "no relay live or online"},
      {kErrNoRelayLive, "no relay live or online"},
  };
  // The refusal row keeps its "stream refused: " start, unlike the remedy line, which shows only
  // the reason. The error for an empty relay list gets the general line here, as noRelayCause has
  // no case of its own for it.
  for (const Case& c : cases) EXPECT_EQ(noRelayCause(c.err), c.want) << c.err.Text();
}

// Passes the names in explicitly, so the lines for each channel are checked in one build.
TEST(RemedyLines, EachChannelNamesItsOwnDaemon) {
  const base::Error busy = relayOpenError("r2", Refused("stream refused: gateway busy"));
  const base::Error eof = relayOpenError("r2", Refused("EOF"));
  auto long_form = [](const std::string& d) {
    return "the relay or the gateway closed the stream before the gateway accepted it — likely cause: on the gateway "
           "box restart " + d + " (`" + d + " restart`) and check `" + d + " doctor`; if " + d +
           " is registered, this device may not be approved there; or the relay refused the stream (see /transport)";
  };
  struct Case {
    std::string channel;
    std::string daemon;
  } cases[] = {{"production", "ravudid"}, {"beta", "zuvavava"}, {"nightly", ""}};
  // The nightly row has an empty daemon name: the sentences are expected to stay the same with
  // nothing in the name's place.
  for (const Case& c : cases) {
    const channel::Names& names = channel::NamesFor(c.channel);
    const std::string short_form =
        "the gateway closed the stream before accepting it: gateway busy — on the gateway box run `" + c.daemon +
        " doctor`";
    EXPECT_EQ(preAckHint(busy, names), short_form) << c.channel;
    EXPECT_EQ(preAckHint(eof, names), long_form(c.daemon)) << c.channel;
    // Wrapping by "attach: " must change nothing, because the relay node is looked up inside the
    // error and the outer text is not shown.
    EXPECT_EQ(noRelayDetail(base::Errorf("attach: %w", busy), names), short_form) << c.channel;
    EXPECT_EQ(noRelayDetail(eof, names), long_form(c.daemon)) << c.channel;
    // The no-live-relay line names no daemon.
    EXPECT_EQ(noRelayDetail(kErrNoRelayLive, names), "no relay live or online — see /transport") << c.channel;
  }
}

}  // namespace
}  // namespace relay_detail_test
}  // namespace vantel::relay_select
