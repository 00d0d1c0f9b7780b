// Both roads through a relay, end to end: the relay daemon stand-in hands
// over connections to the ravudid stand-in, and the login runs on them.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"
#include "cli/internal/config/build_version/build_version.h"
#include "cli/internal/routes/quillane_transport/quillane_transport.h"
#include "cli/internal/routes/relay_select/relay_errors.h"
#include "cli/internal/routes/relay_select/selector.h"
#include "cli/internal/routes/route/control_exchange.h"
#include "cli/internal/routes/route/logged_in_standin_test.h"
#include "cli/internal/routes/route/stream.h"
#include "standin/quillane_harness.h"

namespace vantel::route {
namespace stream_relay_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

class RelayRoad : public testutil::LoggedInStandin {
 protected:
  // The ravudid stand-in on `members`, reached only through the relay daemon
  // stand-in on `quillane` (scenario members, without braces), and a selector
  // for gateway gw1 with the one relay r1.
  void StartRelay(const std::string& members, const std::string& quillane) {
    Start(members);
    ASSERT_TRUE(standin_);
    StartQuillane(quillane);
  }
  // The same with a ravudid scenario of the test's own.
  void StartRelayOn(const std::string& scenario, const std::string& quillane) {
    standin_ = client_auth::testkeys::StartStandin(scenario);
    ASSERT_TRUE(standin_);
    StartQuillane(quillane);
  }
  void StartQuillane(const std::string& quillane) {
    SelectRoute(nullptr);
    std::string scenario = R"({"ravudid_socket":)" + base::Quote(standin_->socket_path());
    if (!quillane.empty()) scenario += "," + quillane;
    auto q = standin::QuillaneStandin::Start({.scenario_json = scenario + "}"});
    ASSERT_TRUE(q.ok()) << q.error().Text();
    relay_ = std::move(*q);
    sel_ = std::make_shared<relay_select::Selector>("gw1", std::vector<relay_select::Relay>{{.id = "r1"}});
    slot_.emplace(sel_);
    SetTransportFlag("");
  }

  // The open_stream requests the relay daemon received, as sent.
  std::vector<std::string> OpenStreams() const {
    std::vector<std::string> out;
    auto log = relay_->Requests();
    EXPECT_TRUE(log.ok()) << log.error().Text();
    if (!log.ok()) return out;
    for (const auto& line : *log) {
      if (line.raw.find(R"("op":"open_stream")") != std::string::npos) out.push_back(line.raw);
    }
    return out;
  }

  // Waits (generously) until the relay daemon has received an open_stream.
  void AwaitOpenStream() const {
    auto until = std::chrono::steady_clock::now() + seconds(30);
    while (OpenStreams().empty() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(milliseconds(10));
    }
  }

  std::unique_ptr<standin::QuillaneStandin> relay_;
  std::shared_ptr<relay_select::Selector> sel_;
  std::optional<relay_select::ScopedSelector> slot_;
};

TEST_F(RelayRoad, TimedRoadCarriesTheRelaySessionIdThenThePlainRoadLists) {
  StartRelay(R"("control":{"session.*":{"reply":{}}})", R"("session_id":"rs-42")");
  PhasedOpen out =
      dialStream(relay_->socket_path(), relay_select::CarrierAsk{.fresh = true, .wait = milliseconds(1500)},
                 seconds(5), State());
  ASSERT_TRUE(out.error.ok()) << out.error.Text();
  ASSERT_NE(out.stream, nullptr);
  EXPECT_EQ(out.hello.carrierSession, "rs-42");
  EXPECT_EQ(out.hello.version, "v0.5.0");
  EXPECT_TRUE(out.opened);
  EXPECT_TRUE(out.loginTried);
  EXPECT_FALSE(sel_->exhausted());
  EXPECT_EQ(sel_->relays()[0].observed, "reachable");
  (void)out.stream->Close();

  const std::string version(build_version::Version());
  std::vector<std::string> opens = OpenStreams();
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0], R"({"op":"open_stream","name":")" + serviceName() +
                          R"(","gateway":"gw1","relay":"r1","fresh_carrier":true,"wait_ms":1500,"svc_version":")" +
                          version + R"(","want_session_id":true})");

  auto sessions = listSessions(relay_->socket_path(), State());
  ASSERT_TRUE(sessions.ok()) << sessions.error().Text();
  opens = OpenStreams();
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_EQ(opens[1], R"({"op":"open_stream","name":")" + serviceName() +
                          R"(","gateway":"gw1","relay":"r1","svc_version":")" + version + R"("})");
}

TEST_F(RelayRoad, AbandonedWhileTheRelayDaemonHangsSparesTheRelay) {
  StartRelay("", R"("open_stream":{"fault":"hang"})");
  base::Chan<std::monostate> abandon;
  std::thread giver([&] {
    AwaitOpenStream();
    abandon.Close();
  });
  // No login deadline: only the abandon ends the wait.
  PhasedOpen out = dialStream(relay_->socket_path(), relay_select::CarrierAsk{.fresh = true, .abandon = abandon},
                              seconds(0), State());
  giver.join();
  ASSERT_FALSE(out.error.ok());
  EXPECT_TRUE(base::Is(out.error, quillane_transport::ErrAbandoned)) << out.error.Text();
  EXPECT_TRUE(base::Is(out.error, relay_select::kErrRelayWalkAborted));
  EXPECT_FALSE(base::Is(out.error, relay_select::kErrNoRelayLive));
  const std::string prefix = quillane_transport::ErrAbandoned.Text() + ": ";
  ASSERT_EQ(out.error.Text().rfind(prefix, 0), 0u) << out.error.Text();
  EXPECT_EQ(out.error.Text().rfind("quillane_transport: ", prefix.size()), prefix.size()) << out.error.Text();
  EXPECT_TRUE(out.opened);
  EXPECT_FALSE(out.loginTried);
  EXPECT_EQ(out.stream, nullptr);
  EXPECT_FALSE(sel_->exhausted());
  EXPECT_EQ(sel_->lastTried(), (relay_select::DialTarget{"r1", ""}));
}

