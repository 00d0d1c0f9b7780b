#include "cli/internal/keys/terminal_io/terminal_io.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

#include "base/fd.h"
#include "base/signals.h"

namespace vantel::terminal_io {

namespace {

base::Error GetAttr(int fd, termios* t) {
  if (::tcgetattr(fd, t) != 0) return base::ErrnoError(errno);
  return {};
}

// Applied at once, without draining or flushing.
base::Error SetAttr(int fd, const termios& t) {
  if (::tcsetattr(fd, TCSANOW, &t) != 0) return base::ErrnoError(errno);
  return {};
}

}  // namespace

base::Result<Restore> MakeRaw(int fd) {
  termios old{};
  VANTEL_TRY(GetAttr(fd, &old));
  termios t = old;
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  t.c_cflag |= CS8;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  VANTEL_TRY(SetAttr(fd, t));
  return Restore([fd, old] { return SetAttr(fd, old); });
}

bool EraseIsCtrlH(int fd) {
  termios t{};
  if (GetAttr(fd, &t)) return false;
  return t.c_cc[VERASE] == 0x08;
}

int vtimeFor(base::Duration limit) {
  const int64_t tenths = limit.count() / 1'000'000 / 100;
  return static_cast<int>(std::clamp<int64_t>(tenths, 1, 255));
}

base::Result<std::size_t> ReadWithTimeout(int fd, char* buf, std::size_t len, base::Duration limit) {
  termios old{};
  VANTEL_TRY(GetAttr(fd, &old));
  termios t = old;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = static_cast<cc_t>(vtimeFor(limit));
  VANTEL_TRY(SetAttr(fd, t));
  ssize_t n;
  do {
    n = ::read(fd, buf, len);
  } while (n < 0 && errno == EINTR);
  const int readErr = errno;
  (void)SetAttr(fd, old);
  if (n < 0) return base::SyscallError("read", readErr);
  return static_cast<std::size_t>(n);
}

base::Result<WinSize> Size(int fd) {
  winsize ws{};
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0) return base::SyscallError("ioctl TIOCGWINSZ", errno);
  return WinSize{ws.ws_col, ws.ws_row};
}

base::Result<WinSize> KnownSize(int fd) {
  struct Known {
    std::mutex mu;
    int fd = -1;
    std::uint64_t generation = 0;
    WinSize size;
  };
  static Known* known = new Known;  // lives as long as the process
  // Read before asking: a signal after it leaves the answer stale, and
  // the next call asks again.
  const std::optional<std::uint64_t> generation = base::SignalGeneration(SIGWINCH);
  if (generation) {
    std::lock_guard lk(known->mu);
    if (known->fd == fd && known->generation == *generation) return known->size;
  }
  base::Result<WinSize> size = Size(fd);
  if (size.ok() && generation) {
    std::lock_guard lk(known->mu);
    known->fd = fd;
    known->generation = *generation;
    known->size = *size;
  }
  return size;
}

base::Chan<int> WinchChan() { return base::NotifySignals({SIGWINCH}); }

void StopWinch(const base::Chan<int>& ch) { base::StopSignals(ch); }

}  // namespace vantel::terminal_io
