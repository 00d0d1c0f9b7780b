// The terminal side: raw mode and its one restore on a real pty, and the
// stdin reader handing chunks over and stopping whatever it waits on.
#include "cli/app/harness_attach/harness_attach_input.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/io.h"
#include "base/wait_testutil.h"

namespace vantel::app::harness_attach {
namespace harness_attach_input_test {
namespace {

// A pipe that closes its own ends. A test that closes one by hand sets it to -1, so the destructor
// does not close that number a second time.
struct Pipe {
  int r = -1, w = -1;
  Pipe() {
    int p[2];
    EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
    r = p[0];
    w = p[1];
  }
  ~Pipe() {
    if (r >= 0) ::close(r);
    if (w >= 0) ::close(w);
  }
  // The bytes still waiting in the pipe; 0 after a write shows that the reader has taken them.
  int Unread() const {
    int n = 0;
    ::ioctl(r, FIONREAD, &n);
    return n;
  }
};

TEST(HarnessTerminal, EntersRawModeAndRestoresOnceHoweverOftenCalled) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  base::StringWriter out;
  base::Result<std::function<void()>> restore = EnterHarnessTerminal(slave, out);
  ASSERT_TRUE(restore.ok()) << restore.error().Text();
  termios t{};
  ASSERT_EQ(::tcgetattr(slave, &t), 0);
  // Raw mode turns off both line editing and echo.
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_EQ(out.data(), kEnterSequence);
  (*restore)();
  (*restore)();
  EXPECT_EQ(out.data(), std::string(kEnterSequence) + std::string(kRestoreSequence));
  ASSERT_EQ(::tcgetattr(slave, &t), 0);
  // The new pty had both flags on before raw mode, so seeing them again shows that the saved
  // settings were put back.
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
  ::close(master);
  ::close(slave);
}

// A pipe has no terminal settings, so raw mode fails, and the enter sequence must not have been
// written by then.
TEST(HarnessTerminal, ANonTerminalFailsBeforeAnythingIsWritten) {
  Pipe p;
  base::StringWriter out;
  EXPECT_FALSE(EnterHarnessTerminal(p.r, out).ok());
  EXPECT_EQ(out.data(), "");
}

TEST(HarnessInput, HandsEachReadOverAndClosesAtTheEndOfInput) {
  Pipe p;
  auto in = HarnessInput::Start(p.r);
  ASSERT_TRUE(in.ok());
  ASSERT_EQ(::write(p.w, "ab", 2), 2);
  EXPECT_EQ((*in)->chunks().Recv(), std::optional<std::string>("ab"));
  ::close(p.w);
  p.w = -1;
  // With the writing end closed, read() gives 0, the thread ends and the closed queue gives
  // nothing.
  EXPECT_EQ((*in)->chunks().Recv(), std::nullopt);
  (*in)->Stop();
}

// Covers both places the reader can wait: the idle pipe keeps it in select(), the busy one keeps
// it offering "held". A chunk nobody took is dropped by Stop, so the queue is closed and empty
// afterwards.
TEST(HarnessInput, StopsWhileIdleAndWhileAChunkWaitsToBeTaken) {
  Pipe idle;
  auto a = HarnessInput::Start(idle.r);
  ASSERT_TRUE(a.ok());
  (*a)->Stop();
  EXPECT_EQ((*a)->chunks().Recv(), std::nullopt);

  Pipe busy;
  auto b = HarnessInput::Start(busy.r);
  ASSERT_TRUE(b.ok());
  ASSERT_EQ(::write(busy.w, "held", 4), 4);
  // Read by the thread, which now waits for the chunk to be taken.
  ASSERT_TRUE(vantel::testing::Eventually([&] { return busy.Unread() == 0; }));
  (*b)->Stop();
  (*b)->Stop();
  EXPECT_EQ((*b)->chunks().Recv(), std::nullopt);
}

}  // namespace
}  // namespace harness_attach_input_test
}  // namespace vantel::app::harness_attach
