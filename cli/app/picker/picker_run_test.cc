// The picker's run loop over its own key queue and output: the key table's
// edges that decide how a run ends, and the background tasks' posts.
#include "cli/app/picker/picker_run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "base/io.h"
#include "base/testing.h"
#include "base/wait_testutil.h"
#include "cli/app/font_attempt/font_attempt.h"
#include "cli/app/picker/picker_hooks.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/harnesses/harness_client/errors.h"
#include "cli/internal/routes/quillane_matrix/quillane_matrix.h"
#include "cli/internal/routes/relay_select/prober.h"
#include "cli/internal/routes/relay_select/selector.h"
#include "cli/internal/routes/route/control_exchange.h"
#include "cli/internal/routes/route/quillane_route.h"
#include "cli/internal/routes/route/route.h"
#include "cli/internal/routes/client_auth/signers.h"
#include "cli/internal/routes/client_auth/testkeys_test.h"
#include "cli/internal/sessions/run_record/run_record.h"

namespace vantel::app::picker {
namespace picker_run_test {
namespace {

using run_record::ScopedStep;

class PickerRunTest : public ::testing::Test {
 protected:
  PickerRunTest()
      : env_("HOME", home_.path()), state_("VANTEL_STATE_DIR", home_.path() + "/state"), quiet_([] {
          // No box answers: every list fails at once.
          route::ControlSteps s = route::DefaultControlSteps();
          s.openControl = [](const std::string&, const route::AuthState&)
              -> base::Result<std::shared_ptr<base::Conn>> { return base::Error::New("no box here"); };
          return s;
        }()) {}

  PickerIO IO() {
    return PickerIO{.keys = keys_,
                    .pending = &pending_,
                    .out =
                        [this](std::string_view s) {
                          std::lock_guard lk(mu_);
                          out_ += s;
                        },
                    .size = [] { return std::pair<int, int>{24, 80}; },
                    .winch = winch_,
                    .clock = &clock_};
  }
  PickerArgs Args(bool pick_print = false) {
    PickerArgs a;
    a.gw_fp = "gw1";
    a.auth.user = "alice";
    a.pick_print = pick_print;
    a.cfg = std::make_shared<client_config::Config>();
    return a;
  }
  std::string Out() {
    std::lock_guard lk(mu_);
    return out_;
  }

