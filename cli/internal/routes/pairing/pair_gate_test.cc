// The gate, the probes and the paired cache against the daemon stand-in on
// its local socket, with the configuration in a temporary HOME.
#include "cli/internal/routes/pairing/pairing.h"

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/select.h"
#include "base/testing.h"
#include "cli/internal/routes/client_auth/login.h"
#include "cli/internal/routes/client_auth/signers.h"
#include "cli/internal/routes/client_auth/testkeys_test.h"
#include "cli/internal/config/client_config/update.h"
#include "cli/internal/sessions/flow_errors/flow_errors.h"
#include "cli/internal/routes/relay_select/selector.h"
#include "cli/internal/routes/route/control_exchange.h"
#include "cli/internal/routes/route/route.h"
#include "cli/internal/routes/route/stream.h"
#include "core/protocol/device.h"
#include "standin/harness.h"

namespace vantel::pairing {
namespace pair_gate_test {
namespace {

using namespace std::chrono_literals;
namespace tk = client_auth::testkeys;

// A missing file loads as an empty configuration.
bool LoadOK(client_config::Config& cfg) {
  // The missing file is the normal start here, since each test gets a new, empty HOME.
  base::Error err = client_config::Load(cfg);
  return !err || base::Is(err, base::kNotExist);
}

class PairGateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    owner_ = tk::Keygen(dir_.path(), "owner", "ed25519");
    newcomer_ = tk::Keygen(dir_.path(), "newcomer", "ed25519");
  }
  // The selected route is shared by the whole process, so it is dropped here to keep one test's
  // socket out of the next.
  void TearDown() override { route::SelectRoute(nullptr); }

  // alice has the owner's key enrolled; mallory is refused; other keys knock
  // (policy "pending" or "refuse").
  void Start(const std::string& unknown_keys = "pending") {
    standin_ = tk::StartStandin(R"({"auth":"required","daemon_version":"v0.5.0","login":{"users":{"alice":{"enrolled":[")" +
                                tk::PubLine(owner_) + R"("]}},"refused_users":["mallory"],"unknown_keys":")" +
                                unknown_keys + R"("}})");
    ASSERT_TRUE(standin_);
    route::SelectRoute(route::NewLocal(standin_->socket_path()));
  }

  client_auth::AuthState Auth(const std::string& key, const std::string& user = "alice") {
    auto set = client_auth::LoadKeyFileOnly(key);
    EXPECT_TRUE(set.ok()) << (set.ok() ? "" : set.error().Text());
    // A key that fails to load is reported above and leaves the signers empty, so the test runs on
    // with a failure already recorded.
    return client_auth::AuthState{.user = user, .signers = set.ok() ? set->signers : decltype(set->signers){}};
  }

  // The number of streams the stand-in accepted so far.
  int Accepted() {
    int n = 0;
    // Each comparison adds 0 or 1, so this counts the matching notes.
    for (const auto& note : tk::Notes(*standin_)) n += note == "accepted";
    return n;
  }

  // Saves a configuration listing alice under the local route, paired or not.
  void ListAlice(bool paired, const std::string& fp = "") {
    client_config::Config cfg;
    ASSERT_TRUE(LoadOK(cfg));
    ASSERT_FALSE(cfg.AddGatewayUser("local", "alice"));
    // Without the mark alice is still listed, which matters to ApplyPairCache: a listed user is
    // paired without the access check.
    if (paired) cfg.SetGatewayUserPaired("local", "alice", fp);
    ASSERT_TRUE(client_config::Update(cfg).ok());
  }

  // Reads the file again on each call, so it shows what was really saved and not what a test's own
  // cfg holds.
  client_config::UserPref Saved(const std::string& user = "alice") {
    client_config::Config cfg;
    EXPECT_TRUE(LoadOK(cfg));
    for (const auto& u : cfg.GatewayUsers("local")) {
      if (u.Name == user) return u;
    }
    // The odd name tells an unlisted user from a listed one who is not paired; both have Paired
    // false.
    return client_config::UserPref{.Name = "<unlisted>"};
  }

  // Approves a waiting key in the owner's name over the same route the probes use. An empty error
  // means the approval went through, so tests expect false from it.
  base::Error Approve(const std::string& fp) {
    protocol::DevicesApproveRequest req;
    req.fp = fp;
    const client_auth::AuthState owner = Auth(owner_);
    return route::controlCmd("", protocol::kVerbDevicesApprove, req,
                             route::AuthState{.user = owner.user, .signers = owner.signers, .origin = {}});
  }

  testing::TempDir dir_;
  // Must stay above env_home_, which reads its path when constructed. Destruction runs the other
  // way round, so HOME is restored before the folder goes.
  testing::TempDir home_;
  testing::ScopedEnv env_home_{"HOME", home_.path()};
  std::string owner_, newcomer_;
  std::unique_ptr<standin::DaemonStandin> standin_;
  // Replaces the two steps that look up and note a box's identity with ones that do nothing; the
  // rest of the stream code runs as in the program.
  route::ScopedStreamSteps stream_steps_{[] {
    route::StreamSteps s = route::DefaultStreamSteps();
    s.dialledBoxIdentity = [](std::string_view) { return std::pair<std::string, std::string>{}; };
    s.noteInstanceID = [](std::string_view, std::string_view) {};
    return s;
  }()};
};

