/*
 * Implements a byte stream on which one thread can time out or end a call blocked in another. Each
 * side takes its lock, enters through a Scope, tries the non-blocking system call, and on EAGAIN
 * sleeps in ppoll on the descriptor together with an eventfd. Closing, or moving a deadline under
 * a sleeper, writes to that eventfd, so the sleeper wakes and checks the atomics again. The
 * in-flight count under state_mu_ decides whether Close() or the last call to leave closes the
 * descriptors. A side's lock is taken before state_mu_, never while holding it.
 */
#include "base/conn.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>
#include <vector>

#include "base/conn_internal.h"
#include "base/signals.h"

namespace vantel::base {

namespace {

// Zero is reserved for "no deadline", so a set deadline that would round to 0 ns is stored as 1.
int64_t SteadyNanos(Deadline d) {
  if (d == Deadline{}) return 0;
  const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d.time_since_epoch()).count();
  return ns == 0 ? 1 : ns;
}

int64_t NowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The eventfd stays readable until someone reads it, so a kick that lands just before the other
// thread enters ppoll still wakes it.
void Kick(const Fd& wake) {
  const uint64_t one = 1;
  // An eventfd write only fails when the counter would overflow, which
  // leaves it readable anyway.
  [[maybe_unused]] ssize_t r = ::write(wake.get(), &one, sizeof one);
}

// Non-blocking mode is what lets a call reach Wait(): on a blocking descriptor it would sit inside
// read or write, where neither a deadline nor a kick is noticed.
Error Prepare(int fd) {
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0) return SyscallError("fcntl", errno);
  if (!(fl & O_NONBLOCK) && ::fcntl(fd, F_SETFL, fl | O_NONBLOCK) < 0) return SyscallError("fcntl", errno);
  const int fdfl = ::fcntl(fd, F_GETFD);
  if (fdfl < 0) return SyscallError("fcntl", errno);
  if (!(fdfl & FD_CLOEXEC) && ::fcntl(fd, F_SETFD, fdfl | FD_CLOEXEC) < 0) {
    return SyscallError("fcntl", errno);
  }
  return {};
}

Result<Fd> NewEventFd() {
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return SyscallError("eventfd", errno);
  return Fd(fd);
}

// A descriptor that fstat rejects counts as no socket.
bool IsSocket(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// Wraps a failure that came after part of a buffer went out.
Error Short(Error cause, std::size_t done, std::size_t total) {
  // With nothing sent the stream is still in step, so the plain cause goes back. A timeout after 4
  // of 10 bytes becomes "short write (4 of 10 bytes): ..." and wraps both kShortWrite and the
  // timeout.
  if (done == 0) return cause;
  return Error::Wrap("short write (" + std::to_string(done) + " of " + std::to_string(total) +
                         " bytes): " + cause.Text(),
                     {kShortWrite, cause});
}

}  // namespace

Result<std::shared_ptr<Conn>> Conn::FromFd(Fd fd) {
  if (!fd.valid()) return SyscallError("conn", EBADF);
  VANTEL_TRY(Prepare(fd.get()));
  const bool socket = IsSocket(fd.get());
  // Non-sockets are written with write or writev, which have no MSG_NOSIGNAL flag.
  if (!socket) IgnoreSigpipe();
  VANTEL_ASSIGN_OR_RETURN(Fd rw, NewEventFd());
  VANTEL_ASSIGN_OR_RETURN(Fd ww, NewEventFd());
  // The second Fd stays empty and same_fd is true, so writes go to in_ as well.
  return std::make_shared<Conn>(Tag{}, std::move(fd), Fd(), socket, true, std::move(rw), std::move(ww));
}

Result<std::shared_ptr<Conn>> Conn::FromPipes(Fd in, Fd out) {
  if (in.valid()) VANTEL_TRY(Prepare(in.get()));
  if (out.valid()) VANTEL_TRY(Prepare(out.get()));
  IgnoreSigpipe();
  VANTEL_ASSIGN_OR_RETURN(Fd rw, NewEventFd());
  VANTEL_ASSIGN_OR_RETURN(Fd ww, NewEventFd());
  const bool socket = (in.valid() && IsSocket(in.get())) || (out.valid() && IsSocket(out.get()));
  return std::make_shared<Conn>(Tag{}, std::move(in), std::move(out), socket, false, std::move(rw),
                                std::move(ww));
}

Conn::Conn(Tag, Fd in, Fd out, bool socket, bool same_fd, Fd read_wake, Fd write_wake)
    : in_(std::move(in)),
      out_(std::move(out)),
      socket_(socket),
      same_fd_(same_fd),
      read_wake_(std::move(read_wake)),
      write_wake_(std::move(write_wake)) {}

Conn::~Conn() = default;  // no call can be inside any more: the Fds close

