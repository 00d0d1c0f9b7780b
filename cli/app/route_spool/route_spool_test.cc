// The attach's spool poll over a spool on a temporary root, with this
// machine's daemon stand-in (instance "box-1") as the box's local route and
// requests written by peer accounts' spools.
#include "cli/app/route_spool/route_spool.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <map>

#include "base/clock.h"
#include "base/files.h"
#include "base/format.h"
#include "base/testing.h"
#include "base/wait_testutil.h"
#include "cli/app/attach/attach_drop.h"
#include "cli/app/transport/transport.h"
#include "cli/internal/routes/client_auth/testkeys_test.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/routes/relay_select/selector.h"
#include "cli/internal/routes/route/stream.h"
#include "cli/internal/routes/route_requests/route_requests.h"

namespace vantel::app::route_spool {
namespace route_spool_test {
namespace {

using attach::AttachSession;
using transport_spool::Request;
using transport_spool::Spool;

class SpoolPoll : public ::testing::Test {
 protected:
  void SetUp() override {
    key_ = client_auth::testkeys::Keygen(dir_.path(), "id", "ed25519");
    daemon_ = client_auth::testkeys::StartStandin(
        R"({"auth":"required","daemon_version":"v0.5.0","login":{"instance_id":"box-1","users":{"alice":{"enrolled":[")" +
        client_auth::testkeys::PubLine(key_) + R"("]}}}})");
    ASSERT_TRUE(daemon_);
    route::SelectRoute(nullptr);
    relay_select::Install(sel_);
    ASSERT_FALSE(base::MkdirAll(build_channel::UserDir()));
    ASSERT_FALSE(base::WriteFile(client_config::DefaultPath(),
                                 R"({"transport_peers": ["bob", "dave"], "boxes": {"b1": {"id": "b1", "name": "build",
                                     "gateway_fp": "gw1", "ssh_hosts": ["h2"], "local": true,
                                     "instance_ids": ["box-1"]}}})",
                                 0600));
    s_->dispatch.self = s_;
    s_->run.clock = &clock_;
    s_->args.sid = "s1";
    s_->args.socket = dir_.Join("no-relay.sock");
    auto signers = client_auth::LoadSigners(key_);
    ASSERT_TRUE(signers.ok());
    s_->auth.setAuth(client_auth::AuthState{.user = "alice", .signers = signers->signers});
  }
  void TearDown() override {
    EXPECT_TRUE(testing::Eventually([&] { return !s_->transport.busy.load(); }));
    route::SelectRoute(nullptr);
    relay_select::Install(nullptr);
  }

  // Every account of this test has this process's uid.
  std::shared_ptr<Spool> SpoolOf(const std::string& account) const {
    auto s = std::make_shared<Spool>();
    s->root = dir_.Join("var/tmp/vantel-transport");
    s->self = {account, ::getuid(), ::getgid()};
    s->lookup = [](const std::string& name) -> base::Result<transport_spool::Identity> {
      if (name != "alice" && name != "bob" && name != "dave") return base::MakeError("user: unknown user " + name);
      return transport_spool::Identity{name, ::getuid(), ::getgid()};
    };
    return s;
  }
  std::string Ask(const std::string& from, Request r) {
    if (r.box.instances.empty()) r.box.instances = {"box-1"};
    EXPECT_FALSE(SpoolOf(from)->WriteRequest(r));
    return r.id;
  }
  std::vector<transport_spool::Result> Answers(const std::string& id) {
    return SpoolOf("alice")->Results(id, {"bob", "dave"});
  }
  std::string ClientFile() const {
    return dir_.Join(base::Sprintf("var/tmp/vantel-transport/alice/cli-%d.json", ::getpid()));
  }
  std::string Told() { return notices_.RecvFor(std::chrono::seconds(30)).value_or("(none)"); }

  vantel::testing::TempDir dir_;
  vantel::testing::ScopedEnv home_{"HOME", dir_.path()};
  std::string key_;
  std::unique_ptr<standin::DaemonStandin> daemon_;
  std::shared_ptr<relay_select::Selector> sel_ = std::make_shared<relay_select::Selector>(
      "gw1", std::vector<relay_select::Relay>{{.id = "r1"}, {.id = "r2"}});
  base::FakeClock clock_;
  std::shared_ptr<AttachSession> s_ = std::make_shared<AttachSession>();
  base::Chan<std::string> notices_{16};
  route_requests::ScopedNewSpool spool_{[this] { return SpoolOf("alice"); }};
  transport_target::ScopedSteps steps_{transport_target::Steps{
      .new_selector = [this](const std::string&, const std::string&) { return sel_; },
      .local_socket = [this] { return daemon_->socket_path(); }}};
  transport::ScopedVars vars_{
      transport::Vars{.notify = [this](AttachSession&, const std::string& n) { (void)notices_.TrySend(n); }}};
};

