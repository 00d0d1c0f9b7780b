// The lock of a running attach as a user meets it: `vantel local -s s1` on a
// tmux terminal in front of the daemon stand-in, a bcrypt hash of "pw" made
// by htpasswd (another bcrypt implementation) in the configuration, and
// `vantel ctl` driving the attach through its UI socket.
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/unix_socket.h"
#include "base/testing.h"
#include "cli/internal/verb_support/tmux_rig/attach_tmux_testutil.h"
#include "cli/internal/sessions/attach_ui/attach_ui.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/verb_support/verb_kit/cmd_run_test.h"
#include "core/protocol/pty_frame.h"

namespace vantel::app::lock_pause::testing {
namespace lock_pause_tmux_test {
namespace {

using namespace std::chrono_literals;
using vantel::testing::Eventually;

class AttachLockTmux : public tmux_rig::LocalShellTmux {
 protected:
  void SetUp() override {
    tmux_rig::LocalShellTmux::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!base::LookPath("htpasswd").ok()) GTEST_SKIP() << "no htpasswd";
    base::ProcessSpec htpasswd;
    htpasswd.argv = {"htpasswd", "-nbBC", "10", "u", "pw"};
    htpasswd.out = base::Stdio::Pipe();
    base::RunResult r = base::Run(htpasswd, std::chrono::steady_clock::now() + 60s);
    ASSERT_TRUE(r.status.success()) << r.err;
    hash_ = std::string(base::strings::TrimSpace(r.out)).substr(2);
    runtime_ = home_.Join("rt");
    ASSERT_FALSE(base::MkdirAll(runtime_, 0700));
  }

  // The configuration with the hash and more members (JSON text, each
  // ending in a comma); then the attach, past the start-up gate.
  // Without a hash there is no gate and every lock is bare.
  void Start(const std::string& members = "", bool with_hash = true) {
    ASSERT_NO_FATAL_FAILURE(ToGate(members, with_hash));
    if (with_hash) {
      ASSERT_TRUE(run_->SendKeys({"-l", "pw"}));
      unlocked_at_ = std::chrono::steady_clock::now();
      ASSERT_TRUE(run_->SendKeys({"Enter"}));
    }
    ASSERT_TRUE(run_->WaitForScreen("$ ")) << run_->Screen();
    ASSERT_TRUE(Eventually([&] {
      base::RunResult info = Ctl({"info", "--json"});
      return info.status.code == 0 && info.out.find(R"("connected":true)") != std::string::npos;
    }));
  }

  // The configuration and the attach, up to its start-up gate's prompt.
  void ToGate(const std::string& members = "", bool with_hash = true) {
    const std::string config = home_.Join(std::string(build_channel::Names().UserDir) + "/" +
                                          std::string(build_channel::Names().ClientConfigFile));
    const std::string hash = with_hash ? R"("lock_passphrase_hash": ")" + hash_ + "\"" : R"("lock_disabled": false)";
    ASSERT_FALSE(base::WriteFileAtomic(config, "{" + members + hash + "}", 0600));
    run_ = Attach("", "", {"XDG_RUNTIME_DIR=" + runtime_});
    if (with_hash) {
      ASSERT_TRUE(run_->WaitForScreen("  passphrase: ")) << run_->Screen();
    }
  }

  // What the passphrase line holds, trailing blanks dropped.
  std::string Typed() {
    const std::string screen = run_->Screen();
    const std::size_t at = screen.find("  passphrase: ");
    if (at == std::string::npos) return "(none)";
    return std::string(base::strings::TrimRight(screen.substr(at + 14, screen.find('\n', at) - at - 14), " "));
  }

  std::string BackoffPath() {
    return home_.Join(std::string(build_channel::Names().UserDir) + "/" + build_channel::StateName("lock_gate.json"));
  }

  // When the start-up gate's Enter was sent: the attach's last activity
  // before the test's own is no earlier.
  std::chrono::steady_clock::time_point unlocked_at_{};

  base::RunResult Ctl(const std::vector<std::string>& args) {
    base::ProcessSpec how;
    how.argv = {verb_kit::testing::ProgramBinary(), "ctl", "dev@local/s1"};
    how.argv.insert(how.argv.end(), args.begin(), args.end());
    how.env = {"HOME=" + home_.path(), "USER=dev", "VANTEL_STATE_DIR=" + StateDir(), "XDG_RUNTIME_DIR=" + runtime_};
    how.out = base::Stdio::Pipe();
    how.err = base::Stdio::Pipe();
    return base::Run(how, std::chrono::steady_clock::now() + 60s);
  }

