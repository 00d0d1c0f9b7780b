/*
 * Dials, listens and accepts on Unix stream sockets, makes connected pairs, reads a peer's
 * credentials and passes file descriptors along with data. Sockets are created close-on-exec and
 * nonblocking, held in an Fd while setup can still fail, then handed to Conn::FromFd. Accepts and
 * descriptor transfers go through ConnInternals with a callback and a context pointer. A Listener
 * remembers the device and inode of the file it bound, so that closing removes that file and not a
 * successor's.
 */
#include "base/unix_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/conn_internal.h"

namespace vantel::base {

const Error& kControlTruncated = Sentinel("recv fd: control data truncated");

namespace {

// Fills addr for path ("@name" is an abstract socket); false when too long.
bool MakeAddr(const std::string& path, struct sockaddr_un* addr, socklen_t* len) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  // The strict bound leaves room for the terminating null that memset put there: with the 108-byte
  // sun_path of Linux the longest path is 107 bytes. Abstract names get the same limit, though
  // they need no null.
  if (path.empty() || path.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, path.data(), path.size());
  // The length tells the kernel where an abstract name ends: "@ab" counts 3 bytes after the
  // offset, while "/ab" counts 4 with its null. Counting one more for an abstract name would bind
  // a different name.
  if (path[0] == '@') addr->sun_path[0] = '\0';
  *len = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + path.size() +
                                (path[0] == '@' ? 0 : 1));
  return true;
}

Result<Fd> NewSocket() {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return SyscallError("socket", errno);
  return Fd(fd);
}

Error Op(const std::string& op, const std::string& path, const Error& cause) {
  return Error::Wrap(op + " unix " + path + ": " + cause.Text(), {cause});
}

// Waits for a non-blocking connect to finish; returns its errno (0 = done).
Result<int> AwaitConnect(int fd, std::chrono::nanoseconds timeout) {
  // Beyond a century is "forever" (and keeps the clock arithmetic in range).
  if (timeout >= std::chrono::hours(24 * 365 * 100)) timeout = std::chrono::nanoseconds::zero();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    struct timespec ts;
    struct timespec* tsp = nullptr;
    // A zero or negative timeout leaves tsp null, so ppoll waits without limit. Otherwise the time
    // left is recomputed on each pass, so interrupting signals do not extend the wait.
    if (timeout.count() > 0) {
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::nanoseconds::zero()) return kTimeout;
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      ts.tv_sec = static_cast<time_t>(ns / 1000000000);
      ts.tv_nsec = static_cast<long>(ns % 1000000000);
      tsp = &ts;
    }
    struct pollfd pfd = {fd, POLLOUT, 0};
    const int n = ::ppoll(&pfd, 1, tsp, nullptr);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SyscallError("poll", errno);
    }
    if (n == 0) continue;  // the deadline check above ends it
    int err = 0;
    socklen_t len = sizeof err;
    // Writable only means that the connect has ended, in success or failure; SO_ERROR tells which.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
    return err;
  }
}

// Whether something listens on the socket file at path.
bool Live(const std::string& path) {
  struct sockaddr_un addr;
  socklen_t len;
  if (!MakeAddr(path, &addr, &len)) return false;
  auto s = NewSocket();
  if (!s.ok()) return true;  // cannot tell: leave it alone
  if (::connect(s->get(), reinterpret_cast<struct sockaddr*>(&addr), len) == 0) return true;
  // Refused means a socket file without a listener, and a missing file has none either. Every
  // other errno counts as live, so ListenUnix does not unlink a socket that this probe merely
  // failed to reach.
  return errno != ECONNREFUSED && errno != ENOENT;
}

}  // namespace

Result<std::shared_ptr<Conn>> DialUnix(const std::string& path, std::chrono::nanoseconds timeout) {
  struct sockaddr_un addr;
  socklen_t len;
  if (!MakeAddr(path, &addr, &len)) return Op("dial", path, SyscallError("connect", EINVAL));
  auto s = NewSocket();
  if (!s.ok()) return Op("dial", path, s.error());
  Fd fd = std::move(s).value();
  int r;
  do {
    r = ::connect(fd.get(), reinterpret_cast<struct sockaddr*>(&addr), len);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    if (errno != EINPROGRESS) return Op("dial", path, SyscallError("connect", errno));
    auto done = AwaitConnect(fd.get(), timeout);
    if (!done.ok()) return Op("dial", path, done.error());
    if (*done != 0) return Op("dial", path, SyscallError("connect", *done));
  }
  auto c = Conn::FromFd(std::move(fd));
  if (!c.ok()) return Op("dial", path, c.error());
  return c;
}

