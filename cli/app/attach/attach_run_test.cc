// The attach's run: what ends it, the bounded clean-up that leaves a
// lingering thread safely behind, failing tickers, the idle and resize cases
// of the control loop.
#include "cli/app/attach/attach_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <chrono>
#include <string>
#include <thread>

#include "cli/app/attach/attach_session.h"
#include "cli/app/attach_wiring/attach_wiring.h"
#include "cli/app/testutil/attach_testutil.h"
#include "base/fd.h"
#include "base/format.h"
#include "cli/internal/sessions/flow_errors/flow_errors.h"
#include "cli/internal/routes/relay_select/selector.h"
#include "cli/internal/routes/route/logged_in_standin_test.h"
#include "cli/internal/terminal/term_title/term_title.h"
#include "cli/internal/keys/terminal_io/stdin_reader.h"

namespace vantel::app::attach {
namespace attach_run_test {
namespace {

const std::string& kRunStateDir = testutil::PrivateStateDir();

// Generous: the events waited for happen at once on an idle machine.
constexpr auto kLong = std::chrono::seconds(60);
constexpr base::Duration kLongWait = 60 * base::kSecond;

std::shared_ptr<AttachSession> TestSession(std::string sid = "0123456789ab") {
  ScopedAttachSteps steps({.term_size = [] { return std::pair{80, 24}; }});
  auto s = NewAttachSession(AttachArgs{.sid = std::move(sid)}, client_config::Config{});
  AdoptAttachIdentity(*s);
  return s;
}

// A key loop that only waits for the attach to stop (the real one reads the
// process's keyboard).
void IdleKeyLoop(const std::shared_ptr<AttachSession>& s) { (void)s->run.done.Recv(); }

template <class F>
bool RunEventually(F done) {
  const auto deadline = std::chrono::steady_clock::now() + kLong;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(AttachRun, ThreadGroupJoinStopsNewWork) {
  ThreadGroup g;
  ASSERT_TRUE(g.Add());
  base::Chan<session::Pulse> release(0);
  std::thread t([&] {
    (void)release.Recv();
    g.Done();
  });
  EXPECT_FALSE(g.Wait(base::kMillisecond));  // the thread cannot end before release
  EXPECT_EQ(g.Running(), 1);
  release.Close();
  EXPECT_TRUE(g.Join(kLongWait));
  EXPECT_TRUE(g.Joined());
  EXPECT_FALSE(g.Add());
  EXPECT_EQ(g.Running(), 0);
  t.join();
}

TEST(AttachRun, WhatEndsTheAttach) {
  auto target = std::make_shared<local_session::Session>("/nonexistent", local_session::Meta{});
  ScopedRunSteps steps({.key_loop = IdleKeyLoop,
                        .first_attach = [](const std::shared_ptr<AttachSession>&) { return base::Error{}; }});
  struct Case {
    std::string name;
    std::optional<int> verdict;
    std::optional<DropEvent> drop;
    std::string want;    // "quit", "picker", "switch", or the error's text
    std::string notice;  // the picker's notice afterwards
  };
  const Case cases[] = {
      {"quit", 18, std::nullopt, "quit", ""},
      {"detach", 3, std::nullopt, "picker", ""},
      {"switch", 4, std::nullopt, "switch", ""},
      {"shell exited", std::nullopt, DropEvent{.closed = true, .reason = "shell exited"}, "picker",
       "session 01234567 ended"},
      {"writer refused", std::nullopt, DropEvent{.closed = true, .reason = "writer refused"}, "picker",
       "session 01234567: writer refused"},
      {"superseded", std::nullopt, DropEvent{.closed = true, .reason = "superseded"}, "picker", ""},
      // A drop without a close reconnects: attach_drop_test.
  };
  for (const Case& c : cases) {
    std::shared_ptr<AttachSession> s = TestSession();
    s->switch_target = target;
    if (c.verdict) {
      ASSERT_TRUE(s->run.verdict.TrySend(*c.verdict));
    }
    if (c.drop) {
      ASSERT_TRUE(s->run.drop.TrySend(*c.drop));
    }
    base::Error err = attach::Run(s);
    if (c.want == "quit") {
      EXPECT_TRUE(err.SameAs(flow_errors::Quit())) << c.name << ": " << err.Text();
    } else if (c.want == "picker") {
      EXPECT_TRUE(err.SameAs(flow_errors::ReturnToPicker())) << c.name << ": " << err.Text();
    } else if (c.want == "switch") {
      const flow_errors::SwitchTo* sw = base::As<flow_errors::SwitchTo>(err);
      ASSERT_NE(sw, nullptr) << c.name;
      EXPECT_EQ(sw->target, target);
    } else {
      EXPECT_EQ(err.Text(), c.want) << c.name;
    }
    EXPECT_EQ(s->picker_notice, c.notice) << c.name;
    EXPECT_TRUE(s->run.done.Closed()) << c.name;
    EXPECT_TRUE(RunEventually([&] { return s->run.key_loop_done.Closed(); })) << c.name;
  }
}

TEST(AttachRun, FailedFirstAttachEndsWithItsErrorAfterTheCleanUp) {
  const base::Error refused = base::MakeError("dial: refused");
  ScopedRunSteps steps({.key_loop = IdleKeyLoop,
                        .first_attach = [&](const std::shared_ptr<AttachSession>&) { return refused; }});
  std::shared_ptr<AttachSession> s = TestSession();
  base::Error err = attach::Run(s);
  EXPECT_TRUE(err.SameAs(refused));
  EXPECT_TRUE(s->run.done.Closed());
  EXPECT_TRUE(RunEventually([&] { return s->run.key_loop_done.Closed(); }));
  EXPECT_TRUE(s->run.jiggles.Joined());
  EXPECT_TRUE(s->run.room_watches.Joined());
  EXPECT_FALSE(s->run.jiggles.Add());  // no tracked work starts after the run
}

TEST(AttachRun, ThreadsHeldPastTheRunOutliveItSafely) {
  base::Chan<session::Pulse> release(0);
  std::atomic<int> touched{0};
  ScopedRunSteps steps({
      // A key loop that does not end when told to.
      .key_loop =
          [&release, &touched](const std::shared_ptr<AttachSession>& s) {
            (void)release.Recv();
            s->spin_frame.fetch_add(1);
            touched.fetch_add(1);
          },
      .first_attach =
          [&release, &touched](const std::shared_ptr<AttachSession>& s) {
            s->run.tracked.Add();
            GoThread(s, "held", [s, &release, &touched] {
              (void)release.Recv();
              s->title_asking = "still here";
              s->run.tracked.Done();
              touched.fetch_add(1);
            });
            return base::Error{};
          },
  });
  std::shared_ptr<AttachSession> s = TestSession();
  ASSERT_TRUE(s->run.verdict.TrySend(18));
  base::Error err = attach::Run(s);
  EXPECT_TRUE(err.SameAs(flow_errors::Quit()));
  EXPECT_FALSE(s->run.key_loop_done.Closed());  // still held
  EXPECT_EQ(s->run.tracked.Running(), 1);

  std::weak_ptr<AttachSession> weak = s;
  s.reset();
  EXPECT_FALSE(weak.expired());  // the held threads keep it
  release.Close();
  EXPECT_TRUE(RunEventually([&] { return touched.load() == 2 && weak.expired(); }));
}

std::atomic<int> g_restores{0};
std::atomic<int> g_exit_code{-1};
std::atomic<int> g_restores_at_exit{-1};

void RecordExit(int code) {
  g_restores_at_exit.store(g_restores.load());
  g_exit_code.store(code);
}

TEST(AttachRun, AFailingTickerRestoresTheTerminalFirst) {
  SetFatalExit(RecordExit);
  ScopedAttachSteps size({.term_size = [] { return std::pair{80, 24}; }});
  std::shared_ptr<AttachSession> s =
      NewAttachSession(AttachArgs{.restore = [] { g_restores.fetch_add(1); }, .sid = "s1"}, client_config::Config{});
  GoTick(s, base::kMillisecond, [] { throw std::runtime_error("tick went wrong"); });
  EXPECT_TRUE(RunEventually([] { return g_exit_code.load() != -1; }));
  EXPECT_EQ(g_exit_code.load(), 1);
  EXPECT_EQ(g_restores_at_exit.load(), 1);  // restored before the process would end
  EXPECT_TRUE(RunEventually([&] { return s->run.tickers.Running() == 0; }));
  StopTickers(*s);
  SetFatalExit(nullptr);
}

TEST(AttachRun, TickersStopWhenDoneCloses) {
  std::shared_ptr<AttachSession> s = TestSession();
  std::atomic<int> ticks{0};
  GoTick(s, base::kMillisecond, [&] { ticks.fetch_add(1); });
  EXPECT_TRUE(RunEventually([&] { return ticks.load() > 0; }));
  StopTickers(*s);
  EXPECT_TRUE(s->run.tickers.Wait(kLongWait));
  const int after = ticks.load();
  StopTickers(*s);  // closing twice is harmless
  EXPECT_EQ(ticks.load(), after);
}

TEST(AttachRun, TheNetworkTickLooksAtTheInstalledSelectorsNetworks) {
  std::atomic<int> looks{0};
  auto sel = std::make_shared<relay_select::Selector>("gw1", std::vector<relay_select::Relay>{});
  sel->replaceSeams({.networksFn = [&looks] {
    looks.fetch_add(1);
    return relay_pref::Networks{};
  }});
  relay_select::ScopedSelector installed(sel);
  std::shared_ptr<AttachSession> s = TestSession();
  StartTickers(s);
  EXPECT_TRUE(RunEventually([&] { return looks.load() > 0; }));
  StopTickers(*s);
  EXPECT_TRUE(s->run.tickers.Wait(kLongWait));
}

TEST(AttachRun, IdleExpiry) {
  struct {
    bool nested, pager, posts;
  } cases[] = {
      {false, false, true},
      {true, false, false},   // a nested client re-arms the timer instead
      {false, true, false},   // a full-screen view leaves it stopped
  };
  for (const auto& c : cases) {
    std::shared_ptr<AttachSession> s = TestSession();
    if (c.nested) (void)s->out.nest.Scrub("\x1b]5227;nest=1\x07");
    ASSERT_EQ(s->out.nest.Active(), c.nested);
    s->pager_open.store(c.pager);
    IdleTimer t(*s);
    OnIdle(*s, t);
    EXPECT_EQ(s->run.idle_lock.TryRecv().has_value(), c.posts) << c.nested << c.pager;
  }
}

TEST(AttachRun, IdleTimerCountsFromTheLastReset) {
  base::FakeClock clock;
  client_config::Config cfg;
  cfg.LockTimeout = 10;
  cfg.LockPassphraseHash = "$2a$10$abcdefghijklmnopqrstuuabcdefghijklmnopqrstuvwxyzABCDE";
  ScopedAttachSteps size({.term_size = [] { return std::pair{80, 24}; }});
  std::shared_ptr<AttachSession> s = NewAttachSession(AttachArgs{.sid = "s1"}, cfg);
  ASSERT_TRUE(s->idle_lock_active);
  s->run.clock = &clock;
  IdleTimer t(*s);
  ASSERT_FALSE(t.C().IsNil());
  clock.Advance(9 * base::kSecond);
  EXPECT_FALSE(t.C().TryRecv().has_value());
  t.Reset();  // activity
  clock.Advance(9 * base::kSecond);
  EXPECT_FALSE(t.C().TryRecv().has_value());
  clock.Advance(base::kSecond);
  EXPECT_TRUE(t.C().TryRecv().has_value());

  // A timeout turned to 0 leaves the timer stopped at the next reset.
  s->idle_timeout_ns.store(0);
  t.Reset();
  clock.Advance(base::kMinute);
  EXPECT_FALSE(t.C().TryRecv().has_value());

  // Without the idle lock there is no timer at all.
  std::shared_ptr<AttachSession> off = TestSession();
  IdleTimer none(*off);
  EXPECT_TRUE(none.C().IsNil());
  none.Reset();
}

TEST(AttachRun, ResizeWhileLockedOnlyRedrawsTheLockScreen) {
  for (bool locked : {false, true}) {
    std::shared_ptr<AttachSession> s = TestSession();
    s->suppress.store(locked);
    HandleResize(*s);
    EXPECT_EQ(s->run.lock_tick.TryRecv().has_value(), locked);
  }
}

}  // namespace
}  // namespace attach_run_test
}  // namespace vantel::app::attach

namespace vantel::app::attach {
namespace attach_run_test {
namespace {

// The whole run against the daemon stand-in: keys from a pipe reach the
// remote shell, its output comes back drawn, and the shell's exit ends the
// attach with a return to the picker and its notice.
class AttachRunStandin : public route::testutil::LoggedInStandin {};

// Everything written to a pipe, kept by a thread of its own.
class PipeSink {
 public:
  PipeSink() {
    EXPECT_EQ(::pipe2(fds_, O_CLOEXEC), 0);
    reader_ = std::thread([this] {
      char buf[4096];
      for (;;) {
        const ssize_t n = ::read(fds_[0], buf, sizeof buf);
        if (n <= 0) break;
        std::lock_guard lk(mu_);
        text_.append(buf, static_cast<std::size_t>(n));
      }
    });
  }
  ~PipeSink() {
    ::close(fds_[1]);
    reader_.join();
    ::close(fds_[0]);
  }
  int fd() const { return fds_[1]; }
  std::string Text() {
    std::lock_guard lk(mu_);
    return text_;
  }