  vantel::testing::TempDir home_;
  vantel::testing::ScopedEnv env_;
  vantel::testing::ScopedEnv state_;
  route::ScopedControlSteps quiet_;
  base::Chan<std::string> keys_{8};
  base::Chan<int> winch_{1};
  std::string pending_;
  base::FakeClock clock_;
  std::mutex mu_;
  std::string out_;
};

// How a run ends after each key sequence (the queue then closes: a run
// still open then ends with the end of input).
TEST_F(PickerRunTest, HowKeysEndARun) {
  struct Case {
    std::string name;
    std::string keys;
    bool pick_print;
    bool quit;      // ended by a quit
  };
  const std::vector<Case> cases = {
      {"q quits", "q", false, true},
      {"Ctrl+C quits", "\x03", false, true},
      {"in a search q is typed", "/q", false, false},
      {"in a search Ctrl+C still quits", "/q\x03", false, true},
      {"a bare Esc ends a search, then q quits", "/x\x1bq", false, true},
      {"a lone Esc quits a pick-print picker", "\x1b", true, true},
      {"Esc and an arrow in one chunk is the arrow", "\x1b[A", true, false},
      {"a lone Esc elsewhere does nothing", "\x1b", false, false},
      {"b outside pick-print does nothing", "b", false, false},
      {"left on the first tab and right on the last change nothing", "\x1b[D\x1b[C\x1b[C\x1b[C\x1b[C", false, false},
      {"q quits on the quota tab", "\x1b[C\x1b[Cq", false, true},
      {"Ctrl+C quits on the quota tab", "\x1b[C\x1b[C\x03", false, true},
  };
  for (const Case& c : cases) {
    pending_.clear();
    keys_ = base::Chan<std::string>(8);
    ASSERT_TRUE(keys_.Send(c.keys));
    keys_.Close();
    PickerOutcome out = RunPicker(Args(c.pick_print), IO());
    EXPECT_TRUE(out.done) << c.name;
    EXPECT_EQ(out.quit, c.quit) << c.name;
    EXPECT_EQ(base::Is(out.err, base::kEOF), !c.quit) << c.name;
    EXPECT_EQ(out.session, nullptr) << c.name;
  }
  // Every run left the alternate screen with the cursor shown.
  EXPECT_THAT(Out(), ::testing::EndsWith("\x1b[?25h\x1b[?1049l"));
}

// The pairing gets every key but a bare Esc, which still ends a pick-print
// picker; an Esc that starts a sequence goes to the pairing.
TEST_F(PickerRunTest, UnderAPairingABareEscStillEndsAPickPrintRun) {
  struct Case {
    std::string name;
    std::string keys;
    bool quit;
  };
  const Case cases[] = {
      {"a lone Esc quits", "\x1b", true},
      {"Esc and an arrow is the pairing's", "\x1b[A", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pairing::SessionArgs sa;
    sa.view.state = pairing::PairState::kPending;  // no probe starts
    sa.view.gateway = "gw1";
    sa.view.gw_fp = "gw1";
    sa.view.user = "alice";
    sa.clock = &clock_;
    std::shared_ptr<pairing::PairSession> pair = pairing::PairSession::New(std::move(sa));
    PickerArgs a = Args(true);
    a.pairing = pair;
    pending_.clear();
    keys_ = base::Chan<std::string>(8);
    ASSERT_TRUE(keys_.Send(c.keys));
    keys_.Close();
    PickerOutcome out = RunPicker(a, IO());
    pair->Stop();
    EXPECT_TRUE(out.done);
    EXPECT_EQ(out.quit, c.quit);
    EXPECT_EQ(base::Is(out.err, base::kEOF), !c.quit) << out.err.Text();
  }
}

// A closure posted by a background task runs on the picker's thread and
// redraws; a task still running when the run ends finds its post refused
// rather than holding the run, and nothing it holds dangles.
TEST_F(PickerRunTest, BackgroundPostsRunBetweenKeysAndGiveUpOnceTheRunIsLeaving) {
  base::Chan<int> release(0);
  base::Chan<bool> late_post(1);
  ScopedStep<std::function<std::string(PickerPass&)>> adopt(PickerActions().adopt, [&](PickerPass& pass) {
    PickerPass* self = &pass;
    StartBackground(pass.shared(), [shared = pass.shared(), self] {
      (void)PostUpdate(shared, [self] { self->model().notice = "posted from a task"; });
    });
    StartBackground(pass.shared(), [shared = pass.shared(), release, late_post] {
      (void)release.Recv();
      (void)late_post.Send(PostUpdate(shared, [] { ADD_FAILURE() << "a closure ran after the run"; }));
    });
    return std::string();
  });
  std::thread run([&] {
    PickerOutcome out = RunPicker(Args(), IO());
    EXPECT_TRUE(out.quit);
  });
  ASSERT_TRUE(keys_.Send("o"));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (Out().find("posted from a task") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_THAT(Out(), ::testing::HasSubstr("posted from a task"));
  ASSERT_TRUE(keys_.Send("q"));
  run.join();
  ASSERT_TRUE(release.Send(1));
  EXPECT_EQ(late_post.Recv(), std::optional<bool>(false));
}

// Every pass sweeps the client's stale temporary files in the background and
// says how many went; a sweep that removed nothing says nothing.
TEST_F(PickerRunTest, TheTempSweepRunsEachPassAndCountsWhatItRemoved) {
  for (const int removed : {0, 3}) {
    pending_.clear();
    {
      std::lock_guard lk(mu_);
      out_.clear();
    }
    base::Chan<base::Time> swept(1);
    ScopedStep<std::function<int(base::Time)>> sweep(PickerActions().sweep_tmp, [&, removed](base::Time now) {
      (void)swept.TrySend(now);
      return removed;
    });
    keys_ = base::Chan<std::string>(8);
    std::thread run([&] { (void)RunPicker(Args(), IO()); });
    // The sweep is told the picker's clock.
    EXPECT_EQ(swept.Recv(), std::optional<base::Time>(clock_.Now()));
    if (removed > 0) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (Out().find("cleaned 3 temp files") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    ASSERT_TRUE(keys_.Send("q"));
    run.join();
    EXPECT_EQ(Out().find("cleaned 3 temp files") != std::string::npos, removed > 0) << removed;
    EXPECT_EQ(Out().find("cleaned 0"), std::string::npos);
  }
}

// The once-per-process font attempt starts when the first list's answer is
// on the screen, not beside the list's fetch: its font listing (a child
// process forked from the program) and its connections would slow the dial
// and login that the screen with the sessions waits for.
TEST_F(PickerRunTest, TheFontAttemptWaitsForTheFirstListsAnswer) {
  const std::string key = client_auth::testkeys::Keygen(home_.path(), "alice_key", "ed25519");
  std::unique_ptr<standin::DaemonStandin> daemon = client_auth::testkeys::StartStandin(
      R"({"auth":"required","login":{"unknown_keys":"accept"},"control":{"session.*":{"reply":{"sessions":[)"
      R"({"sid":"s-1","name":"first-listed","cols":80,"rows":24,"state":"running","alive":true}]}}}})");
  ASSERT_TRUE(daemon);
  route::SelectRoute(route::NewLocal(daemon->socket_path()));
  route::ScopedControlSteps real(route::DefaultControlSteps());
  auto signers = client_auth::LoadKeyFileOnly(key);
  ASSERT_TRUE(signers.ok()) << signers.error().Text();
  PickerArgs args = Args();
  args.auth.signers = signers->signers;
  base::Chan<std::string> started(1);
  ScopedStep<std::function<void()>> start(font_attempt::StartFontAttempt(), [&] { (void)started.TrySend(Out()); });
  keys_ = base::Chan<std::string>(8);
  PickerIO io = IO();
  io.size = [] { return std::pair<int, int>{40, 100}; };  // room for the session's row
  std::thread run([&] { (void)RunPicker(args, io); });
  const std::optional<std::string> shown = started.RecvFor(std::chrono::seconds(60));
  EXPECT_TRUE(shown.has_value()) << "the attempt never started";
  EXPECT_THAT(shown.value_or(""), ::testing::HasSubstr("first-listed")) << "the list's answer was on the screen first";
  ASSERT_TRUE(keys_.Send("q"));
  run.join();
  route::SelectRoute(nullptr);
}

// With a relay selector and a relay route the footer says the relays are
// being probed until the first probe's figures arrive; the next probe comes
// 5 s later on the selector's clock, and the end of the run stops the last.
TEST_F(PickerRunTest, TheRelayProbeFillsTheFooterUntilTheRunEnds) {
  base::Chan<int> answer(0);
  std::mutex probe_mu;
  int probes = 0;
  auto probed = [&] {
    std::lock_guard lk(probe_mu);
    return probes;
  };
  relay_select::ScopedProbeExec exec([&](const std::string&, const std::string&) -> base::Result<std::string> {
    {
      std::lock_guard lk(probe_mu);
      ++probes;
    }
    (void)answer.Recv();
    return std::string(R"({"relays":[{"id":"gw1/r1","state":"ok","latency":"3ms"}]})");
  });
  auto matrix = quillane_matrix::Parse(R"({"schema":2,
      "gateways":[{"id":"gw1","name":"gw-one","relays":{"system":"r1","edges":[]}}],
      "relays":[{"id":"r1","kind":"system","origin":"wss://r1.test"}]})");
  ASSERT_TRUE(matrix.ok());
  base::FakeClock relay_clock;
  relay_select::ScopedSelector installed(std::make_shared<relay_select::Selector>(relay_select::Selector::Init{
      .socket = "/sock",
      .gateway = "gw1",
      .display_name = "gw-one",
      .matrix = *matrix,
      .set = quillane_matrix::MatrixRelaySet(**matrix, "gw1"),
      .prober = std::make_shared<relay_select::QuillaneProber>("/opt/quillane-cli", "/sock"),
      .seams = {.clock = &relay_clock},
  }));
  route::SelectRoute(std::make_shared<route::QuillaneRoute>("/sock", "gw1", "r1", "", "", ""));

  std::thread run([&] { (void)RunPicker(Args(), IO()); });
  ASSERT_TRUE(vantel::testing::Eventually([&] { return probed() == 1; }));
  EXPECT_TRUE(vantel::testing::Eventually(
      [&] { return Out().find("probing relays…") != std::string::npos; }));
  ASSERT_TRUE(answer.Send(1));
  EXPECT_TRUE(vantel::testing::Eventually(
      [&] { return Out().find("relay → gateway: wss://r1.test → gw-one · 3ms") != std::string::npos; }))
      << Out();
  ASSERT_TRUE(relay_clock.WaitForTimers(1));
  relay_clock.Advance(std::chrono::seconds(5));
  ASSERT_TRUE(vantel::testing::Eventually([&] { return probed() == 2; }));
  ASSERT_TRUE(answer.Send(1));
  ASSERT_TRUE(relay_clock.WaitForTimers(1));
  ASSERT_TRUE(keys_.Send("q"));
  run.join();
  answer.Close();
  relay_clock.Advance(std::chrono::seconds(5));
  EXPECT_EQ(relay_clock.Pending(), 0u);
  EXPECT_EQ(probed(), 2);
  route::SelectRoute(nullptr);
}

// Keys that answer with a notice and stay.
TEST_F(PickerRunTest, RefusalsAreNotices) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"i", "nothing to pin here — ↑↓ to a session"},
      {"o", "this session's devbox is not unorganized — nothing to adopt"},
      {"n", "new session failed: "},
  };
  for (const auto& [keys, notice] : cases) {
    pending_.clear();
    {
      std::lock_guard lk(mu_);
      out_.clear();
    }
    keys_ = base::Chan<std::string>(8);
    ASSERT_TRUE(keys_.Send(keys));
    keys_.Close();
    PickerOutcome out = RunPicker(Args(), IO());
    EXPECT_TRUE(base::Is(out.err, base::kEOF)) << keys;
    EXPECT_THAT(Out(), ::testing::HasSubstr(notice)) << keys;
  }
}

// The switch picker's harness section: fetched with every list fetch, one
// fetch at most in flight, the cursor kept on its harness across a refresh
// whose rows above it changed, the session keys idle on a harness row, and
// Enter on one picks it.
TEST_F(PickerRunTest, TheHarnessSectionFollowsTheListAndPicksAHarness) {
  base::Chan<std::vector<protocol::HarnessInfo>> answers(0);
  std::atomic<int> calls{0};
  auto source = std::make_shared<SwitchHarnesses>();
  source->list = [&]() -> base::Result<std::vector<protocol::HarnessInfo>> {
    ++calls;
    std::optional<std::vector<protocol::HarnessInfo>> list = answers.Recv();
    if (!list) return base::Error::New("the test ended");
    return *list;
  };
  source->version = [] { return std::string("v0.5.0"); };
  PickerArgs a = Args();
  a.switch_mode = true;
  a.harnesses = source;
  PickerOutcome out;
  PickerIO io = IO();
  io.size = [] { return std::pair<int, int>{40, 100}; };  // the whole section in view
  std::thread run([&] { out = RunPicker(a, io); });
  struct Join {
    std::thread& t;
    base::Chan<std::vector<protocol::HarnessInfo>>& answers;
    base::Chan<std::string>& keys;
    ~Join() {
      answers.Close();
      keys.Close();
      if (t.joinable()) t.join();
    }
  } join{run, answers, keys_};
  auto shown = [&](std::string_view text, std::size_t from) {
    return vantel::testing::Eventually([&] { return Out().find(text, from) != std::string::npos; });
  };
  ASSERT_TRUE(vantel::testing::Eventually([&] { return calls.load() == 1; }));
  // A reload while the first fetch is out starts no second one.
  ASSERT_TRUE(keys_.Send("r/zz"));
  ASSERT_TRUE(shown("zz", 0));
  EXPECT_EQ(calls.load(), 1);
  ASSERT_TRUE(keys_.Send("\x1b"));
  const protocol::HarnessInfo api{.harness = "2025-01-01-demo/api", .state = "running"};
  const protocol::HarnessInfo web{.harness = "2025-01-01-demo/web", .state = "running"};
  const protocol::HarnessInfo aaa{.harness = "2025-01-01-demo/aaa", .state = "running"};
  std::size_t mark = Out().size();
  ASSERT_TRUE(answers.Send({api, web}));
  ASSERT_TRUE(shown("2025-01-01-demo", mark));
  // Down to web, the last row, then a refresh lists a harness above it.
  ASSERT_TRUE(keys_.Send("jjjjjr"));
  ASSERT_TRUE(vantel::testing::Eventually([&] { return calls.load() == 2; }));
  mark = Out().size();
  ASSERT_TRUE(answers.Send({aaa, api, web}));
  ASSERT_TRUE(shown("aaa", mark));
  ASSERT_TRUE(keys_.Send("sptiwbc\r"));
  run.join();
  EXPECT_TRUE(out.done);
  EXPECT_FALSE(out.quit);
  EXPECT_EQ(out.session, nullptr);
  EXPECT_EQ(source->picked, "2025-01-01-demo/web");
  EXPECT_EQ(Out().find("not available in this build"), std::string::npos) << "s did nothing";
  EXPECT_EQ(Out().find("nothing to pin here"), std::string::npos) << "i did nothing";
}

// A daemon without harness verbs: the section is its notice, the short one
// on a narrow picker.
TEST_F(PickerRunTest, TheHarnessNoticeIsShortWhenNarrow) {
  const std::string daemon(build_channel::Names().Daemon);
  for (const auto& [cols, want] : std::vector<std::pair<int, std::string>>{
           {80, "harnesses: this " + daemon + " predates harness verbs"}, {40, "harnesses: " + daemon + " too old"}}) {
    pending_.clear();
    {
      std::lock_guard lk(mu_);
      out_.clear();
    }
    keys_ = base::Chan<std::string>(8);
    auto source = std::make_shared<SwitchHarnesses>();
    source->list = []() -> base::Result<std::vector<protocol::HarnessInfo>> {
      return harness_client::NewTooOldError("v0.1.0", "unknown verb: harness.ls");
    };
    PickerArgs a = Args();
    a.switch_mode = true;
    a.harnesses = source;
    PickerIO io = IO();
    io.size = [cols] { return std::pair<int, int>{40, cols}; };  // the section below the auth row fits
    std::thread run([&] { (void)RunPicker(a, io); });
    EXPECT_TRUE(vantel::testing::Eventually([&] { return Out().find(want) != std::string::npos; })) << cols;
    ASSERT_TRUE(keys_.Send("q"));
    run.join();
  }
}

// The pass's side of a list answer, one answer at a time, as the posted
// closures apply them on the picker's thread.
class PickerListTest : public PickerRunTest {
 protected:
  PickerListTest() : run_(Args(), IO()), shared_(std::make_shared<PickerShared>()), pass_(run_, shared_) {
    shared_->tasks = std::make_shared<PickerTasks>();
  }
  ~PickerListTest() override { shared_->leaving.Close(); }

