/*
 * Runs real kernel unix sockets within one process, with socket files kept in temporary
 * directories. Connect builds a listener and both ends of one connection, while the descriptor
 * tests start from SocketPair and need no path. A Result is checked with ok(), but a bare Error
 * tests true on failure, so ASSERT_FALSE around a call demands success. SendMany builds control
 * messages that SendFd cannot, which lets the truncation test compare the process's open
 * descriptor count before and after RecvFd.
 */
#include "base/unix_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/fd_testutil.h"
#include "base/testing.h"

namespace vantel::base {
namespace unix_socket_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

mode_t ModeOf(const std::string& path) {
  struct stat st;
  // lstat looks at the entry itself, so a symbolic link would not pass for the file it points to.
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}

// The listener is declared first and so destroyed last, after both ends of the connection.
struct Accepted {
  std::unique_ptr<Listener> listener;
  std::shared_ptr<Conn> client, server;
};

// Dials before accepting on the same thread: the kernel completes the connection into the listen
// queue, so neither call waits for the other. EXPECT is used because gtest's ASSERT macros need a
// void function.
Accepted Connect(const std::string& path) {
  Accepted a;
  auto l = ListenUnix(path, 0600);
  EXPECT_TRUE(l.ok()) << l.error().Text();
  a.listener = std::move(l).value();
  auto c = DialUnix(path, seconds(10));
  EXPECT_TRUE(c.ok()) << c.error().Text();
  a.client = *c;
  auto s = a.listener->Accept();
  EXPECT_TRUE(s.ok()) << s.error().Text();
  a.server = *s;
  return a;
}

TEST(UnixSocket, DialListenAcceptAndPeerCredentials) {
  testing::TempDir dir;
  auto a = Connect(dir.Join("s.sock"));
  ASSERT_TRUE(a.server && a.client);
  ASSERT_FALSE(a.client->Write("ping"));
  char buf[4];
  ASSERT_FALSE(ReadFull(*a.server, buf, 4));
  EXPECT_EQ(std::string(buf, 4), "ping");

  // Both ends belong to this process, so each side must report our own ids.
  for (auto& c : {a.client, a.server}) {
    auto cred = PeerCred(*c);
    ASSERT_TRUE(cred.ok()) << cred.error().Text();
    EXPECT_EQ(cred->uid, ::getuid());
    EXPECT_EQ(cred->gid, ::getgid());
    EXPECT_EQ(cred->pid, ::getpid());
  }
}

TEST(UnixSocket, ListenSetsTheModeWhateverTheUmask) {
  testing::TempDir dir;
  for (mode_t mode : {mode_t(0600), mode_t(0660)}) {
    // With umask 0, bind alone would leave the file at 0777, so the check passes only if the
    // requested mode was set explicitly.
    testutil::ScopedUmask mask(0);
    const std::string path = dir.Join("m" + std::to_string(mode) + ".sock");
    auto l = ListenUnix(path, mode);
    ASSERT_TRUE(l.ok()) << l.error().Text();
    EXPECT_TRUE(S_ISSOCK(ModeOf(path)));
    // 07777 drops the file type bits and keeps the permissions, including setuid, setgid and
    // sticky.
    EXPECT_EQ(ModeOf(path) & 07777, mode);
  }
}

TEST(UnixSocket, DialErrors) {
  testing::TempDir dir;
  ASSERT_EQ(::close(::open(dir.Join("plain").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600)), 0);
  const std::string missing = dir.Join("missing.sock");
  const std::string plain = dir.Join("plain");
  // 125 bytes, more than the 108 that sun_path holds on Linux, so the path cannot be put into an
  // address.
  const std::string too_long = "/tmp/" + std::string(120, 'x');
  struct Case {
    std::string path;
    std::string text;
    int err;
  };
  for (const Case& c : {
           Case{missing, "dial unix " + missing + ": connect: no such file or directory", ENOENT},
           Case{plain, "dial unix " + plain + ": connect: connection refused", ECONNREFUSED},
           Case{too_long, "dial unix " + too_long + ": connect: invalid argument", EINVAL},
       }) {
    auto r = DialUnix(c.path, seconds(2));
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error().Text(), c.text);
    EXPECT_EQ(ErrnoOf(r.error()), c.err);
  }
  EXPECT_TRUE(Is(DialUnix(missing, seconds(2)).error(), kNotExist));
}