  // Whether the stand-in has sent text in an output frame.
  bool Sent(const std::string& text) {
    auto log = daemon_->FrameLog();
    if (!log.ok()) return false;
    for (const standin::FrameLogLine& l : *log) {
      if (l.kind == "frame" && l.dir == "out" && l.payload().find(text) != std::string::npos) return true;
    }
    return false;
  }

  bool Locked() { return Ctl({"info", "--json"}).out.find(R"("locked":true)") != std::string::npos; }

  // Whether the connection log has an event of that kind with that cause.
  bool Logged(const std::string& event, const std::string& cause) {
    for (const conn_log::Entry& e : LoggedEvents(event)) {
      if (e.cause == cause) return true;
    }
    return false;
  }

  static std::string Prog() { return std::string(build_channel::Names().Client); }

  std::string hash_;
  std::string runtime_;
  std::unique_ptr<verb_kit::testing::TmuxRun> run_;
};

// ctl lock: the lock screen in place of the session, output held, the
// requests that act on the screen refused; the passphrase brings back the
// held output in order and the half-typed composer line at its caret.
TEST_F(AttachLockTmux, CtlLockHoldsTheSessionUntilThePassphrase) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // One line comes while the composer is open (held behind its box), one
  // while the lock is up.
  ASSERT_TRUE(run_->SendKeys({"-l", "sleep 2; echo box''held; sleep 2; echo held''out"}));
  ASSERT_TRUE(run_->SendKeys({"Enter"}));
  ASSERT_TRUE(run_->SendKeys({"C-]"}));
  ASSERT_TRUE(run_->WaitForScreen("❯")) << run_->Screen();
  ASSERT_TRUE(run_->SendKeys({"-l", "half line"}));
  ASSERT_TRUE(run_->WaitForScreen("half line")) << run_->Screen();
  ASSERT_TRUE(run_->SendKeys({"Left", "Left"}));
  ASSERT_TRUE(Eventually([&] { return Sent("boxheld"); }));
  EXPECT_EQ(run_->Screen().find("boxheld"), std::string::npos) << run_->Screen();

  base::RunResult lock = Ctl({"lock"});
  ASSERT_EQ(lock.status.code, 0) << lock.err;
  ASSERT_TRUE(run_->WaitForScreen("  passphrase: ")) << run_->Screen();
  const std::string screen = run_->Screen();
  EXPECT_TRUE(base::strings::HasPrefix(screen, " " + Prog() + " locked ")) << screen;
  EXPECT_EQ(screen.find("half line"), std::string::npos) << screen;

  ASSERT_TRUE(Eventually([&] { return Sent("heldout"); }));
  EXPECT_EQ(run_->Screen().find("heldout"), std::string::npos) << run_->Screen();

  base::RunResult submit = Ctl({"submit", "x"});
  EXPECT_EQ(submit.status.code, 1);
  EXPECT_EQ(submit.err, Prog() + " ctl submit: the attach is locked\n");
  base::RunResult version = Ctl({"run", "/version"});
  EXPECT_EQ(version.status.code, 1);
  EXPECT_EQ(version.err, Prog() + " ctl run: the attach is locked\n");
  EXPECT_TRUE(Locked());

  // A wrong passphrase keeps it and is counted.
  ASSERT_TRUE(run_->SendKeys({"-l", "nope"}));
  ASSERT_TRUE(run_->SendKeys({"Enter"}));
  const std::string backoff = home_.Join(std::string(build_channel::Names().UserDir) + "/" +
                                         build_channel::StateName("lock_gate.json"));
  ASSERT_TRUE(Eventually([&] {
    return base::strings::HasPrefix(vantel::testing::ReadFileOrEmpty(backoff), R"({"failures":1,)");
  })) << vantel::testing::ReadFileOrEmpty(backoff);
  EXPECT_TRUE(Locked());