  ListAnswer Answer(std::vector<std::string> sids, base::Error err = {}) {
    ListAnswer a{.gw_fp = "gw1", .err = std::move(err)};
    a.auth.user = "alice";
    for (const std::string& sid : sids) {
      protocol::SessionInfo s;
      s.sid = sid;
      s.name = "name-" + sid;
      s.state = "live";
      s.alive = true;
      a.ptys.push_back(s);
    }
    return a;
  }
  // Applies the answer as its posted closure would; whether it drew.
  bool Apply(const ListAnswer& a) {
    const size_t before = Out().size();
    pass_.list().in_flight = true;
    pass_.RunUpdate([&] { pass_.ApplyList(a); });
    return Out().size() != before;
  }

  PickerRun run_;
  std::shared_ptr<PickerShared> shared_;
  PickerPass pass_;
};

TEST_F(PickerListTest, AnUnchangedAnswerNeitherRebuildsNorDraws) {
  EXPECT_TRUE(Apply(Answer({"s1", "s2"})));
  ASSERT_EQ(pass_.model().entries().size(), 2u);
  pass_.model().Down();
  pass_.model().Down();
  EXPECT_FALSE(Apply(Answer({"s1", "s2"})));
  EXPECT_EQ(pass_.model().cursor(), 2);
  // A changed one rebuilds, and the cursor stays on its entry.
  EXPECT_TRUE(Apply(Answer({"s0", "s1", "s2"})));
  ASSERT_EQ(pass_.model().entries().size(), 3u);
  EXPECT_EQ(pass_.model().Selected().first.pty.sid, "s2");
}

// A reload asked while a fetch runs is owed: "reloaded" comes with the
// answer of the fetch it starts, even when that answer is unchanged.
TEST_F(PickerListTest, AReloadDuringAFetchIsAnnouncedByTheNextOne) {
  EXPECT_TRUE(Apply(Answer({"s1"})));
  pass_.list().in_flight = true;
  pass_.ReloadAnnounced();
  EXPECT_TRUE(pass_.list().reload_owed);
  pass_.list().reload_owed = false;  // the owed fetch, as RunUpdate starts it
  pass_.list().in_flight = true;
  EXPECT_TRUE(Apply(Answer({"s1"})));
  EXPECT_EQ(pass_.model().notice, "reloaded");
}

// Which notice a result leaves: the list's own previous notice goes, a
// notice set meanwhile by a key stays, and the local records' trouble wins.
TEST_F(PickerListTest, NoticesAcrossResults) {
  const base::Error down = base::Error::New("no box here");
  ListAnswer failed = Answer({}, down);
  failed.fill_notice = "remote sessions unavailable — no box here";
  Apply(failed);
  EXPECT_EQ(pass_.model().notice, failed.fill_notice);
  Apply(Answer({"s1"}));
  EXPECT_EQ(pass_.model().notice, "");
  pass_.model().notice = "pinned s1";
  Apply(failed);
  EXPECT_EQ(pass_.model().notice, "pinned s1");
  Apply(Answer({"s1", "s2"}));
  EXPECT_EQ(pass_.model().notice, "pinned s1");
  ListAnswer cached = Answer({"s1"}, down);
  cached.notice = std::string(kCachedListNotice);
  Apply(cached);
  EXPECT_EQ(pass_.model().notice, kCachedListNotice);
  Apply(Answer({"s1"}));
  EXPECT_EQ(pass_.model().notice, "");
}

}  // namespace
}  // namespace picker_run_test
}  // namespace vantel::app::picker