// The check and the count share one hold of state_mu_, so Close() either sees this call in flight
// and leaves the descriptors open, or has already set closed_ and the call is refused. Each true
// result needs exactly one Leave().
bool Conn::Enter() {
  std::lock_guard lk(state_mu_);
  if (closed_.load(std::memory_order_relaxed)) return false;
  ++inflight_;
  return true;
}

void Conn::Leave() {
  std::lock_guard lk(state_mu_);
  if (--inflight_ == 0 && closed_.load(std::memory_order_relaxed)) CloseFdsLocked();
}

// Reached from Close() or from the last Leave(), with state_mu_ held and no call in flight.
// Closing earlier would let the kernel reuse the number while another thread still polls it.
void Conn::CloseFdsLocked() {
  if (fds_closed_) return;
  fds_closed_ = true;
  in_.Reset();
  out_.Reset();
}

Error Conn::Wait(int fd, short events, const std::atomic<int64_t>& deadline, int wake_fd,
                 std::atomic<int>& waiting, bool writing) {
  // Counted before the deadline is read (both sequentially consistent): a
  // deadline set meanwhile is either seen here or kicks the wake.
  waiting.fetch_add(1);
  struct Leave {
    std::atomic<int>& n;
    ~Leave() { n.fetch_sub(1); }
  } leave{waiting};
  for (;;) {
    if (closed_.load(std::memory_order_acquire)) return kClosed;
    if (writing && write_closed_.load(std::memory_order_acquire)) return kClosed;
    // Loaded again on every pass, so a kick after a deadline change makes the new value count at
    // once.
    const int64_t dl = deadline.load();
    struct timespec ts;
    struct timespec* tsp = nullptr;
    if (dl != 0) {
      const int64_t left = dl - NowNanos();
      if (left <= 0) return kTimeout;
      // 1500000000 ns left gives tv_sec 1 and tv_nsec 500000000.
      ts.tv_sec = static_cast<time_t>(left / 1000000000);
      ts.tv_nsec = static_cast<long>(left % 1000000000);
      tsp = &ts;
    }
    struct pollfd pfd[2] = {{fd, events, 0}, {wake_fd, POLLIN, 0}};
    const int n = ::ppoll(pfd, 2, tsp, nullptr);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SyscallError("poll", errno);
    }
    // Hang-up and error bits count as ready too: the caller repeats its system call and gets the
    // precise result from that. A kick that arrived together with this stays in the eventfd and
    // costs a later Wait() one extra pass.
    if (pfd[0].revents != 0) return {};
    // A kick (perhaps an old one): taken, then everything is looked at again.
    if (pfd[1].revents != 0) {
      uint64_t v;
      [[maybe_unused]] ssize_t r = ::read(wake_fd, &v, sizeof v);
    }
  }
}

Result<ssize_t> Conn::ReadOp(IoFn op, void* ctx, std::size_t want) {
  std::lock_guard rl(read_mu_);
  ConnInternals::Scope scope(*this);
  if (!scope.entered()) return kClosed;
  if (!in_.valid()) return SyscallError("read", EBADF);
  // A stream that comes in bursts is read once per burst and waited for in
  // between, not tried once more in vain first.
  bool wait_first = want != 0 && std::exchange(read_short_, false);
  for (;;) {
    const int64_t dl = read_deadline_.load(std::memory_order_acquire);
    // Checked before the attempt, so a passed deadline fails the read even when data is waiting.
    if (dl != 0 && NowNanos() >= dl) return kTimeout;
    if (wait_first) {
      wait_first = false;
      VANTEL_TRY(Wait(in_.get(), POLLIN, read_deadline_, read_wake_.get(), read_waiting_, false));
    }
    const ssize_t r = op(in_.get(), ctx);
    if (r >= 0) {
      // Shutting the socket down in Close() makes a blocked or later read return 0, which must not
      // pass for the peer's end of stream.
      if (r == 0 && closed()) return kClosed;
      read_short_ = want != 0 && r > 0 && static_cast<std::size_t>(r) < want;
      return r;
    }
    const int e = errno;
    if (e == EINTR) continue;
    if (closed()) return kClosed;
    if (e != EAGAIN && e != EWOULDBLOCK) return SyscallError("read", e);
    VANTEL_TRY(Wait(in_.get(), POLLIN, read_deadline_, read_wake_.get(), read_waiting_, false));
  }
}

