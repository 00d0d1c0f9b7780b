/*
 * Tests the local link against real unix sockets in temporary folders. The open tests cover a
 * missing socket, a listening one and one whose mode forbids connecting; each failure is checked
 * for its sentinel and its cause. The permission case needs an unprivileged user, so under root it
 * starts a copy of the test binary as nobody. The choice of socket is tested with HOME and the
 * system path both replaced for the scope of the test.
 */
#include "cli/internal/routes/local_transport/local_transport.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/fd.h"
#include "base/files.h"
#include "base/process.h"
#include "base/testing.h"
#include "base/unix_socket.h"
#include "cli/internal/config/build_channel/build_channel.h"

namespace vantel::local_transport {
namespace local_transport_test {
namespace {

TEST(LocalOpen, NothingListeningIsNoDaemon) {
  testing::TempDir dir;
  const std::string path = dir.Join("none.sock");
  auto r = Open(path);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.error(), ErrNoDaemon));
  EXPECT_FALSE(base::Is(r.error(), ErrPermissionDenied));
  EXPECT_TRUE(base::Is(r.error(), base::kNotExist));
  // The path appears twice in the text: once added by Open and once from the dial error it wraps.
  EXPECT_EQ(r.error().Text(), ErrNoDaemon.Text() + " " + path + ": dial unix " + path +
                                  ": connect: no such file or directory");
  EXPECT_TRUE(base::Is(Probe(path), ErrNoDaemon));
}

TEST(LocalOpen, ListeningSocketOpensAndProbes) {
  testing::TempDir dir;
  const std::string path = dir.Join("d.sock");
  auto ln = base::ListenUnix(path);
  ASSERT_TRUE(ln.ok()) << ln.error().Text();
  auto conn = Open(path);
  ASSERT_TRUE(conn.ok()) << conn.error().Text();
  // The connection succeeds before Accept is called, because the kernel queues it on the listening
  // socket.
  auto peer = (*ln)->Accept();
  ASSERT_TRUE(peer.ok());
  ASSERT_TRUE((*conn)->Write("x").ok());
  char c = 0;
  auto n = (*peer)->Read(&c, 1);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(c, 'x');
  EXPECT_TRUE(Probe(path).ok());
}

// Root connects to any socket whatever its mode, so as root the test runs
// `name` in a copy of this binary as the unprivileged user nobody (the build
// folder need not be readable by nobody; the copy's folder is).
void RunAsNobody(const std::string& name) {
  testing::TempDir dir;
  // Nobody must be able to enter this folder to execute the copy inside it.
  ASSERT_FALSE(base::Chmod(dir.path(), 0755));
  auto self = base::ReadRegularFile("/proc/self/exe", std::size_t(1) << 30);
  ASSERT_TRUE(self.ok()) << self.error().Text();
  const std::string copy = dir.Join("test");
  ASSERT_FALSE(base::WriteFile(copy, *self, 0755));
  // The copy makes its own temporary folder and socket, so it gets a TMPDIR that nobody owns; the
  // outer folder is not writable for that user.
  const std::string scratch = dir.Join("tmp");
  ASSERT_EQ(::mkdir(scratch.c_str(), 0700), 0);
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  ASSERT_EQ(::chown(scratch.c_str(), nobody->pw_uid, nobody->pw_gid), 0) << std::strerror(errno);
  base::ProcessSpec launch;
  launch.argv = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", copy,
               "--gtest_filter=" + name};
  launch.env = {"TMPDIR=" + scratch};
  launch.dir = scratch;
  base::RunResult run = base::Run(launch, base::Deadline{}, {.combine_output = true});
  ASSERT_FALSE(run.error) << run.error.Text();
  EXPECT_TRUE(run.status.success()) << run.status.String() << "\n" << run.out;
  // Skipped or filtered out would also exit 0.
  EXPECT_NE(run.out.find("[  PASSED  ] 1 test."), std::string::npos) << run.out;
}

TEST(LocalOpen, PermissionRefusalKeepsCause) {
  // In the copy the effective user is no longer root, so this branch is skipped there and the real
  // check below runs.
  if (::geteuid() == 0) {
    RunAsNobody("LocalOpen.PermissionRefusalKeepsCause");
    return;
  }
  testing::TempDir dir;
  const std::string path = dir.Join("p.sock");
  // Connecting to a unix socket needs write permission on its file, so mode 0000 makes the kernel
  // refuse with EACCES.
  auto ln = base::ListenUnix(path, 0000);
  ASSERT_TRUE(ln.ok());
  auto r = Open(path);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.error(), ErrPermissionDenied));
  EXPECT_TRUE(base::Is(r.error(), base::kPermission));
}

TEST(Forbidden, Table) {
  EXPECT_TRUE(forbidden(base::ErrnoError(EACCES)));
  // A permission error is recognised inside a path error as well as bare, and EPERM counts the
  // same as EACCES.
  EXPECT_TRUE(forbidden(base::PathError("dial unix", "/x", EPERM)));
  EXPECT_FALSE(forbidden(base::ErrnoError(ENOENT)));
  EXPECT_FALSE(forbidden(base::Error()));
}

TEST(DefaultSocket, Choice) {
  testing::TempDir dir;
  const std::string system = dir.Join("system.sock");
  // Captures system by reference, so system must be declared first and outlive this replacement.
  ScopedSystemSocket sys([&] { return system; });
  const auto& names = build_channel::Names();
  {
    testing::ScopedEnv home("HOME", dir.path());
    const std::string user =
        base::filepath::Join(dir.path(), names.UserDir, names.UserDataDir, "local.sock");
    EXPECT_EQ(DefaultSocket(), user);  // neither exists: the per-user path
    ASSERT_TRUE(base::WriteFile(system, "").ok());
    // An ordinary empty file is enough to win, since the choice looks at existence and never
    // dials.
    EXPECT_EQ(DefaultSocket(), system);  // the system path wins when it exists
  }
  // Calls systemSocket directly, past the replaced step, to check the real path.
  EXPECT_EQ(systemSocket(), base::filepath::Join(names.RunDir("linux"), "local.sock"));
}

}  // namespace
}  // namespace local_transport_test
}  // namespace vantel::local_transport