TEST(UnixSocket, ListenReplacesOnlyAStaleSocket) {
  testing::TempDir dir;
  const std::string path = dir.Join("s.sock");
  {
    // A socket file with nobody listening, as a crash leaves it.
    Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    // Bound but never listening. Closing the descriptor at the end of the scope does not unlink
    // the file, so a stale socket remains.
    ASSERT_EQ(::bind(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  auto l = ListenUnix(path, 0600);
  ASSERT_TRUE(l.ok()) << l.error().Text();

  // A live one is left alone.
  auto again = ListenUnix(path, 0600);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().Text(), "listen unix " + path + ": bind: address already in use");
  // The refused attempt must leave the first listener reachable; the dial succeeds from the listen
  // queue without an Accept.
  EXPECT_TRUE(DialUnix(path, seconds(5)).ok());

  // So is a file that is not a socket.
  const std::string plain = dir.Join("plain");
  ASSERT_EQ(::close(::open(plain.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600)), 0);
  EXPECT_FALSE(ListenUnix(plain, 0600).ok());
  EXPECT_TRUE(S_ISREG(ModeOf(plain)));
}

TEST(UnixSocket, CloseWakesAcceptAndRemovesTheFile) {
  testing::TempDir dir;
  const std::string path = dir.Join("s.sock");
  auto l = ListenUnix(path, 0600);
  ASSERT_TRUE(l.ok()) << l.error().Text();
  Listener* lp = l->get();
  // Zero means the thread has not started yet, as no thread has id 0.
  std::atomic<pid_t> tid{0};
  auto fut = std::async(std::launch::async, [&] {
    tid = testutil::ThreadId();
    return lp->Accept();
  });
  while (tid.load() == 0) std::this_thread::yield();
  // Close must hit an Accept that is already blocked. Without this wait it could run first, and
  // the wake-up would go untested.
  ASSERT_TRUE(testutil::WaitInSyscall(tid.load(), SYS_ppoll));
  ASSERT_FALSE(lp->Close());
  // A bounded wait turns a missed wake-up into a failed assertion before get() could block.
  ASSERT_EQ(fut.wait_for(seconds(30)), std::future_status::ready);
  auto r = fut.get();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), kClosed));
  EXPECT_NE(::access(path.c_str(), F_OK), 0);
  EXPECT_TRUE(Is(lp->Close(), kClosed));
}

TEST(UnixSocket, PassesADescriptorWithAStatusByte) {
  auto p = SocketPair();
  ASSERT_TRUE(p.ok());
  auto [a, b] = std::move(p).value();
  int pipefd[2];
  ASSERT_EQ(::pipe2(pipefd, O_CLOEXEC), 0);
  Fd rd(pipefd[0]), wr(pipefd[1]);

  ASSERT_FALSE(SendFd(*a, "\x01", wr.get()));
  char buf[512];
  auto m = RecvFd(*b, buf, sizeof buf);
  ASSERT_TRUE(m.ok()) << m.error().Text();
  // The buffer has room for 512 bytes, yet just the single byte sent with the descriptor counts.
  EXPECT_EQ(m->n, 1u);
  EXPECT_EQ(buf[0], '\x01');
  ASSERT_EQ(m->fds.size(), 1u);
  ASSERT_TRUE(m->fds[0].valid());
  EXPECT_TRUE(::fcntl(m->fds[0].get(), F_GETFD) & FD_CLOEXEC);
  // It is the same pipe.
  ASSERT_EQ(::write(m->fds[0].get(), "z", 1), 1);
  char c;
  // Written through the received copy and read from our original read end, which proves that both
  // refer to one pipe.
  ASSERT_EQ(::read(rd.get(), &c, 1), 1);
  EXPECT_EQ(c, 'z');

  // Plain data after it reads without a descriptor.
  ASSERT_FALSE(a->Write("tail"));
  auto m2 = RecvFd(*b, buf, sizeof buf);
  ASSERT_TRUE(m2.ok());
  EXPECT_EQ(std::string(buf, m2->n), "tail");
  EXPECT_TRUE(m2->fds.empty());

  // The refused send must also put nothing on the stream, since the next read expects end of
  // stream.
  EXPECT_TRUE(SendFd(*a, "", wr.get()));  // nothing to carry it
  ASSERT_FALSE(a->Close());
  auto end = RecvFd(*b, buf, sizeof buf);
  ASSERT_FALSE(end.ok());
  EXPECT_TRUE(Is(end.error(), kEOF));
}