TEST_F(SpoolPoll, TheHandlingSteps) {
  const Request unknown_host{.verb = "ssh", .alias = "theirs", .hostname = "10.9.9.9"};
  const std::string handled = Ask("bob", unknown_host);
  Request to_carol = unknown_host;
  to_carol.to = "carol";
  const std::string not_ours = Ask("bob", to_carol);
  Request to_alice = unknown_host;
  to_alice.to = "alice";
  const std::string ours = Ask("bob", to_alice);
  Request other_box = unknown_host;
  other_box.box.instances = {"other-9", ""};
  const std::string elsewhere = Ask("bob", other_box);
  auto [own, err] = route_requests::Send(*SpoolOf("alice"), unknown_host);
  ASSERT_FALSE(err);

  PollTransport(*s_);
  for (const std::string& id : {handled, ours}) {
    std::vector<transport_spool::Result> got = Answers(id);
    ASSERT_EQ(got.size(), 1u) << id;
    EXPECT_EQ(got[0].outcome, "refused");
    EXPECT_EQ(got[0].cause, "no ssh stanza for theirs (10.9.9.9) on this account");
    EXPECT_EQ(got[0].session, "s1");
    EXPECT_EQ(got[0].account, "alice");
  }
  EXPECT_EQ(Told(), "transport: bob asked — refused: no ssh stanza for theirs (10.9.9.9) on this account");
  for (const std::string& id : {not_ours, elsewhere, own.id}) EXPECT_TRUE(Answers(id).empty()) << id;

  // Two of bob's requests counted (the other box's did not): three more
  // pass within the minute, the sixth does not.
  std::vector<std::string> more;
  for (int i = 0; i < 4; i++) {
    more.push_back(Ask("bob", unknown_host));
    clock_.Advance(std::chrono::seconds(1));
  }
  PollTransport(*s_);
  int answered = 0;
  for (const std::string& id : more) answered += static_cast<int>(Answers(id).size());
  EXPECT_EQ(answered, 3);

  // Nothing is handled while the attach is leaving, nor later.
  s_->spin_state.store(attach::kSpinQuit);
  const std::string late = Ask("dave", unknown_host);
  PollTransport(*s_);
  s_->spin_state.store(0);
  PollTransport(*s_);
  EXPECT_TRUE(Answers(late).empty());
}

TEST_F(SpoolPoll, ARequestSwitchesAndIsAnsweredAndBeaten) {
  const std::string id = Ask("dave", Request{.verb = "local"});
  PollTransport(*s_);
  EXPECT_EQ(Told(), "transport: dave asked — transport: local this machine — switching…");
  std::vector<transport_spool::Result> got = Answers(id);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].outcome, "switched");
  EXPECT_EQ(got[0].route, "local");
  EXPECT_EQ(got[0].cause, "");
  std::vector<transport_spool::Client> clients = SpoolOf("bob")->Clients({"alice"}, false);
  ASSERT_EQ(clients.size(), 1u);
  EXPECT_EQ(clients[0].route, "local");
  EXPECT_EQ(clients[0].last_req, id);
  EXPECT_EQ(clients[0].last_outcome, "switched");
  EXPECT_EQ(clients[0].instances, std::vector<std::string>{"box-1"});

  // The same route again is "switched" with its cause.
  const std::string again = Ask("dave", Request{.verb = "local"});
  PollTransport(*s_);
  EXPECT_EQ(Told(), "transport: dave asked — transport: already on local this machine");
  got = Answers(again);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].outcome, "switched");
  EXPECT_EQ(got[0].cause, "already on local this machine");
}

TEST_F(SpoolPoll, TheClientRecordIsRewrittenOnChangeElseEveryFourSeconds) {
  PollTransport(*s_);
  ASSERT_TRUE(base::Lstat(ClientFile())->exists);
  ASSERT_FALSE(base::Remove(ClientFile()));
  clock_.Advance(std::chrono::milliseconds(3900));
  PollTransport(*s_);
  EXPECT_FALSE(base::Lstat(ClientFile())->exists);  // unchanged and young
  clock_.Advance(std::chrono::milliseconds(100));
  PollTransport(*s_);
  EXPECT_TRUE(base::Lstat(ClientFile())->exists);
  ASSERT_FALSE(base::Remove(ClientFile()));
  s_->transport.last.store(std::make_shared<const session::TransportLast>(session::TransportLast{"x", "refused", "c"}));
  PollTransport(*s_);
  EXPECT_NE(testing::ReadFileOrEmpty(ClientFile()).find(R"("last_outcome":"refused")"), std::string::npos);
  DropTransportClient(*s_);
  EXPECT_FALSE(base::Lstat(ClientFile())->exists);
}

}  // namespace
}  // namespace route_spool_test
}  // namespace vantel::app::route_spool
