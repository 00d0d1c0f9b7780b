// The pairing session on a fake clock. Probes are answered by a scripted
// prober (the wire prober is exercised against the daemon stand-in in
// pair_gate_test.cc); each answer is awaited on the session's own queue.
#include "cli/internal/routes/pairing/pair_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "base/format.h"
#include "base/select.h"
#include "cli/internal/routes/client_auth/login.h"
#include "cli/internal/routes/pairing/pair_text.h"

namespace vantel::pairing {
namespace pair_session_test {
namespace {

using namespace std::chrono_literals;

// Answers each probe with the next scripted error (the last one repeats).
class ScriptedProber : public Prober {
 public:
  explicit ScriptedProber(std::vector<base::Error> answers) : answers_(std::move(answers)) {}
  base::Error ProbeAll() override { return Next(nullptr); }
  base::Error ProbeOne(std::shared_ptr<client_auth::Signer> s) override { return Next(std::move(s)); }
  int calls() const { return calls_.load(); }
  std::shared_ptr<client_auth::Signer> last_one() {
    std::lock_guard lk(mu_);
    return last_one_;
  }

 private:
  base::Error Next(std::shared_ptr<client_auth::Signer> s) {
    std::lock_guard lk(mu_);
    last_one_ = std::move(s);
    const size_t i = std::min<size_t>(calls_.fetch_add(1), answers_.size() - 1);
    return answers_[i];
  }
  std::mutex mu_;
  std::vector<base::Error> answers_;
  std::atomic<int> calls_{0};
  std::shared_ptr<client_auth::Signer> last_one_;
};

base::Error Pending(const std::string& fp) {
  return base::Errorf("%w: key pending approval on this box: " + fp, client_auth::PendingApprovalError());
}

// The next probe answer; fails the test after a generous bound.
ProbeResult Await(PairSession& s) {
  std::optional<ProbeResult> got;
  base::Select sel;
  sel.OnRecv(s.Results(), [&](std::optional<ProbeResult> r) { got = std::move(r); });
  sel.OnTimeout(60s);
  sel.Wait();
  EXPECT_TRUE(got.has_value()) << "no probe answer";
  return got.value_or(ProbeResult{});
}

std::shared_ptr<client_auth::Signer> NewSigner() {
  auto k = client_auth::GenerateEd25519("t");
  EXPECT_TRUE(k.ok());
  return k.ok() ? k->signer : nullptr;
}

struct Fixture {
  base::FakeClock clock;
  std::shared_ptr<ScriptedProber> prober;
  std::vector<std::tuple<std::string, std::string, PairState>> persisted;
  std::vector<std::string> drawn;
  std::deque<std::string> keys;

