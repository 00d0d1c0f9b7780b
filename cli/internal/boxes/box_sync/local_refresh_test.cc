#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/timefmt.h"
#include "cli/internal/boxes/box_sync/box_sync.h"
#include "cli/internal/boxes/box_sync/sync_home_test.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/routes/route/stream.h"

namespace vantel::box_sync {
namespace local_refresh_test {
namespace {

using client_config::Config;
using testutil::SyncHome;

// A timer source the test fires by hand.
struct HandTimer {
  base::Chan<base::Time> ch{1};
  std::function<base::Chan<base::Time>(base::Duration)> source() {
    return [ch = ch](base::Duration) { return ch; };
  }
  void Fire() { (void)ch.TrySend(base::Time{}); }
};

TEST(TouchWithin, TrueOnlyWhenTheStepSucceedsBeforeTheTimer) {
  struct Case {
    const char* name;
    bool step_fails;
    bool timer_first;
    bool want;
  };
  for (const Case& c : {Case{"step succeeds", false, false, true}, Case{"step fails", true, false, false},
                        Case{"timer fires first", false, true, false}}) {
    SCOPED_TRACE(c.name);
    HandTimer timer;
    Steps steps = DefaultSteps();
    steps.after = timer.source();
    ScopedSteps scoped(steps);
    // The step waits for the test's word, so the order is the test's choice.
    auto go = std::make_shared<std::promise<void>>();
    auto ended = std::make_shared<std::promise<void>>();
    std::shared_future<void> go_f = go->get_future().share();
    std::future<void> ended_f = ended->get_future();
    const bool fails = c.step_fails;
    auto step = [go_f, ended, fails]() -> base::Error {
      go_f.wait();
      ended->set_value();
      return fails ? base::MakeError("refused") : base::Error();
    };
    if (c.timer_first) {
      timer.Fire();
      EXPECT_EQ(TouchWithin(base::kSecond, step), c.want);
      go->set_value();  // the late step still finishes on its own
    } else {
      go->set_value();
      EXPECT_EQ(TouchWithin(base::kSecond, step), c.want);
    }
    ASSERT_EQ(ended_f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  }
}

// Whatever a step holds is gone once TouchWithin returned its answer. The
// step's last holding waits a second for the return: it sees none come.
TEST(TouchWithin, AStepThatAnsweredHasEndedWhenItReturns) {
  HandTimer timer;
  Steps steps = DefaultSteps();
  steps.after = timer.source();
  ScopedSteps scoped(steps);
  auto returned = std::make_shared<std::promise<void>>();
  auto ended_first = std::make_shared<std::atomic<bool>>(false);
  struct Held {
    std::shared_future<void> returned;
    std::shared_ptr<std::atomic<bool>> ended_first;
    ~Held() { ended_first->store(returned.wait_for(std::chrono::seconds(1)) == std::future_status::timeout); }
  };
  auto held = std::make_shared<Held>(returned->get_future().share(), ended_first);
  const bool ok = TouchWithin(base::kSecond, [held = std::move(held)]() -> base::Error { return {}; });
  returned->set_value();
  EXPECT_TRUE(ok);
  EXPECT_TRUE(ended_first->load());
}

TEST(TouchWithin, RealTimerEndsTheWaitForAStepThatNeverAnswers) {
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  EXPECT_FALSE(TouchWithin(10 * base::kMillisecond, [released]() -> base::Error {
    released.wait();
    return {};
  }));
  release->set_value();
}

// A step left running past the bound is not lost: AwaitLateTouches returns
// only once it has ended and let go of all it held.
TEST(TouchWithin, AwaitLateTouchesWaitsForAStepLeftRunning) {
  HandTimer timer;
  Steps steps = DefaultSteps();
  steps.after = timer.source();
  ScopedSteps scoped(steps);
  auto go = std::make_shared<std::promise<void>>();
  std::shared_future<void> go_f = go->get_future().share();
  auto released = std::make_shared<std::atomic<bool>>(false);
  struct Held {
    std::shared_ptr<std::atomic<bool>> released;
    ~Held() { released->store(true); }
  };
  auto held = std::make_shared<Held>(released);
  timer.Fire();
  EXPECT_FALSE(TouchWithin(base::kSecond, [go_f, held = std::move(held)]() -> base::Error {
    go_f.wait();
    return {};
  }));
  EXPECT_FALSE(released->load());  // still waiting for its word
  go->set_value();
  AwaitLateTouches();
  EXPECT_TRUE(released->load());
  AwaitLateTouches();  // none left: returns at once
}

TEST_F(SyncHome, RefreshLoadsTheLocalBoxTheLoginSynced) {
  Config cfg = LocalBoxConfig();
  Save(cfg);
  Start(R"("result":{"box_fp":"G-refresh","host_fp":"SHA256:refresh","box_default_name":"lab2"})");
  const Config fresh = RefreshLocalBox("", cfg, State());
  const client_config::BoxPref* box = fresh.BoxFor("local");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->HostFP, "SHA256:refresh");
  EXPECT_EQ(box->GatewayFP, "G-refresh");
  EXPECT_EQ(box->Name, "lab2");
  EXPECT_EQ(cfg.BoxFor("local")->HostFP, "");  // the caller's copy is its own
}

TEST_F(SyncHome, RefreshNeverDialsWithoutAnEnrolledLocalRouteUserOrDaemon) {
  Start(R"("result":{"box_fp":"G-nodial","host_fp":"SHA256:nodial"})");
  Config no_user = LocalBoxConfig();
  no_user.BoxSet.begin()->second.Users.clear();
  no_user.BoxSet.begin()->second.LastUser.clear();
  // The box answers "local", but the route was never enrolled.
  Config box_only = LocalBoxConfig();
  box_only.Gateways.clear();
  Config no_local;
  no_local.BoxSet["0e0e0e0e"] = client_config::BoxPref{.ID = "0e0e0e0e", .SSHHosts = {"web"}, .LastUser = "alice"};
  struct Case {
    const char* name;
    Config cfg;
    bool daemon_answers;
  };
  for (Case& c : std::vector<Case>{{"no user on the local box", no_user, true},
                                   {"no local route", no_local, true},
                                   {"a local box without the enrolled entry", box_only, true},
                                   {"no daemon on the local link", LocalBoxConfig(), false}}) {
    SCOPED_TRACE(c.name);
    // A save merges into the file there is: each case starts without one.
    std::filesystem::remove(client_config::DefaultPath());
    Save(c.cfg);
    const std::string before = FileBytes();
    Steps steps = DefaultSteps();
    if (!c.daemon_answers) steps.localLinkDetected = [] { return false; };
    ScopedSteps scoped(steps);
    const Config out = RefreshLocalBox("", c.cfg, State());
    EXPECT_EQ(out.MarshalJSON().value_or("?"), c.cfg.MarshalJSON().value_or("!"));
    EXPECT_EQ(FileBytes(), before);
  }
  auto log = standin_->FrameLog();
  ASSERT_TRUE(log.ok());
  EXPECT_TRUE(log->empty()) << log->size() << " frame log lines";
}

// Discarding is for the rest of the process: a child process of its own.
class LateRefreshDeathTest : public SyncHome {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SyncHome::SetUp();
  }