  ASSERT_TRUE(run_->SendKeys({"-l", "pw"}));
  ASSERT_TRUE(run_->SendKeys({"Enter"}));
  ASSERT_TRUE(run_->WaitForScreen("\nheldout")) << run_->Screen();
  ASSERT_TRUE(run_->WaitForScreen("half line")) << run_->Screen();
  const std::string after = run_->Screen();
  ASSERT_NE(after.find("\nboxheld"), std::string::npos) << after;
  EXPECT_LT(after.find("\nboxheld"), after.find("\nheldout")) << after;
  EXPECT_FALSE(base::Stat(backoff)->exists);
  ASSERT_TRUE(run_->SendKeys({"-l", "X"}));
  ASSERT_TRUE(run_->WaitForScreen("half liXne")) << run_->Screen();
  EXPECT_FALSE(Locked());
}

// ctl lock --all locks every attach that answers and skips a dead socket.
TEST_F(AttachLockTmux, LockAllLocksEveryAttachThatAnswers) {
  ASSERT_NO_FATAL_FAILURE(Start());
  base::Result<std::string> dead = attach_ui::SocketPath(runtime_, "g", "s", "dead-ui");
  ASSERT_TRUE(dead.ok());
  {
    auto ln = base::ListenUnix(*dead, 0600);
    ASSERT_TRUE(ln.ok());
    // The file stays behind as a crashed attach leaves it.
    ASSERT_EQ(::link(dead->c_str(), (*dead + ".keep").c_str()), 0);
  }
  ASSERT_FALSE(base::Rename(*dead + ".keep", *dead));
  base::ProcessSpec how;
  how.argv = {verb_kit::testing::ProgramBinary(), "ctl", "lock", "--all"};
  how.env = {"HOME=" + home_.path(), "USER=dev", "XDG_RUNTIME_DIR=" + runtime_};
  how.out = base::Stdio::Pipe();
  how.err = base::Stdio::Pipe();
  base::RunResult r = base::Run(how, std::chrono::steady_clock::now() + 60s);
  EXPECT_EQ(r.status.code, 0) << r.err;
  EXPECT_TRUE(base::strings::HasSuffix(r.out, " locked 1\n")) << r.out;
  EXPECT_NE(r.err.find(" skipped " + base::filepath::Base(*dead) + ": "), std::string::npos) << r.err;
  ASSERT_TRUE(run_->WaitForScreen("  passphrase: ")) << run_->Screen();
  EXPECT_TRUE(Locked());
}

// /version shows the version panel over the session until Esc.
TEST_F(AttachLockTmux, VersionShowsThePanelUntilEsc) {
  ASSERT_NO_FATAL_FAILURE(Start("", /*with_hash=*/false));
  base::RunResult view = Ctl({"run", "/version"});
  EXPECT_EQ(view.status.code, 0) << view.err;
  EXPECT_EQ(view.out, "view opened in the attach\n");
  ASSERT_TRUE(run_->WaitForScreen(Prog() + " version")) << run_->Screen();
  EXPECT_NE(run_->Screen().find("  versions cli"), std::string::npos) << run_->Screen();
  // Another key and Esc in one read: the Esc still closes the panel.
  ASSERT_TRUE(run_->SendKeys({"x", "Escape"}));
  ASSERT_TRUE(Eventually([&] { return run_->Screen().find("  versions cli") == std::string::npos; }))
      << run_->Screen();
  ASSERT_TRUE(run_->WaitForScreen("$ ")) << run_->Screen();
}