TEST_F(RelayRoad, HangPastTheDeadlineIsBookedAgainstTheRelay) {
  StartRelay("", R"("open_stream":{"fault":"hang"})");
  PhasedOpen out = dialStream(relay_->socket_path(), relay_select::CarrierAsk{.fresh = true}, milliseconds(300),
                              State());
  ASSERT_FALSE(out.error.ok());
  ASSERT_NE(base::As<relay_select::RelayOpen>(out.error), nullptr) << out.error.Text();
  EXPECT_EQ(base::As<relay_select::RelayOpen>(out.error)->relay, "r1");
  EXPECT_TRUE(base::Is(out.error, relay_select::kErrNoRelayLive));
  EXPECT_TRUE(base::Is(out.error, base::kTimeout)) << out.error.Text();
  EXPECT_EQ(out.error.Text().rfind("no relay live or online: relay r1: quillane_transport: ", 0), 0u)
      << out.error.Text();
  EXPECT_TRUE(sel_->exhausted());
  // The note names what the dial met.
  EXPECT_EQ(sel_->exhaustedNote(),
            "relay r1 could not be reached: quillane_transport: read session-id frame: i/o timeout");
}

TEST_F(RelayRoad, RefusalsAreBookedAndACarrierWaitIsNoted) {
  struct Case {
    std::string text;
    bool carrier_wait;
    std::string note;
  } cases[] = {
      {"no live carrier after 1.5s", true, "no working carrier yet"},
      {"stream refused: gateway busy", false, "stream refused: gateway busy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    slot_.reset();
    relay_.reset();
    StartRelay("", R"("open_stream":{"fault":"refuse","text":)" + base::Quote(c.text) + "}");
    PhasedOpen out = dialStream(relay_->socket_path(),
                                relay_select::CarrierAsk{.fresh = true, .wait = milliseconds(1500)}, seconds(5), State());
    EXPECT_EQ(out.error.Text(), "no relay live or online: relay r1: quillane_transport: daemon refused: " + c.text);
    EXPECT_TRUE(base::Is(out.error, quillane_transport::ErrDaemonRefused));
    EXPECT_FALSE(out.loginTried);
    EXPECT_EQ(sel_->carrierWaitRefused(), c.carrier_wait);
    EXPECT_EQ(sel_->exhaustedNote(), c.note);
  }
}

TEST_F(RelayRoad, ASlowLoginCountsAgainstTheRelay) {
  // The daemon never answers the login: the deadline passes, the relay is blamed.
  StartRelayOn(client_auth::testkeys::Scenario({client_auth::testkeys::PubLine(key_)}, R"(,"fault":"silent")"), "");
  PhasedOpen slow = dialStream(relay_->socket_path(), relay_select::CarrierAsk{}, milliseconds(300), State());
  EXPECT_TRUE(slow.loginTried);
  EXPECT_TRUE(base::Is(slow.error, base::kTimeout)) << slow.error.Text();
  EXPECT_NE(base::As<relay_select::RelayOpen>(slow.error), nullptr) << slow.error.Text();
  EXPECT_TRUE(sel_->exhausted());
}

TEST_F(RelayRoad, ARefusedLoginSparesTheRelay) {
  StartRelay("", "");
  const std::string other = client_auth::testkeys::Keygen(dir_.path(), "other", "ed25519");
  auto set = client_auth::LoadSigners(other);
  ASSERT_TRUE(set.ok());
  AuthState stranger{.user = "alice", .signers = set->signers, .origin = {}};
  PhasedOpen refused = dialStream(relay_->socket_path(), relay_select::CarrierAsk{}, seconds(30), stranger);
  EXPECT_TRUE(refused.loginTried);
  EXPECT_TRUE(base::Is(refused.error, client_auth::ErrServerRefused)) << refused.error.Text();
  EXPECT_TRUE(base::Is(refused.error, relay_select::kErrRelayWalkAborted));
  EXPECT_EQ(base::As<relay_select::RelayOpen>(refused.error), nullptr);
  EXPECT_FALSE(sel_->exhausted());

  // The plain road's login refusal spares it too.
  auto plain = openPreferredStreamV(relay_->socket_path(), stranger);
  ASSERT_FALSE(plain.ok());
  EXPECT_TRUE(base::Is(plain.error(), relay_select::kErrRelayWalkAborted));
  EXPECT_FALSE(sel_->exhausted());
}

TEST_F(RelayRoad, PlainRoadGivesUpOnAMuteRelayDaemon) {
  // A relay daemon that takes the request and never answers: the open is
  // bounded like the login, so the verb ends (booked against the relay).
  StartRelay("", R"("open_stream":{"fault":"hang"})");
  auto r = openPreferredStreamV(relay_->socket_path(), State());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.error(), base::kTimeout)) << r.error().Text();
  EXPECT_NE(base::As<relay_select::RelayOpen>(r.error()), nullptr);
  EXPECT_TRUE(sel_->exhausted());
}

}  // namespace
}  // namespace stream_relay_test
}  // namespace vantel::route