Listener::Listener(Tag, std::shared_ptr<Conn> sock, std::string path, dev_t dev, ino_t ino)
    : sock_(std::move(sock)), path_(std::move(path)), dev_(dev), ino_(ino) {}

Listener::~Listener() { Close(); }

Result<std::shared_ptr<Conn>> Listener::Accept() {
  // A pending connection makes the listening socket readable, so accepting runs as a read. The new
  // descriptor comes back in the place of a byte count and is cast back to int below.
  auto r = ConnInternals::ReadOp(
      *sock_,
      [](int fd, void*) -> ssize_t {
        return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      },
      nullptr);
  if (!r.ok()) {
    if (Is(r.error(), kClosed) || Is(r.error(), kTimeout)) return r.error();
    const int e = ErrnoOf(r.error());
    return Op("accept", path_, e != 0 ? SyscallError("accept", e) : r.error());
  }
  return Conn::FromFd(Fd(static_cast<int>(*r)));
}

Error Listener::Close() {
  VANTEL_TRY(sock_->Close());
  // Remove the socket file only while it is still ours: someone may have put
  // a new one in its place.
  struct stat st;
  // An abstract name has no file to remove. lstat judges a symlink put at the path by itself and
  // does not follow it to a matching socket.
  if (!keep_path_ && path_[0] != '@' && ::lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ &&
      st.st_ino == ino_) {
    ::unlink(path_.c_str());
  }
  return {};
}

Error Listener::CloseKeepingPath() {
  // The flag stays set, so the Close() in the destructor leaves the file too.
  keep_path_ = true;
  return Close();
}

Result<std::unique_ptr<Listener>> ListenUnix(const std::string& path, mode_t mode) {
  struct sockaddr_un addr;
  socklen_t len;
  if (!MakeAddr(path, &addr, &len)) return Op("listen", path, SyscallError("bind", EINVAL));
  auto s = NewSocket();
  if (!s.ok()) return Op("listen", path, s.error());
  Fd fd = std::move(s).value();
  const bool abstract = path[0] == '@';
  if (::bind(fd.get(), reinterpret_cast<struct sockaddr*>(&addr), len) != 0) {
    // Saved at once, since lstat and the probe in Live() can overwrite errno.
    int e = errno;
    struct stat st;
    // A socket file nobody listens on is what a crashed predecessor leaves.
    if (e == EADDRINUSE && !abstract && ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) &&
        !Live(path)) {
      ::unlink(path.c_str());
      // The failed bind left the socket unbound, so the same descriptor can be tried again.
      if (::bind(fd.get(), reinterpret_cast<struct sockaddr*>(&addr), len) == 0) e = 0;
      else e = errno;
    }
    if (e != 0) return Op("listen", path, SyscallError("bind", e));
  }
  // Stays zero for an abstract name, which Close() tells by its '@' before it looks at device or
  // inode.
  struct stat st = {};
  if (!abstract) {
    // Nobody can connect before listen(), so the mode is right before anyone
    // could use the socket.
    if (::chmod(path.c_str(), mode) != 0 || ::lstat(path.c_str(), &st) != 0) {
      // unlink may change errno, so the cause is kept before cleaning up. From here on a failure
      // also removes the file that bind created.
      const int e = errno;
      ::unlink(path.c_str());
      return Op("listen", path, SyscallError("chmod", e));
    }
  }
  if (::listen(fd.get(), SOMAXCONN) != 0) {
    const int e = errno;
    if (!abstract) ::unlink(path.c_str());
    return Op("listen", path, SyscallError("listen", e));
  }
  auto c = Conn::FromFd(std::move(fd));
  if (!c.ok()) {
    if (!abstract) ::unlink(path.c_str());
    return Op("listen", path, c.error());
  }
  return std::make_unique<Listener>(Listener::Tag{}, std::move(c).value(), path, st.st_dev, st.st_ino);
}

Result<std::pair<std::shared_ptr<Conn>, std::shared_ptr<Conn>>> SocketPair() {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sv) != 0) {
    return SyscallError("socketpair", errno);
  }
  // Both ends get an owner before either becomes a Conn, so a failure on the first does not leak
  // the second.
  Fd a(sv[0]), b(sv[1]);
  VANTEL_ASSIGN_OR_RETURN(auto ca, Conn::FromFd(std::move(a)));
  VANTEL_ASSIGN_OR_RETURN(auto cb, Conn::FromFd(std::move(b)));
  return std::make_pair(std::move(ca), std::move(cb));
}

Result<PeerCredentials> PeerCred(Conn& conn) {
  struct ucred cred = {};
  int err = 0;
  VANTEL_TRY(conn.Control([&](int fd) {
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) err = errno;
  }));
  if (err != 0) return SyscallError("getsockopt", err);
  return PeerCredentials{cred.pid, cred.uid, cred.gid};
}