// Without a passphrase the lock key gives a bare lock that Enter opens; the
// requests that act on the screen are refused while it is up, a draft is
// still taken, and /lock alone goes through ctl.
TEST_F(AttachLockTmux, TheLockKeyGivesABareLockEnterOpens) {
  ASSERT_NO_FATAL_FAILURE(Start("", /*with_hash=*/false));
  ASSERT_TRUE(run_->SendKeys({"C-\\"}));
  ASSERT_TRUE(run_->WaitForScreen("no passphrase set")) << run_->Screen();
  EXPECT_TRUE(Locked());
  base::RunResult view = Ctl({"run", "/switch"});
  EXPECT_EQ(view.status.code, 1);
  EXPECT_EQ(view.err, Prog() + " ctl run: the attach is locked\n");
  base::RunResult draft = Ctl({"draft", "y"});
  EXPECT_EQ(draft.status.code, 0) << draft.err;
  EXPECT_NE(Ctl({"info", "--json"}).out.find(R"("draft":"y")"), std::string::npos);
  // A wrong line is only cleared: a bare lock counts nothing.
  ASSERT_TRUE(run_->SendKeys({"-l", "x"}));
  ASSERT_TRUE(run_->SendKeys({"Enter"}));
  ASSERT_TRUE(run_->SendKeys({"Enter"}));
  ASSERT_TRUE(Eventually([&] { return !Locked(); }));
  ASSERT_TRUE(run_->WaitForScreen("$ ")) << run_->Screen();
  EXPECT_FALSE(base::Stat(home_.Join(std::string(build_channel::Names().UserDir) + "/" +
                                     build_channel::StateName("lock_gate.json")))
                   ->exists);

  base::RunResult submit = Ctl({"submit", "/lock"});
  EXPECT_EQ(submit.status.code, 0) << submit.err;
  ASSERT_TRUE(Eventually([&] { return Locked(); }));
  ASSERT_TRUE(run_->WaitForScreen("  passphrase: ")) << run_->Screen();

  // A draft that cannot be saved is answered as a failure.
  std::string draft_file;
  for (const auto& e : std::filesystem::recursive_directory_iterator(home_.path())) {
    if (e.path().filename() == "draft" && e.is_regular_file()) draft_file = e.path().string();
  }
  ASSERT_FALSE(draft_file.empty());
  ASSERT_FALSE(base::Remove(draft_file));
  ASSERT_FALSE(base::MkdirAll(draft_file + "/in-the-way", 0700));
  base::RunResult refused = Ctl({"draft", "z"});
  EXPECT_EQ(refused.status.code, 1);
  EXPECT_TRUE(base::strings::HasPrefix(refused.err, Prog() + " ctl draft: ")) << refused.err;
}

// Ten failures just now, shared with every process through the back-off
// file: the lock screen counts the wait down and refuses tries meanwhile.
TEST_F(AttachLockTmux, ABackOffInForceRefusesTries) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string backoff = home_.Join(std::string(build_channel::Names().UserDir) + "/" +
                                         build_channel::StateName("lock_gate.json"));
  const std::string record = R"({"failures":10,"last_fail_unix":)" + std::to_string(::time(nullptr)) + "}";
  ASSERT_FALSE(base::WriteFileAtomic(backoff, record, 0600));
  ASSERT_EQ(Ctl({"lock"}).status.code, 0);
  ASSERT_TRUE(run_->WaitForScreen("too many attempts — try again in ")) << run_->Screen();
  // What the passphrase line holds, trailing blanks dropped.
  auto typed = [&] {
    const std::string screen = run_->Screen();
    const std::size_t at = screen.find("  passphrase: ");
    if (at == std::string::npos) return std::string("(none)");
    return std::string(base::strings::TrimRight(screen.substr(at + 14, screen.find('\n', at) - at - 14), " "));
  };
  ASSERT_TRUE(run_->SendKeys({"-l", "pw"}));
  ASSERT_TRUE(Eventually([&] { return typed() == "**"; })) << run_->Screen();
  ASSERT_TRUE(run_->SendKeys({"Enter"}));
  ASSERT_TRUE(Eventually([&] { return typed().empty(); })) << run_->Screen();
  EXPECT_TRUE(Locked());
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(backoff), record);
}

// The back-off file holds whatever was written to it; what it holds can
// neither lift the back-off nor make it longer than its five minutes from
// now. A last failure in the future (a clock set back, or a file written so)
// waits five minutes from when it is first seen, and counts down.
TEST_F(AttachLockTmux, AFailureInTheFutureWaitsFiveMinutesFromNow) {
  ASSERT_FALSE(base::MkdirAll(base::filepath::Dir(BackoffPath()), 0700));
  const std::int64_t later = ::time(nullptr) + 3600;
  ASSERT_FALSE(base::WriteFileAtomic(BackoffPath(), R"({"failures":10,"last_fail_unix":)" + std::to_string(later) + "}"));
  ASSERT_NO_FATAL_FAILURE(ToGate());
  ASSERT_TRUE(run_->WaitForScreen("too many attempts — try again in 5m0s")) << run_->Screen();
  // Each key redraws the gate with the wait as of then.
  ASSERT_TRUE(Eventually([&] {
    (void)run_->SendKeys({"-l", "x"});
    return run_->Screen().find("try again in 4m5") != std::string::npos;
  })) << run_->Screen();
  // The record now dates the wait from when the gate saw it.
  const std::string record = vantel::testing::ReadFileOrEmpty(BackoffPath());
  const std::size_t at = record.find(R"("last_fail_unix":)");
  ASSERT_NE(at, std::string::npos) << record;
  EXPECT_LE(std::stoll(record.substr(at + 17)), ::time(nullptr)) << record;
  EXPECT_TRUE(base::strings::HasPrefix(record, R"({"failures":10,)")) << record;
}

