// The daemon target against the ravudid stand-in on this machine's socket:
// the login, the control init line and an exchange on the stream it opens.
#include "cli/internal/agent_target/agent_target.h"

#include <gtest/gtest.h>

#include "base/testing.h"
#include "cli/client_auth/signers.h"
#include "cli/client_auth/testkeys_test.h"
#include "cli/internal/box_select/routes.h"
#include "cli/internal/relay_select/selector.h"
#include "cli/internal/route/quillane_route.h"
#include "core/protocol/control.h"
#include "core/protocol/session.h"
#include "standin/harness.h"

namespace vantel::agent_target {
namespace {

class TargetOnStandin : public ::testing::Test {
 protected:
  void SetUp() override {
    key_ = client_auth::testkeys::Keygen(dir_.path(), "id", "ed25519");
    standin_ = client_auth::testkeys::StartStandin(
        R"({"auth":"required","daemon_version":"v0.5.0","login":{"users":{"alice":{"enrolled":[")" +
        client_auth::testkeys::PubLine(key_) +
        R"("]}}},"control":{"session.*":{"reply":{"sessions":[{"sid":"s1","name":"main"}]}}}})");
    ASSERT_TRUE(standin_);
    cfg_ = std::make_shared<client_config::Config>();
    ASSERT_FALSE(cfg_->UnmarshalJSON(R"({"gateways":{"local":{"kind":"local"}}})"));
  }

  Target LocalTarget(const std::string& user) {
    auto set = client_auth::LoadSigners(key_);
    EXPECT_TRUE(set.ok());
    route::AuthState auth{.user = "ignored", .signers = set.ok() ? set->signers : decltype(set->signers){}};
    return NewAgentTarget({.GatewayFP = "local", .User = user}, cfg_, auth, "");
  }

  vantel::testing::TempDir dir_;
  vantel::testing::ScopedEnv home_{"HOME", dir_.path()};
  std::string key_;
  std::unique_ptr<standin::DaemonStandin> standin_;
  std::shared_ptr<client_config::Config> cfg_;
  box_select::ScopedStep<box_select::LocalSocketFn> socket_{box_select::LocalSocketStep(),
                                                            [this] { return standin_->socket_path(); }};
  route::ScopedStreamSteps steps_{[] {
    route::StreamSteps s = route::DefaultStreamSteps();
    s.dialledBoxIdentity = [](std::string_view) { return std::pair<std::string, std::string>{}; };
    s.noteInstanceID = [](std::string_view, std::string_view) {};
    return s;
  }()};
};

TEST_F(TargetOnStandin, OpenControlHelloLogsInAndWritesTheControlLine) {
  Target t = LocalTarget("alice");
  EXPECT_EQ(t.auth.user, "alice");  // the resolved user, not the run's
  EXPECT_EQ(t.Route()->kind(), route::Kind::kLocal);
  base::Result<Dialled> d = t.OpenControlHello();
  ASSERT_TRUE(d.ok()) << d.error().Text();
  EXPECT_EQ(d->hello.version, "v0.5.0");

  ASSERT_FALSE(protocol::WriteControl(*d->conn, "session.list", 1));
  base::Result<protocol::ControlFrame> reply = protocol::ReadControl(*d->conn);
  ASSERT_TRUE(reply.ok()) << reply.error().Text();
  protocol::SessionListResponse list;
  ASSERT_FALSE(reply->Decode(list));
  ASSERT_EQ(list.sessions.size(), 1u);
  EXPECT_EQ(list.sessions[0].sid, "s1");
  (void)d->conn->Close();

  auto log = standin_->FrameLog();
  ASSERT_TRUE(log.ok());
  int inits = 0;
  for (const standin::FrameLogLine& line : *log) {
    if (line.kind == "init" && line.dir == "in") {
      ++inits;
      EXPECT_EQ(line.payload(), R"({"kind":"control"})");
    }
  }
  EXPECT_EQ(inits, 1);
}

TEST_F(TargetOnStandin, OpenControlKeepsTheVersionAndALoginRefusalEndsIt) {
  std::string version;
  base::Result<std::shared_ptr<base::Conn>> c = LocalTarget("alice").OpenControl(&version);
  ASSERT_TRUE(c.ok()) << c.error().Text();
  EXPECT_EQ(version, "v0.5.0");
  (void)(*c)->Close();

  base::Result<Dialled> refused = LocalTarget("mallory").OpenControlHello();
  EXPECT_FALSE(refused.ok());
  auto log = standin_->FrameLog();
  ASSERT_TRUE(log.ok());
  int inits = 0;
  for (const standin::FrameLogLine& line : *log) inits += line.kind == "init" ? 1 : 0;
  EXPECT_EQ(inits, 1);  // none after the refused login
}

TEST(RelayFor, TheAddressRelayElseTheSelectorOfThatGateway) {
  auto selector = std::make_shared<relay_select::Selector>(
      "gw-a", std::vector<relay_select::Relay>{{.id = "r1", .pick = "lan"}, {.id = "r2"}});
  using relay_select::DialTarget;
  {
    relay_select::ScopedSelector none(nullptr);
    EXPECT_EQ(RelayFor({.GatewayFP = "gw-a"}), DialTarget{});
  }
  relay_select::ScopedSelector slot(selector);
  struct Case {
    addr::Resolved rs;
    DialTarget want;
  } cases[] = {
      {{.GatewayFP = "gw-a", .Relay = "r9"}, {"r9", ""}},  // the address's relay, as typed
      {{.GatewayFP = "gw-a"}, {"r1", "lan"}},              // the selector's first, with its face
      {{.GatewayFP = "gw-b"}, {}},                         // another gateway's selector: none
  };
  for (const Case& c : cases) EXPECT_EQ(RelayFor(c.rs), c.want) << c.rs.GatewayFP << " " << c.rs.Relay;
  selector->setTransportPin({"r2", ""});
  EXPECT_EQ(RelayFor({.GatewayFP = "gw-a"}), (DialTarget{"r2", ""}));  // a route switch's pin first

  // An unlisted key is dialled over the relay route with that relay.
  Target t = NewAgentTarget({.GatewayFP = "gw-a", .User = "alice"}, std::make_shared<client_config::Config>(), {},
                            "/run/relay.sock");
  auto relayed = std::dynamic_pointer_cast<route::QuillaneRoute>(t.Route());
  ASSERT_NE(relayed, nullptr);
  EXPECT_EQ(relayed->gateway(), "gw-a");
  EXPECT_EQ(relayed->relay(), "r2");
  EXPECT_EQ(relayed->socket(), "/run/relay.sock");
}

}  // namespace
}  // namespace vantel::agent_target
