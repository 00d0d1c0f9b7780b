#include "base/fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace vantel::base {
namespace fd_test {
namespace {

TEST(Errno, TextsAndSentinels) {
  struct Case {
    int code;
    const char* text;
    const Error* is;
  };
  for (const Case& c : {
           Case{ENOENT, "no such file or directory", &kNotExist},
           Case{EEXIST, "file exists", &kExist},
           Case{ENOTEMPTY, "directory not empty", &kExist},
           Case{EACCES, "permission denied", &kPermission},
           Case{EPERM, "operation not permitted", &kPermission},
           Case{ECONNREFUSED, "connection refused", nullptr},
           Case{EPIPE, "broken pipe", nullptr},
       }) {
    Error e = PathError("open", "/x", c.code);
    EXPECT_EQ(e.Text(), std::string("open /x: ") + c.text);
    EXPECT_EQ(SyscallError("connect", c.code).Text(), std::string("connect: ") + c.text);
    EXPECT_EQ(ErrnoOf(e), c.code);
    for (const Error* s : {&kNotExist, &kExist, &kPermission, &kTimeout}) {
      EXPECT_EQ(Is(e, *s), s == c.is) << c.text << " vs " << s->Text();
    }
  }
  EXPECT_EQ(ErrnoOf(MakeError("plain")), 0);
}

TEST(Fd, OwnsAndMoves) {
  int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    Fd a(raw);
    Fd b(std::move(a));
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(b.get(), raw);
    Fd c;
    c = std::move(b);
    EXPECT_EQ(c.get(), raw);
  }
  EXPECT_EQ(::fcntl(raw, F_GETFD), -1);  // closed once, by the last owner

  Fd d(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int kept = d.Release();
  EXPECT_FALSE(d.valid());
  EXPECT_FALSE(d.Close());
  EXPECT_GE(::fcntl(kept, F_GETFD), 0);
  Fd e(kept);
  EXPECT_FALSE(e.Close());
  EXPECT_FALSE(e.valid());
}

// A non-blocking pipe fills up long before 4 MiB; the write waits for the
// reader instead of failing with EAGAIN, and every byte arrives in order.
TEST(WriteFull, WaitsOnAFullNonBlockingDescriptor) {
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC | O_NONBLOCK), 0);
  Fd r(p[0]), w(p[1]);
  ASSERT_EQ(::fcntl(r.get(), F_SETFL, 0), 0);  // the reader blocks
  std::string data(4 << 20, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4096);
  std::string got;
  std::thread reader([&] {
    char buf[65536];
    ssize_t n;
    while ((n = ::read(r.get(), buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
  });
  const Error err = WriteFull(w.get(), data);
  EXPECT_FALSE(err) << err.Text();
  w.Reset();
  reader.join();
  EXPECT_TRUE(got == data) << got.size();
}

TEST(WriteFull, ErrorsCarryTheErrno) {
  const Error err = WriteFull(-1, "x");
  EXPECT_EQ(ErrnoOf(err), EBADF);
  EXPECT_EQ(err.Text(), "bad file descriptor");
  EXPECT_FALSE(WriteFull(-1, ""));  // nothing to write, nothing tried
}

}  // namespace
}  // namespace fd_test
}  // namespace vantel::base