// A count at the largest number the file can hold stays there: one more
// failure keeps the back-off, it does not wrap round to none.
TEST_F(AttachLockTmux, TheLargestCountSaturates) {
  ASSERT_FALSE(base::MkdirAll(base::filepath::Dir(BackoffPath()), 0700));
  const std::string most = std::to_string(std::numeric_limits<std::int64_t>::max());
  ASSERT_FALSE(base::WriteFileAtomic(BackoffPath(), R"({"failures":)" + most + R"(,"last_fail_unix":)" +
                                                        std::to_string(::time(nullptr) - 400) + "}"));
  ASSERT_NO_FATAL_FAILURE(ToGate());
  EXPECT_EQ(run_->Screen().find("too many attempts"), std::string::npos) << run_->Screen();
  ASSERT_TRUE(run_->SendKeys({"-l", "nope"}));
  ASSERT_TRUE(run_->SendKeys({"Enter"}));
  ASSERT_TRUE(run_->WaitForScreen("too many attempts — try again in ")) << run_->Screen();
  EXPECT_TRUE(base::strings::HasPrefix(vantel::testing::ReadFileOrEmpty(BackoffPath()), R"({"failures":)" + most + ","))
      << vantel::testing::ReadFileOrEmpty(BackoffPath());
  // Even the right passphrase waits.
  ASSERT_TRUE(run_->SendKeys({"-l", "pw"}));
  ASSERT_TRUE(run_->SendKeys({"Enter"}));
  ASSERT_TRUE(run_->WaitForScreen("too many attempts — try again in ")) << run_->Screen();
  EXPECT_EQ(run_->Screen().find("$ "), std::string::npos) << run_->Screen();
}

// A back-off file that cannot be written (a folder in its place): no try
// goes unrecorded, so none is made, not even of the right passphrase; the
// lock screen says why.
TEST_F(AttachLockTmux, ABackOffThatCannotBeRecordedRefusesTries) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_FALSE(base::MkdirAll(BackoffPath(), 0700));
  ASSERT_EQ(Ctl({"lock"}).status.code, 0);
  ASSERT_TRUE(run_->WaitForScreen("  passphrase: ")) << run_->Screen();
  for (const std::string typed : {"nope", "pw"}) {
    ASSERT_TRUE(run_->SendKeys({"-l", typed}));
    ASSERT_TRUE(Eventually([&] { return Typed() == std::string(typed.size(), '*'); })) << run_->Screen();
    ASSERT_TRUE(run_->SendKeys({"Enter"}));
    ASSERT_TRUE(Eventually([&] { return Typed().empty(); })) << run_->Screen();
    EXPECT_NE(run_->Screen().find("cannot record failed tries"), std::string::npos) << typed << "\n" << run_->Screen();
    EXPECT_TRUE(Locked()) << typed;
  }
  EXPECT_TRUE(base::Lstat(BackoffPath())->is_dir);
  // With the file back, the passphrase opens it.
  ASSERT_FALSE(base::RemoveAll(BackoffPath()));
  ASSERT_TRUE(run_->SendKeys({"-l", "pw"}));
  ASSERT_TRUE(run_->SendKeys({"Enter"}));
  ASSERT_TRUE(Eventually([&] { return !Locked(); }));
}