namespace {

// The largest control space RecvFd offers.
constexpr std::size_t kMaxControlSpace = 1024;

struct ControlBuf {
  // CMSG_FIRSTHDR yields a cmsghdr pointer into this array, and plain char storage would not
  // promise the alignment it needs.
  alignas(struct cmsghdr) char buf[kMaxControlSpace];
};

struct SendCtx {
  std::string_view data;
  int fd;
};

ssize_t DoSendFd(int sock, void* p) {
  auto* c = static_cast<SendCtx*>(p);
  struct iovec iov = {const_cast<char*>(c->data.data()), c->data.size()};
  ControlBuf cb;
  std::memset(&cb, 0, sizeof cb);
  struct msghdr msg = {};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = cb.buf;
  // The space includes the padding after the descriptor, cmsg_len does not: on 64-bit Linux 24
  // against 20 bytes.
  msg.msg_controllen = CMSG_SPACE(sizeof(int));
  struct cmsghdr* cm = CMSG_FIRSTHDR(&msg);
  cm->cmsg_level = SOL_SOCKET;
  cm->cmsg_type = SCM_RIGHTS;
  cm->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(cm), &c->fd, sizeof(int));
  return ::sendmsg(sock, &msg, MSG_NOSIGNAL);
}

struct RecvCtx {
  char* buf;
  std::size_t len;
  ControlBuf cb;
  std::size_t control_space = 0;
  int flags = 0;
  socklen_t controllen = 0;
};

ssize_t DoRecvFd(int sock, void* p) {
  auto* c = static_cast<RecvCtx*>(p);
  struct iovec iov = {c->buf, c->len};
  // Built afresh on each call because recvmsg sets msg_controllen to what it wrote; a repeated
  // call must offer the full control_space again.
  struct msghdr msg = {};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = c->cb.buf;
  msg.msg_controllen = c->control_space;
  const ssize_t r = ::recvmsg(sock, &msg, MSG_CMSG_CLOEXEC);
  if (r >= 0) {
    c->flags = msg.msg_flags;
    c->controllen = static_cast<socklen_t>(msg.msg_controllen);
  }
  return r;
}

}  // namespace

Error SendFd(Conn& conn, std::string_view data, int fd) {
  // On a stream socket the descriptor travels attached to data bytes, so at least one is needed.
  if (data.empty()) return MakeError("send fd: no data to carry the descriptor");
  if (!conn.is_socket()) return SyscallError("sendmsg", ENOTSOCK);
  SendCtx ctx{data, fd};
  return ConnInternals::WriteAfter(conn, &DoSendFd, &ctx, data);
}

Result<FdMessage> RecvFd(Conn& conn, char* buf, std::size_t len, std::size_t control_space) {
  if (len == 0) return MakeError("recv fd: empty buffer");
  if (control_space < CMSG_SPACE(sizeof(int)) || control_space > kMaxControlSpace) {
    return MakeError("recv fd: control space of " + std::to_string(control_space) +
                     " bytes is out of range");
  }
  RecvCtx ctx;
  ctx.buf = buf;
  ctx.len = len;
  ctx.control_space = control_space;
  VANTEL_ASSIGN_OR_RETURN(ssize_t r, ConnInternals::ReadOp(conn, &DoRecvFd, &ctx));
  std::vector<Fd> fds;
  struct msghdr msg = {};
  msg.msg_control = ctx.cb.buf;
  // This is the length the kernel reported; the rest of the buffer was never initialized.
  msg.msg_controllen = ctx.controllen;
  for (struct cmsghdr* cm = CMSG_FIRSTHDR(&msg); cm != nullptr; cm = CMSG_NXTHDR(&msg, cm)) {
    if (cm->cmsg_level != SOL_SOCKET || cm->cmsg_type != SCM_RIGHTS) continue;
    // With a 16-byte header, a cmsg_len of 24 gives (24 - 16) / 4 = 2 descriptors.
    const std::size_t n = (cm->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < n; ++i) {
      int f;
      std::memcpy(&f, CMSG_DATA(cm) + i * sizeof(int), sizeof f);
      // Owned from here on, so the early return on truncation below closes them.
      fds.emplace_back(f);
    }
  }
  if (ctx.flags & MSG_CTRUNC) {
    return Error::Wrap(kControlTruncated.Text() + " (" + std::to_string(fds.size()) +
                           " descriptors received and closed)",
                       {kControlTruncated});
  }
  if (r == 0 && fds.empty()) return kEOF;
  FdMessage out;
  out.n = static_cast<std::size_t>(r);
  out.fds = std::move(fds);
  return out;
}

}  // namespace vantel::base