TEST_F(PairGateTest, ProbesMapEachVerdictToItsState) {
  const std::string waiting = tk::Keygen(dir_.path(), "waiting", "ed25519");
  // A key listed as pending; unknown keys refused.
  standin_ = tk::StartStandin(R"({"auth":"required","daemon_version":"v0.5.0","login":{"users":{"alice":{"enrolled":[")" +
                              tk::PubLine(owner_) + R"("],"pending":[")" + tk::PubLine(waiting) +
                              R"("]}},"refused_users":["mallory"],"unknown_keys":"refuse"}})");
  ASSERT_TRUE(standin_);
  route::SelectRoute(route::NewLocal(standin_->socket_path()));
  const struct {
    std::string key, user;
    PairState want;
  } cases[] = {
      {owner_, "alice", PairState::kPaired},
      {waiting, "alice", PairState::kPending},
      {newcomer_, "alice", PairState::kNotPaired},
      {owner_, "mallory", PairState::kUserRefused},
  };
  for (const auto& c : cases) {
    client_auth::AuthState auth = Auth(c.key, c.user);
    base::Error all = WireProber("", auth)->ProbeAll();
    base::Error one = WireProber("", auth)->ProbeOne(auth.signers.front());
    EXPECT_EQ(PairStateFor(all), c.want) << c.key << " " << all.Text();
    EXPECT_EQ(PairStateFor(one), c.want) << c.key << " " << one.Text();
    if (c.want == PairState::kPending) {
      // The fingerprint cut out of the error text must equal the one ssh-keygen prints for the
      // same key, since a person approves the key by it.
      EXPECT_EQ(FingerprintIn(all.Text()), tk::KeygenFingerprint(waiting));
    }
  }
  // A local daemon that closes before the challenge has given no verdict.
  auto closing = tk::StartStandin(R"({"auth":"required","login":{"fault":"close_after_hello"}})");
  ASSERT_TRUE(closing);
  route::SelectRoute(route::NewLocal(closing->socket_path()));
  base::Error closed = WireProber("", Auth(owner_))->ProbeAll();
  EXPECT_EQ(PairStateFor(closed), PairState::kUnreachable) << closed.Text();
  // The state alone would not tell this apart from a daemon that is not there, so the error's type
  // is checked as well.
  EXPECT_NE(base::As<route::LocalClosedBeforeChallenge>(closed), nullptr) << closed.Text();
  // Nothing listening.
  route::SelectRoute(route::NewLocal(dir_.Join("absent.sock")));
  EXPECT_EQ(PairStateFor(WireProber("", Auth(owner_))->ProbeAll()), PairState::kUnreachable);
  // No route at all.
  route::SelectRoute(nullptr);
  base::Error none = WireProber("", Auth(owner_))->ProbeAll();
  EXPECT_TRUE(base::Is(none, route::kErrNoRoutes)) << none.Text();
}

// Without a relay-free route the probe goes through the relay selector; a
// relay daemon that cannot be reached says nothing about the relay itself.
TEST_F(PairGateTest, ARelayDaemonThatDoesNotAnswerLeavesTheRelaysStanding) {
  // One relay only: had the failed dial been counted against r1, no relay would be left and
  // exhausted() would be true.
  auto sel = std::make_shared<relay_select::Selector>("gwkey", std::vector<relay_select::Relay>{{.id = "r1"}});
  relay_select::ScopedSelector scoped(sel);
  base::Error err = ProbeAuthOnce(dir_.Join("no-relay-daemon.sock"), "alice", Auth(owner_).signers, nullptr);
  ASSERT_TRUE(err);
  EXPECT_EQ(PairStateFor(err), PairState::kUnreachable);
  EXPECT_FALSE(sel->exhausted()) << err.Text();
}