// The idle lock: pings keep it open; without them the lock
// screen comes after the idle time.
TEST_F(AttachLockTmux, TheIdleLockWaitsForQuiet) {
  // Four seconds: each ping and the check after them is a process of its
  // own, which a loaded machine can take more than a second to start.
  constexpr auto kIdle = 4s;
  ASSERT_NO_FATAL_FAILURE(Start(R"("lock_timeout": 4,)"));
  // Pings one after another for longer than the idle time: each keeps the
  // lock away. A request reaches the attach between its process's start and
  // its end, so it comes at most its end minus the start of the one before
  // (the gate's Enter for the first) after that one; a starved machine can
  // stretch that past the idle time, and then the lock rightly comes: the
  // check holds for pings that kept within it.
  bool within = true;
  auto before = unlocked_at_;
  const auto call = [&](const std::function<void()>& f) {
    const auto started = std::chrono::steady_clock::now();
    f();
    within = within && std::chrono::steady_clock::now() - before < kIdle;
    before = started;
  };
  const auto first = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - first < 4500ms) call([&] { ASSERT_EQ(Ctl({"ping"}).status.code, 0); });
  ASSERT_FALSE(HasFatalFailure());
  bool locked = false;
  call([&] { locked = Locked(); });
  if (within) {
    EXPECT_FALSE(locked);
  }
  ASSERT_TRUE(run_->WaitForScreen("  passphrase: ")) << run_->Screen();
  EXPECT_TRUE(Locked());
}

// Remote output counts as activity: a line each second keeps the idle lock
// away until it stops. (Four seconds of idle time leave room for a slow
// first line after the Enter.) The lock's absence is read from what the
// program drew before the last line, not asked afterwards: a check's own
// process can take longer than the idle time to start on a loaded machine.
TEST_F(AttachLockTmux, RemoteOutputKeepsTheIdleLockAway) {
  ASSERT_NO_FATAL_FAILURE(Start(R"("lock_timeout": 4,)"));
  const std::string drawn = home_.Join("drawn");
  ASSERT_TRUE(run_->PipeOutput(drawn));
  ASSERT_TRUE(run_->SendKeys({"-l", "for i in 1 2 3 4 5; do echo tick-$i; sleep 1; done; echo ticks''done"}));
  ASSERT_TRUE(run_->SendKeys({"Enter"}));
  ASSERT_TRUE(run_->WaitForDrawn(drawn, "ticksdone")) << run_->Screen();
  const std::string out = vantel::testing::ReadFileOrEmpty(drawn);
  const std::string before_end = out.substr(0, out.find("ticksdone"));
  EXPECT_NE(before_end.find("tick-5"), std::string::npos) << before_end;
  EXPECT_EQ(before_end.find("passphrase"), std::string::npos) << before_end;
  ASSERT_TRUE(run_->WaitForScreen("  passphrase: ")) << run_->Screen();
  EXPECT_TRUE(Locked());
}

// A drop while locked dials nothing until the passphrase; then the session
// is dialled again and the half-typed composer line is back at its caret.
TEST_F(AttachLockTmux, ADropWhileLockedWaitsForTheUnlock) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(run_->SendKeys({"C-]"}));
  ASSERT_TRUE(run_->WaitForScreen("❯")) << run_->Screen();
  ASSERT_TRUE(run_->SendKeys({"-l", "half line"}));
  ASSERT_TRUE(run_->WaitForScreen("half line")) << run_->Screen();
  ASSERT_TRUE(run_->SendKeys({"Left", "Left"}));
  ASSERT_EQ(Ctl({"lock"}).status.code, 0);
  ASSERT_TRUE(run_->WaitForScreen("  passphrase: ")) << run_->Screen();
  const std::size_t dials = PtyInitLines().size();
  ASSERT_FALSE(daemon_->Command("drop"));
  ASSERT_TRUE(run_->WaitForScreen("disconnected — reconnects after unlock")) << run_->Screen();
  EXPECT_EQ(PtyInitLines().size(), dials);
  EXPECT_TRUE(LoggedEvents("attempt").empty());
  ASSERT_TRUE(run_->SendKeys({"-l", "pw"}));
  ASSERT_TRUE(run_->SendKeys({"Enter"}));
  ASSERT_TRUE(Eventually([&] { return PtyInitLines().size() > dials; })) << run_->Screen();
  ASSERT_TRUE(Eventually([&] {
    base::RunResult info = Ctl({"info", "--json"});
    return info.out.find(R"("connected":true)") != std::string::npos &&
           info.out.find(R"("locked":false)") != std::string::npos;
  }));
  ASSERT_TRUE(run_->WaitForScreen("half line")) << run_->Screen();
  ASSERT_TRUE(run_->SendKeys({"-l", "X"}));
  ASSERT_TRUE(run_->WaitForScreen("half liXne")) << run_->Screen();
}