// Sends `count` copies of fd in one message, bypassing SendFd.
void SendMany(Conn& c, int fd, int count) {
  // Repeating one descriptor is enough: the kernel installs a new descriptor in the receiver for
  // each entry.
  std::vector<int> fds(static_cast<std::size_t>(count), fd);
  // CMSG_SPACE includes the trailing padding and sizes the buffer; CMSG_LEN below leaves it out.
  // For three descriptors on a 64-bit system that is 32 against 28 bytes.
  std::vector<char> control(CMSG_SPACE(sizeof(int) * fds.size()));
  char byte = 's';
  struct iovec iov = {&byte, 1};
  struct msghdr msg = {};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control.data();
  msg.msg_controllen = control.size();
  struct cmsghdr* cm = CMSG_FIRSTHDR(&msg);
  cm->cmsg_level = SOL_SOCKET;
  cm->cmsg_type = SCM_RIGHTS;
  cm->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
  std::memcpy(CMSG_DATA(cm), fds.data(), sizeof(int) * fds.size());
  // The 1 is the count of data bytes sent, not of descriptors.
  ASSERT_FALSE(c.Control([&](int s) { ASSERT_EQ(::sendmsg(s, &msg, 0), 1); }));
}

TEST(UnixSocket, EveryDescriptorIsReportedAndTruncatedOnesClosed) {
  struct Case {
    int count;
    std::size_t control_space;
    bool ok;
  };
  // 32 bytes of control space hold a header and four descriptors.
  for (const Case& c : {Case{3, kDefaultFdControlSpace, true}, Case{40, kDefaultFdControlSpace, false},
                        Case{2, 32, true}, Case{4, 32, true}, Case{5, 32, false}}) {
    SCOPED_TRACE(::testing::Message() << c.count << " descriptors, " << c.control_space << " bytes");
    auto p = SocketPair();
    ASSERT_TRUE(p.ok());
    auto [a, b] = std::move(p).value();
    Fd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    // Counted after the socket pair and /dev/null are open, so later changes come from received
    // descriptors.
    const int before = testutil::CountOpenFds();
    SendMany(*a, null.get(), c.count);
    char buf[16];
    {
      // The inner scope destroys the result, and with it the received descriptors, before the last
      // count.
      auto m = RecvFd(*b, buf, sizeof buf, c.control_space);
      ASSERT_EQ(m.ok(), c.ok) << (m.ok() ? "" : m.error().Text());
      if (c.ok) {
        ASSERT_EQ(m->fds.size(), static_cast<std::size_t>(c.count));
        for (const Fd& f : m->fds) EXPECT_TRUE(::fcntl(f.get(), F_GETFD) & FD_CLOEXEC);
        EXPECT_EQ(testutil::CountOpenFds(), before + c.count);
      } else {
        EXPECT_TRUE(Is(m.error(), kControlTruncated)) << m.error().Text();
        // The failed result is still alive here, so RecvFd itself must have closed whatever
        // arrived.
        EXPECT_EQ(testutil::CountOpenFds(), before);
      }
    }
    EXPECT_EQ(testutil::CountOpenFds(), before);
  }
}

TEST(UnixSocket, RecvFdRefusesAControlSpaceOutOfRange) {
  auto p = SocketPair();
  ASSERT_TRUE(p.ok());
  auto [a, b] = std::move(p).value();
  char buf[4];
  // One value below and one above the accepted range. Nothing is sent and no deadline is set, so
  // the refusal has to come before any wait for data.
  for (std::size_t space : {std::size_t(0), std::size_t(4096)}) {
    auto m = RecvFd(*b, buf, sizeof buf, space);
    ASSERT_FALSE(m.ok());
    EXPECT_NE(m.error().Text().find("control space"), std::string::npos) << m.error().Text();
  }
}

TEST(UnixSocket, RecvFdHonoursTheReadDeadline) {
  auto p = SocketPair();
  ASSERT_TRUE(p.ok());
  auto [a, b] = std::move(p).value();
  // The peer stays open and silent, so the deadline alone can end the read.
  b->SetReadDeadline(std::chrono::steady_clock::now() + milliseconds(20));
  char buf[4];
  auto m = RecvFd(*b, buf, sizeof buf);
  ASSERT_FALSE(m.ok());
  EXPECT_TRUE(Is(m.error(), kTimeout));
}

}  // namespace
}  // namespace unix_socket_test
}  // namespace vantel::base