 private:
  int fds_[2] = {-1, -1};
  std::mutex mu_;
  std::string text_;
  std::thread reader_;
};

// The host's title is pushed once when the attach opens and popped once on
// its way out, also when its first attach fails.
TEST(AttachRun, AFailedFirstAttachStillRestoresTheHostTitleOnce) {
  ScopedRunSteps steps({.key_loop = IdleKeyLoop,
                        .first_attach = [](const std::shared_ptr<AttachSession>&) {
                          return base::MakeError("dial: refused");
                        }});
  PipeSink sink;
  std::shared_ptr<AttachSession> s = TestSession();
  s->out.out_fd = sink.fd();
  EXPECT_EQ(attach::Run(s).Text(), "dial: refused");
  auto count = [](const std::string& hay, std::string_view needle) {
    int n = 0;
    for (std::size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
    return n;
  };
  ASSERT_TRUE(RunEventually([&] { return count(sink.Text(), term_title::kRestoreTitle) > 0; }));
  const std::string out = sink.Text();
  EXPECT_EQ(count(out, term_title::kSaveTitle), 1) << base::Quote(out);
  EXPECT_EQ(count(out, term_title::kRestoreTitle), 1) << base::Quote(out);
  EXPECT_LT(out.find(term_title::kSaveTitle), out.find(term_title::kRestoreTitle)) << base::Quote(out);
}

TEST_F(AttachRunStandin, KeysReachTheShellAndItsExitEndsTheAttach) {
  Start(R"("pty":{"program":["/bin/sh"],"env":{"PS1":"$ "}})");
  int keys_pipe[2];
  ASSERT_EQ(::pipe2(keys_pipe, O_CLOEXEC), 0);
  terminal_io::KeySource keys;
  (void)keys.Start(keys_pipe[0]);
  ::close(keys_pipe[0]);
  PipeSink screen;

  std::atomic<int> restores{0};
  const route::AuthState st = State();
  ScopedAttachSteps size({.term_size = [] { return std::pair{80, 24}; }});
  std::shared_ptr<AttachSession> s = NewAttachSession(
      AttachArgs{.socket = dir_.Join("no-relay.sock"),
                 .restore = [&] { restores.fetch_add(1); },
                 .sid = "s1",
                 .auth = {.user = st.user, .signers = st.signers, .origin = st.origin},
                 .keys = &keys},
      client_config::Config{});
  AdoptAttachIdentity(*s);
  s->client_id = ClientIDFor(HostInfo{});
  s->out.out_fd = screen.fd();
  attach_wiring::WireAttach(s);

  base::Error err;
  std::thread run([&] { err = attach::Run(s); });
  ASSERT_TRUE(RunEventually([&] { return screen.Text().find("$ ") != std::string::npos; })) << screen.Text();
  ASSERT_TRUE(base::WriteFull(keys_pipe[1], "echo h''i\r").ok());
  ASSERT_TRUE(RunEventually([&] { return screen.Text().find("\r\nhi\r\n") != std::string::npos; })) << screen.Text();
  // The run writes the connected title once the first open returns, which
  // on a starved machine can come after the shell's first output.
  ASSERT_TRUE(RunEventually([&] { return screen.Text().find("\xE2\x97\x8F") != std::string::npos; }))
      << screen.Text();
  ASSERT_TRUE(base::WriteFull(keys_pipe[1], "exit\r").ok());
  run.join();
  ::close(keys_pipe[1]);

  EXPECT_TRUE(err.SameAs(flow_errors::ReturnToPicker())) << err.Text();
  EXPECT_EQ(s->picker_notice, "session s1 ended");
  EXPECT_EQ(s->closed_reason, "shell exited");
  EXPECT_FALSE(IsConnected(*s));
  EXPECT_NE(screen.Text().find("\xE2\x97\x8F"), std::string::npos);  // the connected title was written
  EXPECT_EQ(restores.load(), 0);  // the restore is the flow's, after the attach

  // Once its threads are done with it, nothing keeps the record alive.
  std::weak_ptr<AttachSession> weak = s;
  s.reset();
  EXPECT_TRUE(RunEventually([&] { return weak.expired(); }));
}

}  // namespace
}  // namespace attach_run_test
}  // namespace vantel::app::attach