// A reconnect already waiting between attempts when the lock engages stops:
// the reconnect box goes and no attempt is made until the unlock.
TEST_F(AttachLockTmux, ALockParksAReconnectInProgress) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_FALSE(daemon_->Command("down on"));
  ASSERT_FALSE(daemon_->Command("drop"));
  ASSERT_TRUE(run_->WaitForScreen("reconnecting")) << run_->Screen();
  ASSERT_EQ(Ctl({"lock"}).status.code, 0);
  ASSERT_TRUE(run_->WaitForScreen("disconnected — reconnects after unlock")) << run_->Screen();
  EXPECT_EQ(run_->Screen().find("reconnecting"), std::string::npos) << run_->Screen();
  const std::size_t attempts = LoggedEvents("attempt").size();
  ASSERT_FALSE(daemon_->Command("down off"));
  // The lock screen redraws every second: it stays, and nothing is dialled.
  const std::string shown = run_->Screen();
  ASSERT_TRUE(Eventually([&] { return run_->Screen() != shown; })) << run_->Screen();
  EXPECT_EQ(LoggedEvents("attempt").size(), attempts);
  ASSERT_TRUE(run_->SendKeys({"-l", "pw"}));
  ASSERT_TRUE(run_->SendKeys({"Enter"}));
  ASSERT_TRUE(Eventually([&] {
    return Ctl({"info", "--json"}).out.find(R"("connected":true)") != std::string::npos;
  })) << run_->Screen();
  EXPECT_GT(LoggedEvents("attempt").size(), attempts);
}

// A lock during a dial that hangs (the daemon accepts and never answers)
// gives the dial up; once the daemon answers again the unlock redials.
TEST_F(AttachLockTmux, ALockAbandonsAHangingDial) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_FALSE(daemon_->Command("stall on"));
  ASSERT_FALSE(daemon_->Command("drop"));
  ASSERT_TRUE(Eventually([&] { return !LoggedEvents("attempt").empty(); })) << run_->Screen();
  ASSERT_EQ(Ctl({"lock"}).status.code, 0);
  ASSERT_TRUE(run_->WaitForScreen("disconnected — reconnects after unlock")) << run_->Screen();
  ASSERT_FALSE(daemon_->Command("stall off"));
  ASSERT_TRUE(run_->SendKeys({"-l", "pw"}));
  ASSERT_TRUE(run_->SendKeys({"Enter"}));
  ASSERT_TRUE(Eventually([&] {
    return Ctl({"info", "--json"}).out.find(R"("connected":true)") != std::string::npos;
  })) << run_->Screen();
}

// A remote program on the alternate screen: the lock is drawn over it,
// without switching screens either way.
TEST_F(AttachLockTmux, TheLockDrawsOverARemoteAlternateScreen) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(run_->SendKeys({"-l", "printf '\\033[?1049hALT''ON\\n'; read x"}));
  ASSERT_TRUE(run_->SendKeys({"Enter"}));
  ASSERT_TRUE(run_->WaitForScreen("ALTON")) << run_->Screen();
  const std::string out = home_.Join("pane.out");
  ASSERT_TRUE(run_->PipeOutput(out));
  ASSERT_EQ(Ctl({"lock"}).status.code, 0);
  ASSERT_TRUE(run_->WaitForScreen("  passphrase: ")) << run_->Screen();
  ASSERT_TRUE(run_->SendKeys({"-l", "pw"}));
  // What the lock drew, up to the unlock: no switch of screens of its own.
  const std::string locked = vantel::testing::ReadFileOrEmpty(out);
  ASSERT_TRUE(run_->SendKeys({"Enter"}));
  ASSERT_TRUE(Eventually([&] { return !Locked(); }));
  // The lock screen is gone; the remote program's screen is drawn again.
  ASSERT_TRUE(Eventually([&] { return run_->Screen().find("passphrase: ") == std::string::npos; }))
      << run_->Screen();
  EXPECT_TRUE(run_->WaitForScreen("ALTON")) << run_->Screen();
  EXPECT_NE(locked.find("passphrase: "), std::string::npos);
  EXPECT_EQ(locked.find("\x1b[?1049h"), std::string::npos);
  EXPECT_EQ(locked.find("\x1b[?1049l"), std::string::npos);
}

