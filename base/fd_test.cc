#include "base/fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace vantel::base {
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

}  // namespace
}  // namespace vantel::base