Result<ssize_t> Conn::WriteOpLocked(IoFn op, void* ctx) {
  // Comes before the descriptor is looked at: after CloseWrite() on a pipe pair out_ is closed,
  // and the caller should get kClosed rather than EBADF.
  if (write_closed_.load(std::memory_order_acquire)) return kClosed;
  const int fd = same_fd_ ? in_.get() : out_.get();
  if (fd < 0) return SyscallError("write", EBADF);
  for (;;) {
    if (write_closed_.load(std::memory_order_acquire)) return kClosed;
    const int64_t dl = write_deadline_.load(std::memory_order_acquire);
    if (dl != 0 && NowNanos() >= dl) return kTimeout;
    const ssize_t r = op(fd, ctx);
    if (r > 0) return r;
    // A result of 0 is treated like EAGAIN, so the caller gets either progress or an error and its
    // loop cannot spin on empty writes.
    const int e = r < 0 ? errno : EAGAIN;
    if (e == EINTR) continue;
    if (closed()) return kClosed;
    if (e != EAGAIN && e != EWOULDBLOCK) return SyscallError("write", e);
    VANTEL_TRY(Wait(fd, POLLOUT, write_deadline_, write_wake_.get(), write_waiting_, true));
  }
}

namespace {
struct ReadCtx {
  char* buf;
  std::size_t n;
};
ssize_t DoRead(int fd, void* p) {
  auto* c = static_cast<ReadCtx*>(p);
  return ::read(fd, c->buf, c->n);
}

struct WriteCtx {
  std::vector<struct iovec>* iov;
  std::size_t first;  // index of the first iovec with bytes left
  bool socket;
};
ssize_t DoWriteV(int fd, void* p) {
  auto* c = static_cast<WriteCtx*>(p);
  // The kernel refuses more than IOV_MAX pieces in one call; the rest goes out on the next round
  // of WriteAllLocked().
  const std::size_t count = std::min<std::size_t>(c->iov->size() - c->first, IOV_MAX);
  struct iovec* v = c->iov->data() + c->first;
  if (count == 1) {
    return c->socket ? ::send(fd, v->iov_base, v->iov_len, MSG_NOSIGNAL)
                     : ::write(fd, v->iov_base, v->iov_len);
  }
  if (c->socket) {
    struct msghdr msg = {};
    msg.msg_iov = v;
    msg.msg_iovlen = count;
    return ::sendmsg(fd, &msg, MSG_NOSIGNAL);
  }
  return ::writev(fd, v, static_cast<int>(count));
}
}  // namespace

Result<std::size_t> Conn::Read(char* buf, std::size_t n) {
  // An empty request returns before any lock or check, so that 0 is not mistaken for end of stream
  // below.
  if (n == 0) return std::size_t{0};
  ReadCtx ctx{buf, n};
  VANTEL_ASSIGN_OR_RETURN(ssize_t r, ReadOp(&DoRead, &ctx, n));
  if (r == 0) return kEOF;
  return static_cast<std::size_t>(r);
}

Result<ssize_t> ConnInternals::ReadOp(Conn& c, IoFn op, void* ctx) { return c.ReadOp(op, ctx); }

// Runs a first write operation of the caller's own, then sends what it left of data, all under one
// hold of write_mu_ so that no other Write gets in between. The count that first returns is taken
// as bytes of data already sent.
Error ConnInternals::WriteAfter(Conn& c, IoFn first, void* ctx, std::string_view data) {
  std::lock_guard wl(c.write_mu_);
  Scope scope(c);
  if (!scope.entered()) return kClosed;
  VANTEL_ASSIGN_OR_RETURN(ssize_t k, c.WriteOpLocked(first, ctx));
  const std::string_view parts[1] = {data};
  return c.WriteAllLocked(parts, static_cast<std::size_t>(k));
}

Error Conn::Write(std::string_view data) {
  const std::string_view parts[1] = {data};
  return WriteV(parts);
}

Error Conn::WriteV(std::span<const std::string_view> parts) {
  std::lock_guard wl(write_mu_);
  ConnInternals::Scope scope(*this);
  if (!scope.entered()) return kClosed;
  return WriteAllLocked(parts, 0);
}

// Writes all of parts, less the first `already` bytes (sent by the caller).
Error Conn::WriteAllLocked(std::span<const std::string_view> parts, std::size_t already) {
  std::vector<struct iovec> iov;
  iov.reserve(parts.size());
  std::size_t total = 0;
  for (std::string_view p : parts) {
    total += p.size();
    // Empty parts are dropped, so every iovec has bytes left and the loop below ends when
    // ctx.first passes the last one. If all parts are empty, no system call is made.
    if (!p.empty()) iov.push_back({const_cast<char*>(p.data()), p.size()});
  }
  std::size_t done = 0;
  WriteCtx ctx{&iov, 0, socket_};
  // Moves past k sent bytes, which may end inside a part. For "ab" and "cdef" with k = 3, the
  // first is used up, ctx.first becomes 1 and the second shrinks to "def".
  auto advance = [&](std::size_t k) {
    done += k;
    while (k > 0 && ctx.first < iov.size()) {
      struct iovec& v = iov[ctx.first];
      const std::size_t take = std::min(k, v.iov_len);
      v.iov_base = static_cast<char*>(v.iov_base) + take;
      v.iov_len -= take;
      k -= take;
      if (v.iov_len == 0) ++ctx.first;
    }
  };
  advance(already);
  const std::size_t whole = total;
  while (ctx.first < iov.size()) {
    auto r = WriteOpLocked(&DoWriteV, &ctx);
    if (!r.ok()) return Short(r.error(), done, whole);
    advance(static_cast<std::size_t>(*r));
  }
  return {};
}