// The key chooser names agent keys by the agent's comment; a key file's row
// has none.
TEST_F(PairGateTest, AgentKeysCarryTheirCommentsIntoTheChooser) {
  tk::Agent agent(dir_.Join("agent.sock"));
  agent.Add(owner_);
  agent.Add(newcomer_);
  vantel::testing::ScopedEnv sock("SSH_AUTH_SOCK", agent.sock());
  auto set = client_auth::LoadSigners("");
  ASSERT_TRUE(set.ok()) << set.error().Text();
  std::vector<PairKey> rows = PairKeyChoices(set->signers);
  // Rows keep the order in which the keys were added to the agent, so row 0 is the owner's and row
  // 1 the newcomer's.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].fp, tk::KeygenFingerprint(owner_));
  EXPECT_EQ(rows[0].comment, "test@owner");
  EXPECT_EQ(rows[1].comment, "test@newcomer");
  EXPECT_EQ(PairKeyChoices(Auth(owner_).signers)[0].comment, "");
}

// A silent daemon would block the login for good; the probe's timer has to close the connection to
// free it. The timer runs on a fake clock, so the test does not wait out kProbeTimeout.
TEST_F(PairGateTest, ProbeHandshakeClosesASilentConnection) {
  standin_ = tk::StartStandin(R"({"auth":"required","login":{"fault":"silent"}})");
  ASSERT_TRUE(standin_);
  auto conn = standin_->Dial();
  ASSERT_TRUE(conn.ok());
  base::FakeClock clock;
  client_auth::AuthState auth = Auth(owner_);
  std::shared_ptr<base::Conn> c = *conn;
  std::thread fire([&] {
    // The login blocks on the silent daemon until the probe's timer fires.
    ASSERT_TRUE(clock.WaitForTimers(1, 60s));
    clock.Advance(kProbeTimeout);
  });
  base::Error err = ProbeHandshake(c, kProbeTimeout, [&] {
    auto r = client_auth::AuthenticateVia(*c, "alice", auth.signers, "");
    return r.ok() ? base::Error() : r.error();
  }, clock);
  // Joined before the checks, because the thread uses clock, which lives on this stack.
  fire.join();
  EXPECT_TRUE(err);
  EXPECT_EQ(PairStateFor(err), PairState::kUnreachable);
  // A second close reports an error, which shows that the probe had closed the connection.
  EXPECT_TRUE(c->Close());  // already closed
}

TEST_F(PairGateTest, WithoutATerminalOneProbeDecidesAndAPairingIsSaved) {
  Start();
  ListAlice(false);
  // Only the terminal check is replaced; persist is still SavePairCache, so the verdicts reach the
  // file under the temporary HOME.
  ScopedGateSteps steps([] {
    GateSteps s = DefaultGateSteps();
    s.interactive = [] { return false; };
    return s;
  }());
  client_config::Config cfg;
  // This cfg stays unpaired in memory during both calls, so neither can pass on a cached mark and
  // each has to probe.
  ASSERT_TRUE(LoadOK(cfg));
  // A key waiting for approval: the probe's own error, and nothing saved.
  auto pending = Gate("", "local", Auth(newcomer_), cfg);
  ASSERT_FALSE(pending.ok());
  EXPECT_TRUE(base::Is(pending.error(), client_auth::PendingApprovalError())) << pending.error().Text();
  EXPECT_FALSE(Saved().Paired);
  // The approved key passes, and the fingerprint ssh-keygen prints is kept.
  auto ok = Gate("", "local", Auth(owner_), cfg);
  ASSERT_TRUE(ok.ok()) << ok.error().Text();
  EXPECT_TRUE(*ok);
  EXPECT_TRUE(Saved().Paired);
  // The fingerprint is kept because Auth loads exactly one key; with more signers RunPairGate
  // would save an empty one.
  EXPECT_EQ(Saved().PairedFP, tk::KeygenFingerprint(owner_));
}

TEST_F(PairGateTest, APairedUserNotYetListedPassesTheAccessGuardFirst) {
  Start();
  // The refused round must come first: both rounds share one HOME, and once bob is saved he is
  // listed and the access check is no longer asked.
  for (bool allowed : {false, true}) {
    ScopedGateSteps steps([allowed] {
      GateSteps s = DefaultGateSteps();
      s.interactive = [] { return false; };
      s.access_check = [allowed](const std::string& change) {
        // Pins the exact wording of the change handed to the guard, built from the user and the
        // cache key.
        EXPECT_EQ(change, "add user bob to gateway local");
        return allowed ? base::Error() : base::MakeError("refused");
      };
      return s;
    }());
    client_config::Config cfg;
    ASSERT_TRUE(LoadOK(cfg));
    // A verdict of paired for a user the configuration does not list yet.
    Steps().persist("local", "bob", "SHA256:x", PairState::kPaired);
    EXPECT_EQ(Saved("bob").Name, allowed ? "bob" : "<unlisted>");
    EXPECT_EQ(Saved("bob").Paired, allowed);
  }
}

