// The daemon target against the ravudid stand-in on this machine's socket:
// the login, the control init line and an exchange on the stream it opens.
#include "cli/internal/routes/agent_target/agent_target.h"

#include <gtest/gtest.h>

#include <optional>

#include "base/testing.h"
#include "base/wait_testutil.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/routes/client_auth/signers.h"
#include "cli/internal/routes/client_auth/testkeys_test.h"
#include "cli/internal/routes/box_select/routes.h"
#include "cli/internal/routes/relay_select/selector.h"
#include "cli/internal/routes/quillane_matrix/matrix_load.h"
#include "cli/internal/routes/quillane_matrix/quillane_matrix.h"
#include "cli/internal/routes/route/quillane_route.h"
#include "cli/internal/routes/addr/addr.h"
#include "cli/internal/routes/route/control_exchange.h"
#include "core/protocol/control.h"
#include "core/protocol/session.h"
#include "standin/harness.h"

namespace vantel::agent_target {
namespace agent_target_test {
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
  // The stand-in logs the first connection's init line when it reads it,
  // which may come after the refusal on a busy machine: wait for it, then
  // no other may have come.
  auto inits = [&] {
    auto log = standin_->FrameLog();
    int n = 0;
    if (log.ok()) {
      for (const standin::FrameLogLine& line : *log) n += line.kind == "init" ? 1 : 0;
    }
    return n;
  };
  ASSERT_TRUE(vantel::testing::Eventually([&] { return inits() >= 1; }));
  EXPECT_EQ(inits(), 1);  // none after the refused login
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

// A selector built for a target takes the process's empty slot only when the
// target allows it: a dial in the background of an interactive run (the box
// picker's advert hellos) must leave the slot to the run's own pick, which
// reads it.
TEST(SelectorFor, TakesTheEmptySlotOnlyWhenAllowed) {
  vantel::testing::TempDir home;
  vantel::testing::ScopedEnv home_env("HOME", home.path());
  auto matrix = quillane_matrix::Parse(R"({"schema": 2,
    "gateways": [{"id": "gw1", "name": "gw-one", "relays": {"system": "r1", "edges": []}}],
    "relays": [{"id": "r1", "kind": "system", "origin": "wss://r1.test"}],
    "defaults": {"gateway": "gw1"}})");
  ASSERT_TRUE(matrix.ok()) << matrix.error().Text();
  ASSERT_TRUE(quillane_matrix::RecordMatrixLoad(*matrix).ok());
  const client_config::Config cfg;
  relay_select::ScopedSelector none(nullptr);
  std::shared_ptr<relay_select::Selector> background = SelectorFor("/run/relay.sock", "gw1", cfg, false);
  ASSERT_NE(background, nullptr);
  EXPECT_EQ(background->gateway(), "gw1");
  EXPECT_EQ(relay_select::Current().get(), nullptr);
  std::shared_ptr<relay_select::Selector> own = SelectorFor("/run/relay.sock", "gw1", cfg);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(relay_select::Current().get(), own.get());
  // Once the slot holds that gateway's selector, every target uses it.
  EXPECT_EQ(SelectorFor("/run/relay.sock", "gw1", cfg, false), own);
}

TEST(ControlDeadline, OnlyATakeWaitsForAPerson) {
  struct Case {
    std::string_view verb;
    int seconds;
  } cases[] = {{"session.take", 35}, {"session.take.cancel", 5}, {"session.rename", 5}, {"session.close", 5}};
  for (const Case& c : cases) EXPECT_EQ(ControlDeadline(c.verb).count(), c.seconds) << c.verb;
}

TEST(ReadOnlyRefusal, ThePlainWordingOfAWriteRefusal) {
  struct Case {
    std::string text;
    std::optional<std::string> want;
  } cases[] = {
      {"vantel: session.input: read-only device", "view mode device: this key is enrolled viewer-only"},
      {"vantel: session.take: read-only: writer is  phone \n", "view mode, write taken by phone"},
      // The writer's name comes from the daemon: made safe before it is quoted.
      {"x: read-only: writer is my\x1b]0;evil\x07pad", "view mode, write taken by my?]0;evil?pad"},
      {"vantel: session.input: session not found", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadOnlyRefusal(base::Error::New(c.text)), c.want) << c.text;
}

TEST(MatchSessionInfo, AUserNameThenASidPrefix) {
  std::vector<protocol::SessionInfo> listed(4);
  listed[0].sid = "aa01";
  listed[0].name = "main";
  listed[0].state = "live";
  listed[1].sid = "ab02";
  listed[1].name = "shell-1";
  listed[1].name_source = "auto";
  listed[2].sid = "ab03";
  listed[3].sid = "cc04";
  listed[3].name = "ab02";  // a user name wins over a sid prefix
  int listings = 0;
  ScopedListTargetSessions seam([&](const Target&) -> base::Result<std::vector<protocol::SessionInfo>> {
    ++listings;
    return listed;
  });
  struct Case {
    std::string typed;
    std::string sid;          // empty: a resolve error of part session
    bool ambiguous = false;
  } cases[] = {
      {"main", "aa01"}, {"aa", "aa01"}, {"ab02", "cc04"}, {"shell-1", ""},  // an automatic name is no address
      {"ab", "", true}, {"zz", ""},
  };
  for (const Case& c : cases) {
    Target t = NewAgentTarget({.GatewayFP = "local", .User = "alice", .Session = c.typed},
                              std::make_shared<client_config::Config>(), {}, "");
    base::Result<protocol::SessionInfo> got = t.MatchSessionInfo();
    if (c.sid.empty()) {
      ASSERT_FALSE(got.ok()) << c.typed;
      const addr::ResolveError* re = base::As<addr::ResolveError>(got.error());
      ASSERT_NE(re, nullptr) << got.error().Text();
      EXPECT_EQ(re->Part, "session");
      EXPECT_EQ(base::Is(got.error(), addr::kErrAmbiguous), c.ambiguous) << got.error().Text();
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.typed << ": " << got.error().Text();
    EXPECT_EQ(got->sid, c.sid) << c.typed;
  }
  Target main = NewAgentTarget({.GatewayFP = "local", .User = "alice", .Session = "main"},
                               std::make_shared<client_config::Config>(), {}, "");
  base::Result<protocol::SessionInfo> whole = main.MatchSessionInfo();
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(whole->state, "live");  // the listed record, not only its sid
  base::Result<std::string> sid = main.MatchSession();
  ASSERT_TRUE(sid.ok());
  EXPECT_EQ(*sid, "aa01");
  EXPECT_EQ(listings, 8);  // one listing per match
}

// The control exchange against the stand-in's in-memory sessions.
class ControlOnStandin : public TargetOnStandin {
 protected:
  void Start(const std::string& control) {
    standin_.reset();
    standin_ = client_auth::testkeys::StartStandin(
        R"({"auth":"required","daemon_version":"v0.5.0","login":{"users":{"alice":{"enrolled":[")" +
        client_auth::testkeys::PubLine(key_) + R"("]}}},"control":)" + control + "}");
    ASSERT_TRUE(standin_);
  }
  // The payloads of the requests of a verb, as received.
  std::vector<std::string> Sent(const std::string& verb) {
    std::vector<std::string> out;
    auto log = standin_->FrameLog();
    EXPECT_TRUE(log.ok());
    for (const standin::FrameLogLine& l : log.ok() ? *log : std::vector<standin::FrameLogLine>{}) {
      if (l.dir == "in" && l.kind == "control" && l.verb == verb) out.push_back(l.raw);
    }
    return out;
  }
};