void Conn::SetDeadline(Deadline d) {
  SetReadDeadline(d);
  SetWriteDeadline(d);
}

void Conn::SetReadDeadline(Deadline d) {
  // Stored before the waiter count is read, the mirror image of Wait(), which counts itself before
  // loading the deadline. Swapping the two here could leave a sleeper on the old deadline.
  read_deadline_.store(SteadyNanos(d));
  if (read_waiting_.load() > 0) Kick(read_wake_);
}

void Conn::SetWriteDeadline(Deadline d) {
  write_deadline_.store(SteadyNanos(d));
  if (write_waiting_.load() > 0) Kick(write_wake_);
}

Error Conn::Close() {
  std::function<void()> on_close;
  {
    std::unique_lock lk(state_mu_);
    if (closed_.load(std::memory_order_relaxed)) {
      if (!quiet_later_closes_) return kClosed;
      // Another thread waits until the first Close() has run its hook. The closing thread itself
      // must not wait, since a hook that closes the Conn again would then wait for its own end.
      if (closing_thread_ != std::this_thread::get_id()) close_cv_.wait(lk, [this] { return close_done_; });
      return {};
    }
    // Set before the kicks, so a woken Wait() finds it and returns kClosed.
    closed_.store(true, std::memory_order_release);
    closing_thread_ = std::this_thread::get_id();
    // Shutting the socket down wakes a peer (and any of our calls inside a
    // system call) at once; the descriptor itself goes when the last call leaves.
    if (socket_ && !fds_closed_) {
      if (in_.valid()) ::shutdown(in_.get(), SHUT_RDWR);
      if (out_.valid()) ::shutdown(out_.get(), SHUT_RDWR);
    }
    // Sent whether or not anyone waits: a call already in flight may be just about to enter ppoll.
    Kick(read_wake_);
    Kick(write_wake_);
    if (inflight_ == 0) CloseFdsLocked();
    // Taken out under the lock and run after it is released, since the hook may call back into
    // this Conn and need state_mu_. The swap also makes sure it runs once.
    on_close.swap(on_close_);
  }
  if (on_close) on_close();
  {
    std::lock_guard lk(state_mu_);
    close_done_ = true;
  }
  close_cv_.notify_all();
  return {};
}

void Conn::QuietLaterCloses() {
  std::lock_guard lk(state_mu_);
  quiet_later_closes_ = true;
}

void Conn::OnClose(std::function<void()> fn) {
  {
    std::lock_guard lk(state_mu_);
    if (!closed_.load(std::memory_order_relaxed)) {
      on_close_ = std::move(fn);
      return;
    }
  }
  if (fn) fn();
}

Error Conn::CloseWrite() {
  {
    std::lock_guard lk(state_mu_);
    if (closed_.load(std::memory_order_relaxed)) return kClosed;
    if (write_closed_.exchange(true)) return {};
    // With one descriptor for both directions it has to stay open for reading, so just the sending
    // half of a socket is shut down. Anything else merely refuses further writes.
    if (same_fd_) {
      Kick(write_wake_);
      if (socket_ && ::shutdown(in_.get(), SHUT_WR) != 0) return SyscallError("shutdown", errno);
      return {};
    }
  }
  // A separate write descriptor is closed once no Write uses it any more.
  Kick(write_wake_);
  // state_mu_ was released above because a writer holds write_mu_ when it asks for state_mu_;
  // taking them here in the opposite order could deadlock. The kick makes a blocked writer give up
  // write_mu_.
  std::lock_guard wl(write_mu_);
  std::lock_guard lk(state_mu_);
  // Close() may have run between the two lock holds and closed out_ already.
  if (!fds_closed_) return out_.Close();
  return {};
}

Error Conn::Control(const std::function<void(int fd)>& fn) {
  ConnInternals::Scope scope(*this);
  if (!scope.entered()) return kClosed;
  // A Conn that only writes has no read descriptor, so fn gets the write one. fn runs without
  // state_mu_ held and may itself call Close(), which then leaves the closing to the end of this
  // call.
  fn(in_.valid() ? in_.get() : out_.get());
  return {};
}

}  // namespace vantel::base