TEST_F(PairGateTest, ACachedPairingPassesWithoutAProbe) {
  Start();
  // The cached fingerprint belongs to neither test key, which shows that the gate goes by the mark
  // alone and compares no keys.
  ListAlice(true, "SHA256:old");
  client_config::Config cfg;
  ASSERT_TRUE(LoadOK(cfg));
  // Taken just before the gate runs; an unchanged count afterwards proves that it opened no
  // connection.
  const int before = Accepted();
  // Even a key the gateway does not know: the session flow's own login finds that.
  auto ok = Gate("", "local", Auth(newcomer_), cfg);
  ASSERT_TRUE(ok.ok());
  EXPECT_TRUE(*ok);
  EXPECT_EQ(Accepted(), before);
  // Clearing answers whether the mark was set, in memory and on disk.
  EXPECT_TRUE(ClearPairedCache(cfg, "local", "alice"));
  EXPECT_FALSE(Saved().Paired);
  EXPECT_EQ(Saved().PairedFP, "");
  // The first clear removed the mark from this same cfg, so the second finds nothing to clear; an
  // empty user is turned away before any lookup.
  EXPECT_FALSE(ClearPairedCache(cfg, "local", "alice"));
  EXPECT_FALSE(ClearPairedCache(cfg, "local", ""));
}

// Works on a configuration in memory only. Each row starts from alice paired with SHA256:old and
// shows one of three effects: the new fingerprint replaces the old, the pairing is cleared, or
// nothing changes.
TEST_F(PairGateTest, EachVerdictChangesTheCacheItsOwnWay) {
  const struct {
    PairState st;
    bool paired;
    std::string fp;
  } cases[] = {
      {PairState::kPaired, true, "SHA256:new"},     {PairState::kPending, false, ""},
      {PairState::kNotPaired, false, ""},           {PairState::kUnreachable, true, "SHA256:old"},
      {PairState::kUserRefused, true, "SHA256:old"}, {PairState::kChecking, true, "SHA256:old"},
  };
  for (const auto& c : cases) {
    client_config::Config cfg;
    ASSERT_FALSE(cfg.AddGatewayUser("gw", "alice"));
    cfg.SetGatewayUserPaired("gw", "alice", "SHA256:old");
    ApplyPairCache(cfg, "gw", "alice", "SHA256:new", c.st);
    const auto users = cfg.GatewayUsers("gw");
    // Still one entry: pairing a user who is already listed updates the entry and adds no second
    // one.
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].Paired, c.paired) << int(c.st);
    EXPECT_EQ(users[0].PairedFP, c.fp) << int(c.st);
    // Without a key or a user nothing changes.
    ApplyPairCache(cfg, "", "alice", "x", PairState::kPending);
    ApplyPairCache(cfg, "gw", "", "x", PairState::kPending);
    EXPECT_EQ(cfg.GatewayUsers("gw")[0].Paired, c.paired);
  }
}

TEST_F(PairGateTest, NoUser) {
  for (bool interactive : {true, false}) {
    std::vector<std::string> events;
    ScopedGateSteps steps([&] {
      GateSteps s = DefaultGateSteps();
      s.interactive = [interactive] { return interactive; };
      s.log_event = [&](std::string_view e) { events.emplace_back(e); };
      return s;
    }());
    client_config::Config cfg;
    auto r = Gate("", "gwkey", client_auth::AuthState{}, cfg);
    ASSERT_FALSE(r.ok());
    if (interactive) {
      const auto* ret = base::As<flow_errors::BoxReturn>(r.error());
      ASSERT_NE(ret, nullptr) << r.error().Text();
      EXPECT_EQ(ret->gw_fp, "gwkey");
      EXPECT_EQ(events, std::vector<std::string>{"no_user"});
    } else {
      EXPECT_TRUE(base::Is(r.error(), route::kErrInternal));
      // Searching backwards from position 0 can match only at the start, so this checks a prefix.
      // What follows is the client's name, which depends on the build channel.
      EXPECT_EQ(r.error().Text().rfind("internal error: no user set for this gateway — set one with `", 0), 0u)
          << r.error().Text();
      EXPECT_TRUE(events.empty());
    }
  }
}