  std::shared_ptr<PairSession> Make(std::vector<base::Error> answers, std::vector<std::shared_ptr<client_auth::Signer>> signers,
                                    PairView view = {}, std::string paired_fp = "") {
    prober = std::make_shared<ScriptedProber>(std::move(answers));
    SessionArgs a;
    view.gw_fp = view.gw_fp.empty() ? "gwkey" : view.gw_fp;
    view.user = "alice";
    a.view = view;
    a.auth.user = "alice";
    a.auth.signers = std::move(signers);
    a.probe = prober;
    a.paired_fp = std::move(paired_fp);
    a.clock = &clock;
    a.persist = [this](std::string_view gw, std::string_view user, std::string_view fp, PairState st) {
      EXPECT_EQ(gw, "gwkey");
      EXPECT_EQ(user, "alice");
      persisted.emplace_back(std::string(gw), std::string(fp), st);
    };
    a.out = [this](std::string_view s) { drawn.emplace_back(s); };
    a.next_chunk = [this]() -> std::optional<std::string> {
      if (keys.empty()) return std::nullopt;
      std::string k = keys.front();
      keys.pop_front();
      return k;
    };
    return PairSession::New(std::move(a));
  }
};

TEST(PairSessionTest, PendingKeyIsAskedEveryTenSecondsUntilItStopsAtTenMinutes) {
  Fixture f;
  auto key = NewSigner();
  const std::string named = "SHA256:NamedByTheGateway+/0";
  auto s = f.Make({Pending(named)}, {key});
  // A checking screen probes at once, with every signer.
  EXPECT_TRUE(s->Probing());
  EXPECT_FALSE(s->Apply(Await(*s)));
  EXPECT_EQ(s->View().state, PairState::kPending);
  EXPECT_EQ(s->View().key_fp, named);  // the gateway's word wins over the key probed
  EXPECT_FALSE(s->Probing());

  std::vector<int> probed_at;
  for (int t = 1; t <= 620; ++t) {
    f.clock.Advance(1s);
    const int before = f.prober->calls();
    s->Tick();
    if (f.prober->calls() != before || s->Probing()) {
      probed_at.push_back(t);
      s->Apply(Await(*s));
    }
    ASSERT_EQ(s->View().tick, t);
    ASSERT_EQ(s->View().stopped, t >= 600) << t;
  }
  std::vector<int> want;
  for (int t = 10; t < 600; t += 10) want.push_back(t);
  EXPECT_EQ(probed_at, want);
  EXPECT_EQ(f.prober->last_one(), key);  // the only signer, offered alone
  EXPECT_EQ(PairStatusText(false, s->View()), "waiting for approval · 10m 20s · stopped — s re-send key");

  // "s" still sends one probe each time, and the screen stays stopped.
  const int calls = f.prober->calls();
  EXPECT_FALSE(s->Act(PairAction::kResendKey));
  s->Apply(Await(*s));
  EXPECT_EQ(f.prober->calls(), calls + 1);
  f.clock.Advance(1s);
  s->Tick();
  EXPECT_TRUE(s->View().stopped);
  // Every verdict reached the cache hook, beginning with the checking view.
  ASSERT_FALSE(f.persisted.empty());
  EXPECT_EQ(std::get<2>(f.persisted.front()), PairState::kChecking);
  EXPECT_EQ(std::get<2>(f.persisted.back()), PairState::kPending);
  EXPECT_EQ(std::get<1>(f.persisted.back()), named);
}

TEST(PairSessionTest, AnswersOfOlderProbesAreDropped) {
  Fixture f;
  auto key = NewSigner();
  // The first probe would say paired, the newer one says pending.
  auto s = f.Make({base::Error(), Pending("SHA256:new")}, {key});
  ProbeResult first = Await(*s);
  s->Start(key, /*force=*/true);
  ProbeResult second = Await(*s);
  EXPECT_EQ(first.gen + 1, second.gen);
  EXPECT_FALSE(s->Apply(first));
  EXPECT_EQ(s->View().state, PairState::kChecking);
  EXPECT_TRUE(s->Probing());
  EXPECT_FALSE(s->Apply(second));
  EXPECT_EQ(s->View().state, PairState::kPending);
}

TEST(PairSessionTest, RecheckWhileAProbeRunsStartsNoSecond) {
  Fixture f;
  auto s = f.Make({Pending("SHA256:k")}, {NewSigner(), NewSigner()});
  ProbeResult r = Await(*s);
  s->Apply(r);
  EXPECT_FALSE(s->Act(PairAction::kRecheck));
  EXPECT_FALSE(s->Act(PairAction::kRecheck));
  Await(*s);
  EXPECT_EQ(f.prober->calls(), 2);
  // A probe started 30 s ago no longer holds a new one back.
  f.clock.Advance(30s);
  s->Act(PairAction::kRecheck);
  Await(*s);
  EXPECT_EQ(f.prober->calls(), 3);
  EXPECT_EQ(f.prober->last_one(), nullptr);  // two signers, none chosen: every one
}

TEST(PairSessionTest, EndsOnPairedOrRefusedUser) {
  const struct {
    base::Error err;
    bool ends;
    PairState st;
  } cases[] = {
      {base::Error(), true, PairState::kPaired},
      {client_auth::TenantRefusedError(), true, PairState::kUserRefused},
      {base::Errorf("%w: nope", client_auth::ErrServerRefused), false, PairState::kNotPaired},
      {base::MakeError("dial unix: no such file"), false, PairState::kUnreachable},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto s = f.Make({c.err}, {NewSigner()});
    EXPECT_EQ(s->Apply(Await(*s)), c.ends) << c.err.Text();
    EXPECT_EQ(s->View().state, c.st);
    if (c.st == PairState::kUnreachable) {
      EXPECT_EQ(s->View().reason, "dial unix: no such file");
    }
  }
}

TEST(PairSessionTest, ChoosingAKey) {
  auto a = NewSigner(), b = NewSigner(), c = NewSigner();
  const std::string fp_b = SignerFP(b), fp_c = SignerFP(c);
  {
    // With one signer no chooser appears.
    Fixture f;
    auto s = f.Make({Pending("")}, {a});
    EXPECT_EQ(s->ChooseSigner(), a);
    EXPECT_TRUE(f.drawn.empty());
  }
  const struct {
    std::vector<std::string> keys;
    std::shared_ptr<client_auth::Signer> want;
    size_t draws;
  } cases[] = {
      {{"\r"}, b, 1},                        // the cached paired key is preselected
      {{"j", "\r"}, c, 2},
      {{"\x1b[A", "\x1b[A", "\n"}, a, 3},    // up stops at the first row
      {{"jjj\r"}, c, 4},                     // down stops at the last row
      {{"\x1b[B", "x\x1b[C", "\r"}, c, 2},   // other keys and left/right do nothing
      {{"\x1b"}, nullptr, 1},                // the Escape key cancels
      {{"j\x1b", "k", "\r"}, nullptr, 2},    // also after another key in the same read
      {{"q"}, nullptr, 1},
      {{"\x03"}, nullptr, 1},
      {{}, nullptr, 1},                      // end of input
  };
  for (const auto& cs : cases) {
    Fixture f;
    f.keys.assign(cs.keys.begin(), cs.keys.end());
    auto s = f.Make({Pending("")}, {a, b, c}, PairView{}, fp_b);
    Await(*s);
    EXPECT_EQ(s->ChooseSigner(), cs.want) << (cs.keys.empty() ? "" : cs.keys[0]);
    EXPECT_EQ(f.drawn.size(), cs.draws);
    ASSERT_FALSE(f.drawn.empty());
    EXPECT_NE(f.drawn.front().find("▸ " + fp_b), std::string::npos);
  }
  {
    // A paired key that is not among the signers: the first row.
    Fixture f;
    f.keys = {"\r"};
    auto s = f.Make({Pending("")}, {a, b}, PairView{}, fp_c);
    Await(*s);
    EXPECT_EQ(s->ChooseSigner(), a);
  }
}

TEST(PairSessionTest, ChoosingAKeyOnANotPairedScreenRestartsTheWait) {
  Fixture f;
  auto a = NewSigner(), b = NewSigner();
  f.keys = {"j\r"};
  auto s = f.Make({base::Errorf("%w", client_auth::ErrServerRefused), Pending("")}, {a, b});
  s->Apply(Await(*s));
  ASSERT_EQ(s->View().state, PairState::kNotPaired);
  EXPECT_EQ(PairActionFor('\r', s->View()), PairAction::kChooseKey);
  f.clock.Advance(42s);
  EXPECT_FALSE(s->Act(PairAction::kChooseKey));
  ProbeResult r = Await(*s);
  EXPECT_EQ(f.prober->last_one(), b);
  EXPECT_EQ(r.fp, SignerFP(b));
  s->Apply(r);
  EXPECT_EQ(s->View().state, PairState::kPending);
  EXPECT_EQ(s->View().key_fp, SignerFP(b));  // no fingerprint in the refusal: the key probed
  f.clock.Advance(3s);
  s->Tick();
  EXPECT_EQ(s->View().elapsed, 3s);
  EXPECT_EQ(s->View().tick, 1);
}

TEST(PairSessionTest, ContinueAndStop) {
  Fixture f;
  auto s = f.Make({Pending("")}, {NewSigner()});
  Await(*s);
  EXPECT_TRUE(s->Act(PairAction::kContinue));
  EXPECT_TRUE(s->Dismissed());
  s->Stop();
  s->Stop();
  EXPECT_FALSE(s->Done().Recv().has_value());
}

// Eight answers wait in the queue without holding up their probes; a probe
// that finds it full leaves once the session is stopped.
TEST(PairSessionTest, ProbesOfAStoppedSessionGiveUp) {
  Fixture f;
  auto key = NewSigner();
  auto s = f.Make({Pending("")}, {key});  // the first probe
  for (int i = 0; i < 8; ++i) s->Start(key, /*force=*/true);
  // Every probe has run once its own thread got there.
  // A probe is counted before its answer is queued: wait for both.
  for (int i = 0; i < 6000 && (f.prober->calls() < 9 || s->Results().Len() < 8); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(f.prober->calls(), 9);
  EXPECT_EQ(s->Results().Len(), 8u);
  std::weak_ptr<ScriptedProber> held = f.prober;
  f.prober.reset();
  s->Stop();
  s.reset();
  // The ninth task let go of the prober; nothing else holds it.
  for (int i = 0; i < 6000 && !held.expired(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(held.expired());
}

TEST(PairSessionTest, KeyTable) {
  const struct {
    unsigned char key;
    PairAction want[6];  // by state 0..5
  } cases[] = {
      {3, {PairAction::kQuit, PairAction::kQuit, PairAction::kQuit, PairAction::kQuit, PairAction::kQuit, PairAction::kQuit}},
      {4, {PairAction::kQuit, PairAction::kQuit, PairAction::kQuit, PairAction::kQuit, PairAction::kQuit, PairAction::kQuit}},
      {'q', {PairAction::kQuit, PairAction::kQuit, PairAction::kQuit, PairAction::kQuit, PairAction::kQuit, PairAction::kQuit}},
      {13, {PairAction::kContinue, PairAction::kNone, PairAction::kChooseKey, PairAction::kContinue, PairAction::kNone, PairAction::kNone}},
      {10, {PairAction::kContinue, PairAction::kNone, PairAction::kChooseKey, PairAction::kContinue, PairAction::kNone, PairAction::kNone}},
      {'c', {PairAction::kNone, PairAction::kRecheck, PairAction::kRecheck, PairAction::kRecheck, PairAction::kNone, PairAction::kNone}},
      {'s', {PairAction::kNone, PairAction::kResendKey, PairAction::kResendKey, PairAction::kResendKey, PairAction::kNone, PairAction::kNone}},
      {'x', {PairAction::kNone, PairAction::kNone, PairAction::kNone, PairAction::kNone, PairAction::kNone, PairAction::kNone}},
  };
  for (const auto& c : cases) {
    for (int st = 0; st < 6; ++st) {
      PairView v;
      v.state = static_cast<PairState>(st);
      EXPECT_EQ(PairActionFor(c.key, v), c.want[st]) << int(c.key) << " in " << st;
    }
  }
}

}  // namespace
}  // namespace pair_session_test
}  // namespace vantel::pairing
