#include "cli/internal/terminal/term_session/term_session.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/terminal/term_session/full_screen.h"
#include "cli/internal/terminal/term_out/term_out.h"
#include "cli/internal/keys/terminal_io/terminal_io_testutil.h"

namespace vantel::term_session {
namespace term_session_test {
namespace {

using terminal_io::testutil::Pty;
using terminal_io::testutil::ReadUntil;
using terminal_io::testutil::WriteAll;

bool Canonical(int fd) {
  termios t{};
  EXPECT_EQ(::tcgetattr(fd, &t), 0);
  return (t.c_lflag & ICANON) != 0 && (t.c_lflag & ECHO) != 0;
}

struct Pipe {
  int r = -1, w = -1;
  Pipe() { EXPECT_EQ(::pipe2(&r, O_CLOEXEC), 0); }
  ~Pipe() {
    CloseR();
    CloseW();
  }
  void CloseR() {
    if (r >= 0) ::close(r);
    r = -1;
  }
  void CloseW() {
    if (w >= 0) ::close(w);
    w = -1;
  }
  std::string ReadAll() {
    CloseW();
    std::string got;
    char buf[512];
    for (;;) {
      ssize_t n = ::read(r, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return got;
      got.append(buf, static_cast<std::size_t>(n));
    }
  }
};

// Runs body in a child process, which ends by _exit (or the body's own
// exit); gives the child's pid.
pid_t Child(const std::function<void()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    body();
    ::_exit(99);
  }
  EXPECT_GT(pid, 0);
  return pid;
}

int ExitCode(pid_t pid) {
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1000 - (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
}

// The child's exit code, or -2 when it has not ended within a minute (it is
// killed then): for a child that must not hang.
int ExitCodeWithin(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int st = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    const pid_t r = ::waitpid(pid, &st, WNOHANG);
    if (r == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  (void)::waitpid(pid, &st, 0);
  return -2;
}

// Fills the terminal behind fd until it takes no more (its master unread).
// The kernel moves written bytes on to the master's side in the background,
// so the terminal counts as full only once it stayed full for a while.
void Stall(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  const std::string block(4096, 'x');
  for (int full = 0; full < 5;) {
    bool took = false;
    while (::write(fd, block.data(), block.size()) > 0) took = true;
    while (::write(fd, "x", 1) > 0) took = true;
    full = took ? 0 : full + 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::fcntl(fd, F_SETFL, flags);
}

const std::string kEntered = std::string(kNestOn) + std::string(kPasteOn);
const std::string kRestored = std::string(kNestOff) + std::string(kExitSequence);

TEST(TermSession, ExitSequenceResetsEveryModeARemoteProgramMaySet) {
  EXPECT_EQ(kExitSequence.size(), 123u);
  // Each mode a remote program may leave switched, and the bytes that put
  // the local terminal back; the paste, focus, screen and cursor ones first
  // and last as before.
  for (std::string_view reset : {"\x1b[?2004l", "\x1b[?1004l", "\x1b[?1049l", "\x1b[r", "\x1b[?1l", "\x1b>",
                                 "\x1b[4l", "\x1b[?6l", "\x1b[?7h", "\x1b[?1000l", "\x1b[?1006l", "\x1b[<9999u"}) {
    EXPECT_NE(kExitSequence.find(reset), std::string_view::npos) << ::testing::PrintToString(std::string(reset));
  }
  EXPECT_TRUE(kExitSequence.starts_with("\x1b[?2004l"));
  EXPECT_TRUE(kExitSequence.ends_with("\x1b[?25h"));
}

TEST(TermSession, EnterTakesTheTerminalAndTheRestoreGivesItBackOnce) {
  Pty p;
  ASSERT_TRUE(Canonical(p.slave));
  base::Result<Restore> restore = Enter({p.slave, p.slave});
  ASSERT_TRUE(restore.ok()) << restore.error().Text();
  EXPECT_EQ(ReadUntil(p.master, kPasteOn), kEntered);
  termios raw{};
  ASSERT_EQ(::tcgetattr(p.slave, &raw), 0);
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG), 0u);

  // Two at once and one after: the bytes go out once, the mode comes back.
  std::thread a([&] { (*restore)(); });
  std::thread b([&] { (*restore)(); });
  a.join();
  b.join();
  (*restore)();
  EXPECT_TRUE(Canonical(p.slave));
  WriteAll(p.slave, "|end");
  EXPECT_EQ(ReadUntil(p.master, "|end"), kRestored + "|end");
}

TEST(TermSession, EnterOnNoTerminalFailsAndWritesNothing) {
  Pipe in, out;
  base::Result<Restore> restore = Enter({in.r, out.w});
  EXPECT_FALSE(restore.ok());
  EXPECT_EQ(out.ReadAll(), "");
}

TEST(TermSession, RestoreHandsTheOutputQueueBackFirst) {
  Pty p;
  base::Result<Restore> restore = Enter({p.slave, p.slave});
  ASSERT_TRUE(restore.ok());
  EXPECT_EQ(ReadUntil(p.master, kPasteOn), kEntered);
  std::shared_ptr<term_out::TermQueue> q = term_out::startTermQueue(p.slave, term_out::kLimit, nullptr);
  ASSERT_NE(q, nullptr);
  // Written while the queue holds the descriptor: it reaches the terminal
  // before the restore's own bytes, which go to the terminal itself.
  WriteAll(p.slave, "queued");
  (*restore)();
  EXPECT_EQ(term_out::published(), nullptr);
  EXPECT_EQ(ReadUntil(p.master, kExitSequence), "queued" + kRestored);
}

TEST(TermSession, RestoreReturnsOnATerminalThatStoppedReading) {
  Pty p;
  // The restore's abandoned write keeps its descriptor; this one stays open
  // for it (closing the master ends that write).
  const int slave = ::fcntl(p.slave, F_DUPFD_CLOEXEC, 0);
  base::Result<Restore> restore = Enter({slave, slave});
  ASSERT_TRUE(restore.ok());
  Stall(slave);  // the master is never read
  (*restore)();  // comes back although its bytes cannot go out
  EXPECT_TRUE(Canonical(p.slave));
}

TEST(TermSession, ProbeKeepsTypedKeysInOrderBeforePendingOnes) {
  Pty p;
  base::Result<Restore> restore = Enter({p.slave, p.slave});
  ASSERT_TRUE(restore.ok());
  EXPECT_EQ(ReadUntil(p.master, kPasteOn), kEntered);
  terminal_io::KeySource keys;
  keys.Pending() = "z";
  std::thread term([m = p.master] {
    ReadUntil(m, "\x1b[6n");
    WriteAll(m, "a\x1b[7;20R");
    ReadUntil(m, "\x1bP$q q\x1b\\");
    WriteAll(m, "b\x1bP1$r2 q\x1b\\");
    ReadUntil(m, "\x1b]12;?\x07");
    WriteAll(m, "c\x1b]10;rgb:d0d0/d0d0/d0d0\x07\x1b]11;rgb:0000/0000/0000\x07\x1b]12;#ffffff\x07");
  });
  const ProbeResults& r = ProbeTerminal({p.slave, p.slave}, keys);
  term.join();
  EXPECT_EQ(keys.Pending(), "abcz");
  EXPECT_EQ(r.cursor_row, 7);
  EXPECT_EQ(r.cursor_style.style, 2);
  EXPECT_EQ(r.colors.fg, "rgb:d0d0/d0d0/d0d0");
  EXPECT_EQ(r.colors.bg, "rgb:0000/0000/0000");
  EXPECT_EQ(r.colors.cursor, "#ffffff");
  EXPECT_FALSE(r.input_band.empty());
  EXPECT_EQ(&Probed(), &r);
  (*restore)();
}

TEST(TermSession, RunBoundedWaitsForAQuickFunctionAndLeavesASlowOne) {
  bool ran = false;
  RunBounded(std::chrono::hours(1), [&] { ran = true; });
  EXPECT_TRUE(ran);

  base::Chan<bool> release(0);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  RunBounded(std::chrono::milliseconds(1), [release, finished] {
    (void)release.Recv();
    finished->store(true);
  });
  EXPECT_FALSE(finished->load());  // still waiting for release: the caller went on alone
  release.Close();
}

// A child that takes the pty over, installs the signal exit and tells the
// parent through ready; then does what `then` says.
pid_t SignalChild(Pty& p, Pipe& ready, const std::function<void()>& then) {
  return Child([&] {
    base::Result<Restore> restore = Enter({p.slave, p.slave});
    if (!restore.ok()) ::_exit(98);
    InstallSignalExit(*restore);
    (void)!::write(ready.w, "r", 1);
    then();
    for (;;) ::pause();
  });
}

TEST(TermSession, EverySignalRestoresAndExits130) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    Pty p;
    Pipe ready;
    const pid_t pid = SignalChild(p, ready, [] {});
    char c = 0;
    ASSERT_EQ(::read(ready.r, &c, 1), 1);
    ASSERT_EQ(::kill(pid, sig), 0);
    EXPECT_EQ(ExitCode(pid), 130);
    EXPECT_EQ(ReadUntil(p.master, kExitSequence), kEntered + kRestored);
    EXPECT_TRUE(Canonical(p.slave));
  }
}

TEST(TermSession, InterruptHookExitsLikeSigint) {
  Pty p;
  Pipe ready;
  const pid_t pid = SignalChild(p, ready, [] { Interrupt(); });
  EXPECT_EQ(ExitCode(pid), 130);
  EXPECT_EQ(ReadUntil(p.master, kExitSequence), kEntered + kRestored);
}

TEST(TermSession, FinishRunEndsCleanOrWithOneLine) {
  const std::string prog(build_channel::Names().Client);
  struct Case {
    const char* name;
    base::Error err;
    std::function<std::string(const base::Error&)> classify;
    int code;
    std::string tail;  // on the terminal after the restore
    std::string err_out;
  } cases[] = {
      {"clean", {}, nullptr, 0, std::string(kCleanEnd), "summary\n"},
      {"error", base::Error::New("boom"), nullptr, 1, "", "\n" + prog + ": boom\n"},
      {"classified", base::Error::New("boom"), [](const base::Error& e) { return e.Text() + " — try again"; }, 1, "",
       "\n" + prog + ": boom — try again\n"},
      {"prefixed once", base::Error::New("boom"), [&](const base::Error&) { return prog + ": quit"; }, 1, "",
       "\n" + prog + ": quit\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pty p;
    Pipe err;
    const pid_t pid = Child([&] {
      ::dup2(err.w, STDERR_FILENO);
      base::Result<Restore> restore = Enter({p.slave, p.slave});
      if (!restore.ok()) ::_exit(98);
      std::shared_ptr<SignalExit> signals = InstallSignalExit(*restore);
      Finish how{.classify = c.classify, .exit_summary = [] { (void)!::write(STDERR_FILENO, "summary\n", 8); }};
      FinishRun(signals.get(), *restore, c.err, how, {p.slave, p.slave});
    });
    EXPECT_EQ(ExitCode(pid), c.code);
    EXPECT_EQ(err.ReadAll(), c.err_out);
    WriteAll(p.slave, "|end");
    EXPECT_EQ(ReadUntil(p.master, "|end"), kEntered + kRestored + c.tail + "|end");
  }
}

// Standard error on the same stalled terminal: the end of the run still
// comes, for an error as for a clean end.
TEST(TermSession, FinishRunEndsOnATerminalThatStoppedReading) {
  for (bool with_error : {true, false}) {
    SCOPED_TRACE(with_error);
    Pty p;
    const pid_t pid = Child([&] {
      ::dup2(p.slave, STDERR_FILENO);
      base::Result<Restore> restore = Enter({p.slave, p.slave});
      if (!restore.ok()) ::_exit(98);
      Stall(p.slave);
      FinishRun(nullptr, *restore, with_error ? base::Error::New("boom") : base::Error(), {}, {p.slave, p.slave});
    });
    EXPECT_EQ(ExitCodeWithin(pid), with_error ? 1 : 0);
  }
}

TEST(TermSession, ExitProcessFlushesBufferedWriters) {
  Pipe out;
  const pid_t pid = Child([&] {
    ::dup2(out.w, STDOUT_FILENO);
    std::cout << "buffered";
    std::printf("+stdio");
    ExitProcess(3);
  });
  EXPECT_EQ(ExitCode(pid), 3);
  EXPECT_EQ(out.ReadAll(), "buffered+stdio");
}

// Full-screen views run in a child each: their signal watch must not start
// the process-wide signal thread in the test process, whose later children
// would lack it.
TEST(FullScreen, AViewRunsRawOnTheAlternateScreenAndGivesTheTerminalBack) {
  Pty p;
  const pid_t pid = Child([&] {
    bool raw = false;
    const base::Error err = RunFullScreen(
        [&] {
          termios t{};
          raw = ::tcgetattr(p.slave, &t) == 0 && (t.c_lflag & ICANON) == 0;
          (void)!::write(p.slave, "view", 4);
        },
        {p.slave, p.slave});
    ::_exit(err ? 97 : raw ? 0 : 96);
  });
  EXPECT_EQ(ExitCodeWithin(pid), 0);
  EXPECT_EQ(ReadUntil(p.master, kFullScreenLeave),
            std::string(kFullScreenEnter) + "view" + std::string(kFullScreenLeave));
  EXPECT_TRUE(Canonical(p.slave));
}

TEST(FullScreen, ASignalRestoresLeavesTheScreenAndExits130) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    Pty p;
    Pipe ready;
    const pid_t pid = Child([&] {
      (void)RunFullScreen(
          [&] {
            (void)!::write(ready.w, "r", 1);
            for (;;) ::pause();
          },
          {p.slave, p.slave});
      ::_exit(97);
    });
    char c = 0;
    ASSERT_EQ(::read(ready.r, &c, 1), 1);
    ASSERT_EQ(::kill(pid, sig), 0);
    EXPECT_EQ(ExitCodeWithin(pid), 130);
    EXPECT_EQ(ReadUntil(p.master, kFullScreenLeave), std::string(kFullScreenEnter) + std::string(kFullScreenLeave));
    EXPECT_TRUE(Canonical(p.slave));
  }
}

TEST(FullScreen, AFailureEscapingTheViewFindsTheTerminalRestored) {
  Pty p;
  const pid_t pid = Child([&] {
    try {
      (void)RunFullScreen([] { throw std::runtime_error("view failed"); }, {p.slave, p.slave});
    } catch (const std::runtime_error&) {
      termios t{};
      ::_exit(::tcgetattr(p.slave, &t) == 0 && (t.c_lflag & ICANON) != 0 ? 7 : 8);
    }
    ::_exit(9);
  });
  EXPECT_EQ(ExitCodeWithin(pid), 7);
  EXPECT_EQ(ReadUntil(p.master, kFullScreenLeave), std::string(kFullScreenEnter) + std::string(kFullScreenLeave));
}

TEST(FullScreen, NoTerminalRunsNothing) {
  Pipe in;
  bool ran = false;
  EXPECT_TRUE(RunFullScreen([&] { ran = true; }, {in.r, in.w}));
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace term_session_test
}  // namespace vantel::term_session
