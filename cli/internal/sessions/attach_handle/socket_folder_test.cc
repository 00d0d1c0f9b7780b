// The socket folder's proof and the creation of a socket in it, over real
// folders; "another user" is nobody (65534), by chown, so these cases need
// root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/fd.h"
#include "base/files.h"
#include "base/testing.h"
#include "base/unix_socket.h"
#include "cli/internal/sessions/attach_handle/attach_handle.h"

namespace vantel::attach_handle {
namespace socket_folder_test {
namespace {

constexpr uid_t kNobody = 65534;
const std::string kNotPrivate = "attach_handle: socket directory is not private to this user: ";

class SocketFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to give folders to another user (chown)";
  }

 public:
  std::string Mkdir(const std::string& name, mode_t mode, uid_t owner = 0) {
    const std::string p = tmp_.Join(name);
    EXPECT_FALSE(base::MkdirAll(p, 0700));
    EXPECT_EQ(::chmod(p.c_str(), mode), 0);
    EXPECT_EQ(::chown(p.c_str(), owner, owner == 0 ? 0 : owner), 0);
    return p;
  }
  vantel::testing::TempDir tmp_;
};

TEST_F(SocketFolder, RefusesWhatIsNotPrivate) {
  struct Case {
    std::string name;
    std::function<std::string(SocketFolder&)> make;  // the folder to prove
    std::function<std::string(SocketFolder&)> want;  // the whole refusal
  };
  const std::vector<Case> cases = {
      {"group bits", [](SocketFolder& t) { return t.Mkdir("g/a", 0750); },
       [](SocketFolder& t) { return kNotPrivate + t.tmp_.Join("g/a"); }},
      {"other bits", [](SocketFolder& t) { return t.Mkdir("o/a", 0701); },
       [](SocketFolder& t) { return kNotPrivate + t.tmp_.Join("o/a"); }},
      {"another owner", [](SocketFolder& t) { return t.Mkdir("n/a", 0700, kNobody); },
       [](SocketFolder& t) { return kNotPrivate + t.tmp_.Join("n/a"); }},
      {"another user's parent, 0755",
       [](SocketFolder& t) {
         t.Mkdir("p", 0755, kNobody);
         return t.Mkdir("p/a", 0700);
       },
       [](SocketFolder& t) { return kNotPrivate + t.tmp_.Join("p") + " is writable by another user"; }},
      {"another user's link",
       [](SocketFolder& t) {
         t.Mkdir("l/real", 0700);
         const std::string link = t.tmp_.Join("l/link");
         EXPECT_EQ(::symlink("real", link.c_str()), 0);
         EXPECT_EQ(::lchown(link.c_str(), kNobody, kNobody), 0);
         return link;
       },
       [](SocketFolder& t) { return kNotPrivate + t.tmp_.Join("l/link") + " is a symlink owned by another user"; }},
  };
  for (const Case& c : cases) {
    const std::string dir = c.make(*this);
    base::Result<PrivateDir> got = ResolvePrivateDir(dir);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_TRUE(base::Is(got.error(), kErrNotPrivate)) << c.name;
    EXPECT_EQ(got.error().Text(), c.want(*this)) << c.name;
    // Listening there is refused the same way, and nothing is made.
    base::Result<MadeSocket> made = CreateSocket(dir + "/x.sock");
    ASSERT_FALSE(made.ok()) << c.name;
    EXPECT_EQ(made.error().Text(), c.want(*this)) << c.name;
    EXPECT_FALSE(base::Lstat(dir + "/x.sock")->exists) << c.name;
  }
}

TEST_F(SocketFolder, OurOwnLinkIsFollowed) {
  const std::string real = Mkdir("real", 0700);
  const std::string link = tmp_.Join("link");
  ASSERT_EQ(::symlink("real", link.c_str()), 0);
  base::Result<PrivateDir> got = ResolvePrivateDir(link);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(got->path, real);
  base::Result<MadeSocket> made = CreateSocket(link + "/x.sock");
  ASSERT_TRUE(made.ok()) << made.error().Text();
  EXPECT_EQ(made->path, real + "/x.sock");
}

// The walk for a user who is not root: root's folders pass unless anyone
// may write them without the sticky bit; another user's never.
TEST_F(SocketFolder, AncestorsOfAnotherUser) {
  constexpr uid_t kUser = 1000;
  struct Case {
    mode_t mode;
    uid_t owner;
    bool passes;
  };
  const std::vector<Case> cases = {
      {01777, 0, true}, {0775, 0, true}, {0755, 0, true}, {0777, 0, false}, {0700, kUser, true}, {0755, kNobody, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string top = Mkdir("w" + std::to_string(n++), c.mode, c.owner);
    const std::string mine = top + "/mine";
    ASSERT_FALSE(base::MkdirAll(mine, 0700));
    ASSERT_EQ(::chown(mine.c_str(), kUser, kUser), 0);
    base::Error err = WalkAncestors(mine, kUser);
    EXPECT_EQ(!err, c.passes) << std::oct << c.mode << " " << c.owner << ": " << err.Text();
    if (err) {
      EXPECT_EQ(err.Text(), kNotPrivate + top + " is writable by another user");
    }
  }
}

TEST_F(SocketFolder, AFolderSwappedWhileTheSocketIsMadeIsLeftAlone) {
  const std::string dir = tmp_.Join("rt/vantel/attach");
  ASSERT_FALSE(base::MkdirAll(dir, 0700));
  ScopedAfterListen swap([&](const std::string& folder) {
    // Someone moves our folder away and puts another in its place, with a
    // file of the socket's name.
    ASSERT_EQ(::rename(folder.c_str(), (folder + ".old").c_str()), 0);
    ASSERT_FALSE(base::MkdirAll(folder, 0700));
    ASSERT_FALSE(base::WriteFile(folder + "/x.sock", "theirs"));
  });
  base::Result<MadeSocket> made = CreateSocket(dir + "/x.sock");
  ASSERT_FALSE(made.ok());
  EXPECT_TRUE(base::Is(made.error(), kErrNotPrivate));
  EXPECT_EQ(made.error().Text(), kNotPrivate + dir + " changed while the socket was created");
  // Nothing was unlinked by path: their file stays; our socket went from
  // the folder it was made in, through the descriptor held on it.
  EXPECT_EQ(*base::ReadFile(dir + "/x.sock"), "theirs");
  EXPECT_FALSE(base::Lstat(dir + ".old/x.sock")->exists);
}

TEST_F(SocketFolder, PathLimitAndWhatStandsAtThePath) {
  // Exactly 100 bytes is made; 101 is refused.
  const std::string base_dir = tmp_.Join("d");
  const std::size_t pad = 100 - base_dir.size() - std::string("/.sock").size();
  const std::string at100 = base_dir + "/" + std::string(pad, 'h') + ".sock";
  ASSERT_EQ(at100.size(), 100u);
  base::Result<MadeSocket> ok = CreateSocket(at100);
  ASSERT_TRUE(ok.ok()) << ok.error().Text();
  struct stat st {};
  ASSERT_EQ(::lstat(at100.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::lstat(base_dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const std::string at101 = base_dir + "/" + std::string(pad + 1, 'h') + ".sock";
  base::Result<MadeSocket> over = CreateSocket(at101);
  ASSERT_FALSE(over.ok());
  EXPECT_TRUE(base::Is(over.error(), kErrSocketPathTooLong));
  EXPECT_EQ(over.error().Text(),
            "attach_handle: socket path too long: \"" + at101 + "\" is 101 bytes, over our 100-byte margin");

  // A live socket is refused and kept.
  const std::string held = base_dir + "/held.sock";
  base::Result<MadeSocket> first = CreateSocket(held);
  ASSERT_TRUE(first.ok()) << first.error().Text();
  base::Result<MadeSocket> again = CreateSocket(held);
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(base::Is(again.error(), kErrSocketHeld));
  EXPECT_EQ(again.error().Text(), "attach_handle: socket is held by a running attach: " + held);
  ASSERT_EQ(::lstat(held.c_str(), &st), 0);

  // A dead one (nobody listens: the dial is refused) is replaced.
  ASSERT_FALSE(first->listener->CloseKeepingPath());
  ASSERT_TRUE(base::Lstat(held)->exists);
  base::Result<MadeSocket> replaced = CreateSocket(held);
  ASSERT_TRUE(replaced.ok()) << replaced.error().Text();
  EXPECT_TRUE(base::DialUnix(held, std::chrono::seconds(20)).ok());

  // Anything else is refused and kept.
  const std::string file = base_dir + "/file.sock";
  ASSERT_FALSE(base::WriteFile(file, "mine"));
  base::Result<MadeSocket> onfile = CreateSocket(file);
  ASSERT_FALSE(onfile.ok());
  EXPECT_TRUE(base::Is(onfile.error(), kErrNotSocket));
  EXPECT_EQ(onfile.error().Text(), "attach_handle: path exists and is not a socket: " + file);
  EXPECT_EQ(*base::ReadFile(file), "mine");
}

// A listener too busy to take another connection is an attach at work: its
// socket must not be taken for a dead one.
TEST_F(SocketFolder, AListenerWithAFullBacklogIsHeld) {
  const std::string dir = Mkdir("busy", 0700);
  const std::string path = dir + "/busy.sock";
  base::Fd ln(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::strncpy(sa.sun_path, path.c_str(), sizeof sa.sun_path - 1);
  ASSERT_EQ(::bind(ln.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(::listen(ln.get(), 0), 0);
  // Fill the backlog: connects that nobody accepts, until one would block.
  std::vector<base::Fd> waiting;
  for (int i = 0; i < 64; ++i) {
    base::Fd c(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const int rc = ::connect(c.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    if (rc != 0) {
      ASSERT_EQ(errno, EAGAIN) << std::strerror(errno);
      break;
    }
    waiting.push_back(std::move(c));
  }
  base::Error err = ClearStaleSocket(path);
  EXPECT_TRUE(base::Is(err, kErrSocketHeld)) << err.Text();
  EXPECT_EQ(err.Text(), "attach_handle: socket is held by a running attach: " + path);
  EXPECT_TRUE(base::Lstat(path)->exists);
}

}  // namespace
}  // namespace socket_folder_test
}  // namespace vantel::attach_handle
