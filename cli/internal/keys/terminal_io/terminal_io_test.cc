/*
 * Runs the terminal calls against real pseudo-terminals, a pipe for the case of a descriptor that
 * is no terminal, and real SIGWINCH signals sent to the test's own process. Attributes are set and
 * read back on the slave end, while the master end plays the terminal by supplying input and
 * setting the window size.
 */
#include "cli/internal/keys/terminal_io/terminal_io.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/fd.h"
#include "cli/internal/keys/terminal_io/terminal_io_testutil.h"

namespace vantel::terminal_io {
namespace terminal_io_test {
namespace {

using testutil::Pty;

TEST(MakeRaw, SetsRawModeAndRestores) {
  Pty p;
  termios before{};
  ASSERT_EQ(::tcgetattr(p.slave, &before), 0);
  base::Result<Restore> restore = MakeRaw(p.slave);
  ASSERT_TRUE(restore.ok()) << restore.error().Text();

  termios raw{};
  ASSERT_EQ(::tcgetattr(p.slave, &raw), 0);
  // Starts from the attributes read before the call, since cfmakeraw changes only some bits and
  // the rest must carry over for the full comparisons below.
  termios want = before;
  ::cfmakeraw(&want);
  EXPECT_EQ(raw.c_iflag & (IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON), 0u);
  EXPECT_EQ(raw.c_oflag & OPOST, 0u);
  EXPECT_EQ(raw.c_lflag & (ECHO | ECHONL | ICANON | ISIG | IEXTEN), 0u);
  // CSIZE is a field of several bits, so it is compared for equality with CS8; having PARENB in
  // the mask also proves parity is off.
  EXPECT_EQ(raw.c_cflag & (CSIZE | PARENB), static_cast<tcflag_t>(CS8));
  EXPECT_EQ(raw.c_iflag, want.c_iflag);
  EXPECT_EQ(raw.c_oflag, want.c_oflag);
  EXPECT_EQ(raw.c_lflag, want.c_lflag);
  EXPECT_EQ(raw.c_cflag, want.c_cflag);
  EXPECT_EQ(raw.c_cc[VMIN], 1);
  EXPECT_EQ(raw.c_cc[VTIME], 0);

  EXPECT_TRUE((*restore)().ok());
  termios after{};
  ASSERT_EQ(::tcgetattr(p.slave, &after), 0);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
}

TEST(MakeRaw, NotATerminal) {
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  base::Result<Restore> r = MakeRaw(p[0]);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(base::ErrnoOf(r.error()), ENOTTY);
  EXPECT_FALSE(EraseIsCtrlH(p[0]));
  EXPECT_FALSE(Size(p[0]).ok());
  char buf[4];
  // A time limit that runs out gives 0 bytes and no error, so a descriptor that is no terminal has
  // to be told apart by a real error.
  EXPECT_FALSE(ReadWithTimeout(p[0], buf, sizeof buf, base::kMillisecond).ok());
  ::close(p[0]);
  ::close(p[1]);
}

TEST(EraseIsCtrlH, FollowsVERASE) {
  Pty p;
  termios t{};
  ASSERT_EQ(::tcgetattr(p.slave, &t), 0);
  // Ctrl+H is 0x08; the other usual erase character, DEL, is 0x7F.
  t.c_cc[VERASE] = 0x08;
  ASSERT_EQ(::tcsetattr(p.slave, TCSANOW, &t), 0);
  EXPECT_TRUE(EraseIsCtrlH(p.slave));
  t.c_cc[VERASE] = 0x7F;
  ASSERT_EQ(::tcsetattr(p.slave, TCSANOW, &t), 0);
  EXPECT_FALSE(EraseIsCtrlH(p.slave));
}

TEST(ReadWithTimeout, VTIME) {
  using base::kMillisecond;
  using base::kSecond;
  // Tenths are rounded down, then held within 1 to 255: 1050 ms gives 10, 50 ms gives 1 instead of
  // 0, and 60 s, which is 600 tenths, gives 255.
  struct Case {
    base::Duration limit;
    int want;
  } cases[] = {
      {100 * kMillisecond, 1}, {50 * kMillisecond, 1}, {base::Duration(0), 1}, {-kSecond, 1},
      {1050 * kMillisecond, 10}, {25500 * kMillisecond, 255}, {60 * kSecond, 255},
  };
  for (const Case& c : cases) EXPECT_EQ(vtimeFor(c.limit), c.want) << c.limit.count();
}

TEST(ReadWithTimeout, ReadsOrTimesOutAndRestores) {
  Pty p;
  // The restore is dropped, so the slave stays raw; in canonical input the "hi" below, which has
  // no newline, would not be readable.
  ASSERT_TRUE(MakeRaw(p.slave).ok());
  char buf[16];
  base::Result<std::size_t> n = ReadWithTimeout(p.slave, buf, sizeof buf, 100 * base::kMillisecond);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 0u);

  testutil::WriteAll(p.master, "hi");
  // The limit is only an upper bound, as the bytes are already written.
  n = ReadWithTimeout(p.slave, buf, sizeof buf, 10 * base::kSecond);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(buf, *n), "hi");

  termios t{};
  ASSERT_EQ(::tcgetattr(p.slave, &t), 0);
  EXPECT_EQ(t.c_cc[VMIN], 1);
  EXPECT_EQ(t.c_cc[VTIME], 0);
}

TEST(Size, WindowSize) {
  Pty p;
  winsize ws{};
  ws.ws_col = 132;
  ws.ws_row = 43;
  // Both ends share one window size, so setting it on the master shows on the slave.
  ASSERT_EQ(::ioctl(p.master, TIOCSWINSZ, &ws), 0);
  base::Result<WinSize> s = Size(p.slave);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->cols, 132);
  EXPECT_EQ(s->rows, 43);
}

TEST(WinchChan, DeliversAndMerges) {
  base::Chan<int> a = WinchChan();
  base::Chan<int> b = WinchChan();
  EXPECT_EQ(a.Cap(), 1u);
  ASSERT_EQ(::kill(::getpid(), SIGWINCH), 0);
  std::optional<int> got = a.RecvFor(30 * base::kSecond);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, SIGWINCH);
  // One signal reaches both queues; taking from the first leaves the second's entry in place.
  EXPECT_EQ(b.RecvFor(30 * base::kSecond), SIGWINCH);

  StopWinch(b);
  ASSERT_EQ(::kill(::getpid(), SIGWINCH), 0);
  ASSERT_EQ(::kill(::getpid(), SIGWINCH), 0);
  // The two signals may merge into one entry, so only one receive is certain to succeed.
  EXPECT_EQ(a.RecvFor(30 * base::kSecond), SIGWINCH);
  // Two signals while the queue was full or being read: never more than one
  // waiting, and nothing for the stopped queue.
  EXPECT_LE(a.Len(), 1u);
  EXPECT_EQ(b.Len(), 0u);
  StopWinch(a);
}

}  // namespace
}  // namespace terminal_io_test
}  // namespace vantel::terminal_io
