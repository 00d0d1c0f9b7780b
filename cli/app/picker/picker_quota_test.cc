// The quota tab's reading and watching against the daemon stand-in: what is
// asked (and how often), what reaches the model, the notice subscription and
// its retry, and the tab's keys.
#include "cli/app/picker/picker_quota.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "cli/internal/routes/route/logged_in_standin_test.h"

namespace vantel::app::picker {
namespace picker_quota_test {
namespace {

// An upper bound for things that should happen, not a delay: the waits end as soon as the event
// arrives, so only a hang costs the full minute.
constexpr auto kLong = std::chrono::seconds(60);

// The pass's side as the run loop keeps it: an update queue drained on the
// test's (the picker's) thread, and background tasks joined at the end.
struct FakePass {
  base::Chan<std::function<void(vantel::picker::Model&)>> updates{12};
  StopSignal done{0};
  std::mutex mu;
  std::vector<std::thread> tasks;

  // The hooks capture this object, so a test must declare the pass before the tab: the tab is then
  // destroyed first, and the pass joins its tasks afterwards.
  QuotaHooks Hooks() {
    return QuotaHooks{
        .post = [this](std::function<void(vantel::picker::Model&)> f) { return updates.Send(std::move(f)); },
        .go =
            [this](std::function<void()> task) {
              std::lock_guard lk(mu);
              tasks.emplace_back(std::move(task));
            },
        .pass_done = done,
    };
  }
  // Runs one posted update.
  bool RunOne(vantel::picker::Model& m) {
    // Updates run only when a test asks for one, so the model and the tab's flags stand still
    // between calls. False means the wait ran out or the queue was closed.
    auto f = updates.RecvFor(kLong);
    if (!f) return false;
    (*f)(m);
    return true;
  }
  ~FakePass() {
    // Closing done ends the notice watch, and closing the queue makes further posts fail; both
    // come before the joins, which would otherwise wait on tasks that have no reason to end.
    done.Close();
    updates.Close();
    for (;;) {
      std::thread t;
      {
        // The lock covers only the removal, not the join, because a task being joined may itself
        // start another and needs the mutex for that. Checking again after each join picks up such
        // late additions.
        std::lock_guard lk(mu);
        if (tasks.empty()) break;
        t = std::move(tasks.back());
        tasks.pop_back();
      }
      t.join();
    }
  }
};

class PickerQuota : public route::testutil::LoggedInStandin {
 protected:
  // The extra text is spliced in after the harness.quota entry, inside the "control" object, so it
  // must begin with a comma; the final brace closes that object.
  void StartQuota(const std::string& extra = "") {
    Start(R"("control":{"harness.quota":{"reply":{"box":"devbox","user":"alice","can_refresh":true,)"
          R"("harnesses":[{"kind":"claude","auth":"signed_in","state":"ok"}]}})" +
          extra + "}");
  }
  client_auth::AuthState Auth() {
    route::AuthState st = State();
    return client_auth::AuthState{.user = st.user, .signers = st.signers, .origin = {}};
  }
  // The payloads of the harness.quota requests the stand-in read.
  std::vector<std::string> QuotaRequests() {
    std::vector<std::string> out;
    auto log = standin_->FrameLog();
    EXPECT_TRUE(log.ok());
    if (!log.ok()) return out;
    for (const auto& l : *log) {
      if (l.dir != "in" || l.verb != protocol::kVerbHarnessQuota) continue;
      const base::json::Value* p = l.json.Find("payload");
      // A frame without a payload is listed as an empty string, so it still counts as a request.
      auto enc = p ? base::json::Marshal(*p) : base::Result<std::string>(std::string());
      out.push_back(enc.ok() ? *enc : "");
    }
    return out;
  }
};

TEST_F(PickerQuota, ReadsTheDaemonsAnswer) {
  StartQuota();
  QuotaSource src = PickerQuotaSource(standin_->socket_path(), Auth());
  auto plain = src.read(false);
  ASSERT_TRUE(plain.ok()) << plain.error().Text();
  EXPECT_EQ(plain->box, "devbox");
  ASSERT_EQ(plain->harnesses.size(), 1u);
  EXPECT_TRUE(src.read(true).ok());
  // A plain read leaves the refresh flag out altogether instead of sending it as false.
  EXPECT_EQ(QuotaRequests(), (std::vector<std::string>{"{}", R"({"refresh":true})"}));
}

TEST_F(PickerQuota, OpeningTheTabReadsTwoRefreshKeysSendOne) {
  StartQuota();
  FakePass pass;
  vantel::picker::Model m;
  // The tab must be chosen before Sync, which opens the watch only if the model is already on it.
  m.SetTab(vantel::picker::kTabHarnesses);
  QuotaTab tab(PickerQuotaSource(standin_->socket_path(), Auth()), pass.Hooks());
  tab.Sync(m);
  EXPECT_TRUE(tab.Watching());
  ASSERT_TRUE(pass.RunOne(m));
  EXPECT_TRUE(m.quota().loaded);
  EXPECT_EQ(m.quota().resp.box, "devbox");

  EXPECT_EQ(tab.OnKey(m, 'r'), QuotaKey::kRedraw);
  // The refresh's answer may already be queued, but it has not been run, so the model still counts
  // as refreshing whatever the background task's speed.
  EXPECT_EQ(tab.OnKey(m, 'r'), QuotaKey::kIgnored) << "still refreshing";
  ASSERT_TRUE(pass.RunOne(m));
  EXPECT_FALSE(m.quota().refreshing);
  EXPECT_EQ(QuotaRequests(), (std::vector<std::string>{"{}", R"({"refresh":true})"}));

  m.SetTab(vantel::picker::kTabAll);
  tab.Sync(m);
  EXPECT_FALSE(tab.Watching());
}

// Reads wanted while one runs are owed once: exactly one more read.
TEST_F(PickerQuota, NoticesDuringAReadCauseOneMoreRead) {
  StartQuota();
  FakePass pass;
  vantel::picker::Model m;
  m.SetTab(vantel::picker::kTabHarnesses);
  QuotaTab tab(PickerQuotaSource(standin_->socket_path(), Auth()), pass.Hooks());
  tab.Sync(m);
  // The first read's answer is not applied until RunOne, so both kicks find a read running. Three
  // reads wanted thus become two requests: the first and one owed.
  tab.Kick(false);
  tab.Kick(false);
  ASSERT_TRUE(pass.RunOne(m));  // the first answer starts the owed read
  ASSERT_TRUE(pass.RunOne(m));
  // Shows that no third read follows; a short wait is enough here because nothing is expected to
  // arrive.
  EXPECT_FALSE(pass.updates.RecvFor(std::chrono::milliseconds(200)).has_value());
  EXPECT_EQ(QuotaRequests().size(), 2u);
}

TEST_F(PickerQuota, AFailedReadKeepsTheLastAnswer) {
  StartQuota();
  FakePass pass;
  vantel::picker::Model m;
  m.SetTab(vantel::picker::kTabHarnesses);
  QuotaTab tab(PickerQuotaSource(standin_->socket_path(), Auth()), pass.Hooks());
  tab.Sync(m);
  ASSERT_TRUE(pass.RunOne(m));
  // Hands in the failure directly, as a plain read would, so the daemon need not be made to fail.
  // Only the prefix is checked below, since the rest is worded by the error classifier.
  tab.Apply(m, base::Error::New("no route"), false);
  EXPECT_EQ(m.quota().failure.rfind("harness quota: ", 0), 0u) << m.quota().failure;
  EXPECT_EQ(m.quota().resp.box, "devbox");
}

TEST_F(PickerQuota, SubscriptionDeliversPushedNotices) {
  StartQuota(R"(,"notify.subscribe":{"reply":{"ok":true},"events":[)"
             R"({"verb":"notice","payload":{"kind":"notice","notice":{"v":1,"id":"n1","topic":"harness.quota"}}},)"
             R"({"verb":"notice","payload":{"kind":"ping"}}]})");
  auto stream = Subscribe(standin_->socket_path(), Auth(), {"harness.quota"});
  ASSERT_TRUE(stream.ok()) << stream.error().Text();
  StopSignal stop(0);
  // Counted on the reader thread and polled from the test's thread, hence atomic.
  std::atomic<int> notices{0};
  std::thread reader([&] { ReadQuotaNotices(**stream, stop, [&] { ++notices; }); });
  const auto deadline = std::chrono::steady_clock::now() + kLong;
  while (notices.load() < 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(notices.load(), 1) << "the frame without a notice is not one";
  stop.Close();  // closes the stream under the reader
  reader.join();
}

// The refusal must surface from Subscribe itself, with the daemon's own text, and not later from
// the first Next.
TEST_F(PickerQuota, ASubscriptionTheDaemonRefusesFails) {
  StartQuota(R"(,"notify.subscribe":{"reply":{"error":"topic harness.quota is not yours"}})");
  auto stream = Subscribe(standin_->socket_path(), Auth(), {"harness.quota"});
  ASSERT_FALSE(stream.ok());
  EXPECT_EQ(stream.error().Text(), "topic harness.quota is not yours");
}

TEST(PickerQuotaWatch, ResubscribesAfterFiveSecondsUntilStopped) {
  base::FakeClock clock;
  StopSignal stop(0);
  std::atomic<int> tries{0};
  std::thread watcher([&] {
    WatchQuotaNotices(
        [&]() -> base::Result<std::unique_ptr<NoticeStream>> {
          ++tries;
          return base::Error::New("refused");
        },
        stop, [] {}, clock);
  });
  // A pending timer proves that the first attempt is over and the watcher is in its wait, so the
  // count can be read without a race.
  ASSERT_TRUE(clock.WaitForTimers(1));
  EXPECT_EQ(tries.load(), 1);
  // Stops at 4.999 s, one millisecond short, where no second attempt may happen; the next advance
  // completes the five seconds.
  clock.Advance(kQuotaResubscribe - base::kMillisecond);
  EXPECT_EQ(tries.load(), 1);
  clock.Advance(base::kMillisecond);
  ASSERT_TRUE(clock.WaitForTimers(1));
  EXPECT_EQ(tries.load(), 2);
  // The clock is not moved again, so the join returns only if closing stop interrupts the second
  // wait.
  stop.Close();
  watcher.join();
}

TEST(PickerQuotaKeys, EscClosesTheDetailUnlessASequenceBegins) {
  vantel::picker::Model m;
  m.SetTab(vantel::picker::kTabHarnesses);
  protocol::HarnessQuotaResponse r;
  r.harnesses.resize(2);
  m.SetQuota(r, false);
  // An empty source and empty hooks are enough, as these keys act on the model or just return a
  // value.
  QuotaTab tab(QuotaSource{}, QuotaHooks{});
  EXPECT_FALSE(tab.OnEsc(m, 0x1b, false, std::nullopt)) << "no detail open";
  EXPECT_EQ(tab.OnKey(m, '\r'), QuotaKey::kRedraw);
  ASSERT_TRUE(m.QuotaDetail());
  // The same escape byte gives three outcomes here: kept back by a following '[', kept back in
  // mid-sequence, and closing the detail when the following 'x' begins no sequence.
  EXPECT_FALSE(tab.OnEsc(m, 0x1b, false, '[')) << "an arrow key";
  EXPECT_FALSE(tab.OnEsc(m, 0x1b, true, std::nullopt));
  EXPECT_TRUE(m.QuotaDetail());
  EXPECT_TRUE(tab.OnEsc(m, 0x1b, false, 'x'));
  EXPECT_FALSE(m.QuotaDetail());

  struct Case {
    char byte;
    QuotaKey want;
  } cases[] = {{'q', QuotaKey::kQuit}, {0x03, QuotaKey::kQuit}, {'b', QuotaKey::kGateway}, {'g', QuotaKey::kGateway},
               {'j', QuotaKey::kDown}, {'k', QuotaKey::kUp},      {'z', QuotaKey::kIgnored}, {'r', QuotaKey::kIgnored}};
  // The 'r' is ignored because the model declines to start a refresh in this state, not because
  // the key is unknown as 'z' is.
  for (const Case& c : cases) EXPECT_EQ(tab.OnKey(m, c.byte), c.want) << c.byte;
}

}  // namespace
}  // namespace picker_quota_test
}  // namespace vantel::app::picker