TEST_F(ControlOnStandin, AgentControlSendsOneRequestAndReadsItsAcknowledgement) {
  Start(R"({"session.*":{"reply":{"sessions":[{"sid":"s1","name":"main","state":"live"}]}}})");
  Target t = LocalTarget("alice");
  ASSERT_FALSE(AgentControl(protocol::kVerbSessionRename, protocol::SessionRenameRequest{.sid = "s1", .name = "w2"}, t));
  std::vector<std::string> sent = Sent("session.rename");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], R"({"verb":"session.rename","id":1,"payload":{"sid":"s1","name":"w2"}})");
  base::Result<std::vector<protocol::SessionInfo>> after = t.ListSessions();
  ASSERT_TRUE(after.ok()) << after.error().Text();
  ASSERT_EQ(after->size(), 1u);
  EXPECT_EQ((*after)[0].name, "w2");

  // A refusal names the verb and the daemon's reason.
  base::Error missing = AgentControl(protocol::kVerbSessionClose, protocol::SidRequest{.sid = "nope"}, t);
  ASSERT_TRUE(missing);
  EXPECT_NE(base::As<route::Refusal>(missing), nullptr);
  EXPECT_EQ(missing.Text(), std::string(build_channel::Names().Client) + ": session.close: session not found");
}

TEST_F(ControlOnStandin, ARefusalWithoutAReasonIsNotAcknowledged) {
  Start(R"({"session.take":{"reply":{"ok":false}},"session.release":{"reply":{"ok":true,"error":"ignored"}}})");
  Target t = LocalTarget("alice");
  base::Error refused = AgentControl(protocol::kVerbSessionTake, protocol::SidRequest{.sid = "s1"}, t);
  EXPECT_EQ(refused.Text(), std::string(build_channel::Names().Client) + ": session.take not acknowledged");
  // ok true is success whatever else the reply says.
  EXPECT_FALSE(AgentControl(protocol::kVerbSessionRelease, protocol::SidRequest{.sid = "s1"}, t));
}

TEST_F(ControlOnStandin, TheOverrideOfTheRouteFlags) {
  base::StringWriter err;
  std::optional<Target> forced =
      NewAgentTargetWithOverride({.GatewayFP = "local", .User = "alice"}, true, cfg_, {}, "", "", err);
  ASSERT_TRUE(forced);
  EXPECT_TRUE(forced->override.forceQuillane);
  EXPECT_EQ(forced->Route()->kind(), route::Kind::kRelay);  // relays, though the key is local
  EXPECT_EQ(err.data(), "");

  std::optional<Target> unknown =
      NewAgentTargetWithOverride({.GatewayFP = "local", .User = "alice"}, false, cfg_, {}, "", "nohost", err);
  EXPECT_FALSE(unknown);
  const std::string prog(build_channel::Names().Client);
  EXPECT_EQ(err.data(), prog + ": no such ssh host \"nohost\" \xE2\x80\x94 run: " + prog + " ssh add nohost\n");
}

}  // namespace
}  // namespace agent_target_test
}  // namespace vantel::agent_target