TEST_F(PairGateTest, CacheKeyFollowsTheRelaySelector) {
  EXPECT_EQ(PairCacheGwFP("given"), "given");
  // This selector has no relays at all; its gateway name alone is enough to replace the given key.
  relay_select::ScopedSelector sel(std::make_shared<relay_select::Selector>("selectorgw", std::vector<relay_select::Relay>{}));
  EXPECT_EQ(PairCacheGwFP("given"), "selectorgw");
}

// The pairing screen's road with a driver in place of the picker: it
// applies each probe answer and presses keys, as the picker would.
TEST_F(PairGateTest, AnApprovalOnTheStandinEndsThePairingScreen) {
  Start();
  ListAlice(false);
  const std::string fp = tk::KeygenFingerprint(newcomer_);
  std::vector<PairView> seen;
  std::vector<std::string> events;
  ScopedGateSteps steps([&] {
    GateSteps s = DefaultGateSteps();
    s.interactive = [] { return true; };
    s.log_event = [&](std::string_view e) { events.emplace_back(e); };
    s.pair_picker = [&](const std::shared_ptr<PairSession>& session) {
      for (;;) {
        // Stays empty on a timeout and also when the channel delivers no value. Both end as kStop,
        // so the gate answers false and the test fails instead of hanging.
        std::optional<ProbeResult> r;
        base::Select sel;
        sel.OnRecv(session->Results(), [&](std::optional<ProbeResult> got) { r = std::move(got); });
        sel.OnTimeout(60s);
        sel.Wait();
        if (!r) return FormResult::kStop;
        // Apply moves the session to its new state and tells whether the screen is over; the view
        // is recorded before leaving, so seen also holds the final state.
        const bool ends = session->Apply(*r);
        seen.push_back(session->View());
        if (ends) return FormResultOf(*session, false);
        // The size check limits the approval to the first answer. The approval must be done before
        // the key is pressed, so that the next answer finds the key enrolled and is the second and
        // last one.
        if (session->View().state == PairState::kPending && seen.size() == 1) {
          EXPECT_FALSE(Approve(session->View().key_fp));
          session->Act(PairActionFor('c', session->View()));
        }
      }
    };
    return s;
  }());
  client_config::Config cfg;
  ASSERT_TRUE(LoadOK(cfg));
  auto r = Gate("", "local", Auth(newcomer_), cfg);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_TRUE(*r);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].state, PairState::kPending);
  EXPECT_EQ(seen[0].key_fp, fp);
  EXPECT_EQ(seen[1].state, PairState::kPaired);
  EXPECT_TRUE(Saved().Paired);
  // Saved by the session through the persist step it was given; RunPairGate itself writes nothing
  // after the form.
  EXPECT_EQ(Saved().PairedFP, fp);
  // The gate logs only for a missing or a refused user, so a pairing that succeeds leaves no
  // event.
  EXPECT_TRUE(events.empty());
}

TEST_F(PairGateTest, ARefusedUserGoesBackToTheBoxPicker) {
  Start();
  std::vector<std::string> events;
  ScopedGateSteps steps([&] {
    GateSteps s = DefaultGateSteps();
    s.interactive = [] { return true; };
    s.log_event = [&](std::string_view e) { events.emplace_back(e); };
    s.pair_picker = [](const std::shared_ptr<PairSession>& session) {
      // One answer is enough, because a refused user is final: Apply records the state and
      // FormResultOf turns it into kUserRefused.
      std::optional<ProbeResult> r = session->Results().Recv();
      if (!r) return FormResult::kStop;
      session->Apply(*r);
      return FormResultOf(*session, false);
    };
    return s;
  }());
  // Left empty on purpose of the case: mallory has no cached pairing here, so the gate has to go
  // through the form.
  client_config::Config cfg;
  auto r = Gate("", "local", Auth(owner_, "mallory"), cfg);
  ASSERT_FALSE(r.ok());
  const auto* ret = base::As<flow_errors::BoxReturn>(r.error());
  ASSERT_NE(ret, nullptr) << r.error().Text();
  // The refused name travels back with the error, unlike the case without a user, where
  // RunPairGate leaves this field empty.
  EXPECT_EQ(ret->user, "mallory");
  EXPECT_EQ(events, std::vector<std::string>{"user_refused_gate"});
}

}  // namespace
}  // namespace pair_gate_test
}  // namespace vantel::pairing