  // The refresh against a verdict held back 7 s; whether it kept the old
  // configuration and the late login wrote nothing.
  bool RefreshAgainstALateVerdict() {
    Config cfg = LocalBoxConfig();
    const std::string before = Save(cfg);
    Start(R"("verdict_delay_ms":7000,"result":{"box_fp":"G-late","host_fp":"SHA256:late"})");
    // The late login is the same login the refresh gave up on: it waits the
    // 7 s out and must then still be inside its own bound, which a loaded
    // machine could otherwise spend before the held verdict comes.
    route::ScopedPlainRoadDeadline login_bound(std::chrono::seconds(60));
    // The bound runs out while the daemon holds its verdict back: the timer
    // fires once the stand-in has begun the delay.
    HandTimer timer;
    auto late_done = std::make_shared<std::promise<bool>>();
    std::future<bool> late = late_done->get_future();
    Steps steps = DefaultSteps();
    steps.after = [&timer, this](base::Duration) {
      if (WaitForNote("verdict delayed by 7000 ms")) timer.Fire();
      return timer.ch;
    };
    steps.openControl = [late_done](const agent_target::Target& t) {
      auto stream = t.OpenControl(nullptr);
      late_done->set_value(stream.ok());
      return stream;
    };
    ScopedSteps scoped(steps);
    const Config out = RefreshLocalBox("", cfg, State());
    const bool kept = out.BoxFor("local")->HostFP.empty() && FileBytes() == before;
    // The late login itself succeeds, and writes nothing.
    const bool late_ok = late.wait_for(std::chrono::seconds(60)) == std::future_status::ready && late.get();
    return kept && late_ok && FileBytes() == before;
  }
};

TEST_F(LateRefreshDeathTest, VerdictDelayedSevenSecondsLeavesTheConfigurationAsItWas) {
  EXPECT_EXIT(ExitChild(RefreshAgainstALateVerdict()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace local_refresh_test
}  // namespace vantel::box_sync