// A full repaint while locked: the lock screen says the view is stale, and
// the held bytes are not written after the unlock.
TEST_F(AttachLockTmux, ARepaintWhileLockedIsNotWrittenAfterTheUnlock) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // The shell's line is written only once the lock is up.
  const std::string go = home_.Join("stale-go");
  ASSERT_TRUE(run_->SendKeys({"-l", "while [ ! -e " + go + " ]; do sleep 0.05; done; echo stale''mark"}));
  ASSERT_TRUE(run_->SendKeys({"Enter"}));
  ASSERT_EQ(Ctl({"lock"}).status.code, 0);
  ASSERT_TRUE(run_->WaitForScreen("  passphrase: ")) << run_->Screen();
  ASSERT_FALSE(base::WriteFile(go, ""));
  ASSERT_TRUE(Eventually([&] { return Sent("stalemark"); }));
  ASSERT_FALSE(daemon_->Command("repaint s1"));
  ASSERT_TRUE(run_->WaitForScreen("the view may be stale")) << run_->Screen();
  const std::size_t asked = daemon_->FramesIn(protocol::pty::kRepaintRequest).size();
  // The fresh screen, which shows the line too, is held until the screen
  // after the unlock has been looked at.
  ASSERT_FALSE(daemon_->Command("repaint-hold on"));
  ASSERT_TRUE(run_->SendKeys({"-l", "pw"}));
  ASSERT_TRUE(run_->SendKeys({"Enter"}));
  ASSERT_TRUE(Eventually([&] { return !Locked(); }));
  // The screen is asked for afresh instead.
  ASSERT_TRUE(Eventually([&] { return daemon_->FramesIn(protocol::pty::kRepaintRequest).size() > asked; }));
  EXPECT_EQ(run_->Screen().find("\nstalemark"), std::string::npos) << run_->Screen();
  ASSERT_FALSE(daemon_->Command("repaint-hold off"));
  EXPECT_TRUE(run_->WaitForScreen("\nstalemark")) << run_->Screen();
}

// The session ends while the lock is up, by the daemon's close or by its
// shell exiting: the attach stays behind the lock screen and ends as that
// end says only once the passphrase is given.
TEST_F(AttachLockTmux, AnEndWhileLockedWaitsForTheUnlock) {
  const std::string flag = home_.Join("exit-now");
  struct Case {
    std::string end;    // a stand-in command; empty: the flag file ends the shell
    std::string cause;  // of the close, then of the return to the picker
    std::string picker;
  } cases[] = {
      {"close s1 writer refused", "writer_refused", "writer_refused_locked:writer_refused"},
      {"", "shell_exited", "session_ended_locked:shell_exited"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picker);
    ASSERT_NO_FATAL_FAILURE(Start());
    if (c.end.empty()) {
      ASSERT_TRUE(run_->SendKeys({"-l", "while [ ! -e " + flag + " ]; do sleep 0.1; done; exit"}));
      ASSERT_TRUE(run_->SendKeys({"Enter"}));
    }
    const std::size_t pickers = LoggedEvents("picker").size();
    ASSERT_EQ(Ctl({"lock"}).status.code, 0);
    ASSERT_TRUE(run_->WaitForScreen("  passphrase: ")) << run_->Screen();
    if (c.end.empty()) {
      ASSERT_FALSE(base::WriteFile(flag, ""));
    } else {
      ASSERT_FALSE(daemon_->Command(c.end));
    }
    ASSERT_TRUE(Eventually([&] { return Logged("closed", c.cause); })) << run_->Screen();
    // The lock screen redraws every second: it stays, the attach with it.
    const std::string shown = run_->Screen();
    ASSERT_TRUE(Eventually([&] { return run_->Screen() != shown; })) << run_->Screen();
    EXPECT_NE(run_->Screen().find("  passphrase: "), std::string::npos) << run_->Screen();
    EXPECT_TRUE(Locked());
    EXPECT_EQ(LoggedEvents("picker").size(), pickers);

    ASSERT_TRUE(run_->SendKeys({"-l", "pw"}));
    ASSERT_TRUE(run_->SendKeys({"Enter"}));
    ASSERT_TRUE(Eventually([&] { return Logged("picker", c.picker); })) << run_->Screen();
    ASSERT_TRUE(Eventually([&] { return run_->Screen().find("  passphrase: ") == std::string::npos; }))
        << run_->Screen();
  }
}

}  // namespace
}  // namespace lock_pause_tmux_test
}  // namespace vantel::app::lock_pause::testing
