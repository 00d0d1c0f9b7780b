// The ssh route and remote socket discovery over a real sshd on 127.0.0.1.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <string>

#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/routes/route/control_exchange.h"
#include "cli/internal/routes/route/discover_socket.h"
#include "cli/internal/routes/route/real_sshd_test.h"
#include "cli/internal/routes/route/ssh_route.h"
#include "cli/internal/routes/route/stream.h"
#include "cli/internal/config/ssh_config/ssh_config.h"
#include "cli/internal/routes/ssh_tunnel/ssh_tunnel.h"

namespace vantel::route {
namespace ssh_route_sshd_test {
namespace {

using testutil::RealSSHD;

// Signal 0 delivers nothing and only probes, and the negative id addresses the whole process
// group. ESRCH alone counts as gone: a group that exists but may not be signalled fails with EPERM
// and is reported as still there.
bool GroupGone(pid_t pgid) { return ::kill(-pgid, 0) != 0 && errno == ESRCH; }

// Covers both lifetimes of a tunnel: listSessions opens and closes its own, then a stream opened
// by hand shows what exists while it lives and that Close removes it.
TEST_F(RealSSHD, ListsTheStandinsSessionsAndCloseLeavesNothing) {
  Start(R"("control":{"session.list":{"reply":{"sessions":[{"sid":"s1","name":"one"},{"sid":"s2"}]}}})");
  WriteGoodStanza();
  auto route = NewSSH(kAlias, standin_->socket_path(), "");
  SelectRoute(route);
  auto sessions = listSessions("", State());
  ASSERT_TRUE(sessions.ok()) << sessions.error().Text() << "\nsshd: " << SSHDLog();
  ASSERT_EQ(sessions->size(), 2u);
  EXPECT_EQ((*sessions)[0].sid, "s1");
  EXPECT_EQ((*sessions)[1].sid, "s2");
  auto log = standin_->FrameLog();
  ASSERT_TRUE(log.ok());
  int auth_frames = 0;
  for (const auto& line : *log) auth_frames += line.kind == "auth";
  EXPECT_GE(auth_frames, 2) << "the login went through sshd to the stand-in";
  // The listing must have removed its tunnel's folder by the time it returned, so this check does
  // not wait.
  EXPECT_TRUE(ForwardFolders().empty());

  auto stream = route->Open();
  ASSERT_TRUE(stream.ok()) << stream.error().Text();
  const pid_t group = ssh_tunnel::ProcessGroup(**stream);
  ASSERT_GT(group, 0);
  EXPECT_FALSE(GroupGone(group));
  EXPECT_EQ(ForwardFolders().size(), 1u);
  EXPECT_FALSE((*stream)->Close());
  // There is no polling after Close: the ssh group has to be gone and its folder removed before
  // Close returns, and a Close that left this to the background would fail here.
  EXPECT_TRUE(GroupGone(group));
  EXPECT_TRUE(ForwardFolders().empty());
}

// The socket path is copied before Stop, and the tunnel itself still comes up. The failure
// therefore appears only at login, and the text must be one login line followed by the two-line
// diagnosis.
TEST_F(RealSSHD, StoppedStandinIsDiagnosedAfterTheLoginError) {
  Start("");
  WriteGoodStanza();
  const std::string socket = standin_->socket_path();
  ASSERT_FALSE(standin_->Stop());
  auto opened = openStreamWalkV(*NewSSH(kAlias, socket, ""), State());
  ASSERT_FALSE(opened.ok());
  const std::string& text = opened.error().Text();
  const auto nl = text.find('\n');
  ASSERT_NE(nl, std::string::npos) << text;
  const std::string login_error = text.substr(0, nl);
  EXPECT_TRUE(base::strings::HasPrefix(login_error, "client_auth:")) << text;
  const std::string rule2 = "  the forward reached box but nothing accepted it at " + socket +
                            " — the local link may be off; run `" + std::string(build_channel::Names().Daemon) +
                            " local status` on that host";
  const std::string rest = text.substr(nl + 1);
  // "channel N: ..." with ssh's channel number.
  const std::string tail = ": open failed: connect failed: open failed\n" + rule2;
  ASSERT_TRUE(base::strings::HasPrefix(rest, "channel ")) << text;
  ASSERT_TRUE(base::strings::HasSuffix(rest, tail)) << text;
  // The 8 is the length of "channel ", so "channel 2: open failed..." leaves "2". The two
  // assertions above keep the subtraction from going below zero, because the prefix ends in a
  // space, the tail starts with a colon, and so they cannot overlap.
  const std::string number = rest.substr(8, rest.size() - 8 - tail.size());
  EXPECT_FALSE(number.empty()) << text;
  EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << text;
  const auto* diag = base::As<Diagnosed>(opened.error());
  ASSERT_NE(diag, nullptr);
  // The typed payload carries the diagnosis alone, without the login line that the full text puts
  // before it.
  EXPECT_EQ(diag->diag, rest);
  // sshd allowed the forward; only the missing socket failed it.
  EXPECT_FALSE(base::strings::Contains(SSHDLog(), "but the request was denied")) << SSHDLog();
  EXPECT_TRUE(ForwardFolders().empty());
}

// The refusal comes out of Open itself, before any login to the daemon. It must not be transient,
// since offering the same key again would get the same answer.
TEST_F(RealSSHD, UnknownKeyIsRefusedAndNotWorthRetrying) {
  Start("");
  WriteStanza(stranger_, known_hosts_);
  auto stream = NewSSH(kAlias, standin_->socket_path(), "")->Open();
  ASSERT_FALSE(stream.ok());
  EXPECT_EQ(stream.error().Text(),
            "ssh_tunnel: the ssh forward did not come up: root@127.0.0.1: Permission denied (publickey).\n"
            "  box refused every key ssh offered — add one to your agent (ssh-add) or name one in ~/.ssh/config");
  EXPECT_TRUE(base::Is(stream.error(), ssh_tunnel::ErrForwardFailed));
  EXPECT_FALSE(ssh_tunnel::Transient(stream.error()));
  EXPECT_TRUE(ForwardFolders().empty());
}

TEST_F(RealSSHD, UnknownHostKeyNamesTheProbe) {
  Start("");
  WriteStanza(id_, dir_.Join("sshd/empty_known_hosts"));
  auto stream = NewSSH(kAlias, standin_->socket_path(), "")->Open();
  ASSERT_FALSE(stream.ok());
  const std::string& text = stream.error().Text();
  // Only the start and the end are compared, which leaves room for whatever else ssh prints
  // between them.
  EXPECT_TRUE(base::strings::HasPrefix(text, "ssh_tunnel: the ssh forward did not come up: ")) << text;
  EXPECT_TRUE(base::strings::HasSuffix(text, "Host key verification failed.\n  the host key for box is unknown or "
                                             "has changed — run `ssh -F " +
                                                 ssh_config::DefaultPath() + " box` once and answer its prompt"))
      << text;
  EXPECT_FALSE(ssh_tunnel::Transient(stream.error()));
  EXPECT_TRUE(ForwardFolders().empty());
}

TEST_F(RealSSHD, DiscoveryFindsTheDaemonOnTheLoginPathOnly) {
  WriteGoodStanza();
  const std::string daemon(build_channel::Names().Daemon);
  // Without a login shell the daemon program is not found.
  SSHRun plain = defaultRunSSH(kAlias, {daemon, "socket"});
  EXPECT_TRUE(plain.error) << plain.output;
  EXPECT_TRUE(base::strings::Contains(plain.output, "command not found")) << plain.output;

  auto found = DiscoverSocket(defaultRunSSH, kAlias, "");
  ASSERT_TRUE(found.ok()) << found.error().Text();
  EXPECT_EQ(found->socket, "/run/remote/d.sock");
  EXPECT_FALSE(found->usedDefault);

  // A daemon that does not know the verb is no error: discovery falls back to the default path and
  // reports that through usedDefault.
  SetSocketVerb("unknown_command", "/run/remote/d.sock");
  auto old = DiscoverSocket(defaultRunSSH, kAlias, "");
  ASSERT_TRUE(old.ok()) << old.error().Text();
  EXPECT_EQ(old->socket, DefaultRemoteSocket());
  EXPECT_TRUE(old->usedDefault);

  // Two lines are ambiguous, so discovery fails instead of taking the first path or the default,
  // and quotes the answer with its newlines escaped.
  SetSocketVerb("two_lines", "/run/remote/d.sock");
  auto two = DiscoverSocket(defaultRunSSH, kAlias, "");
  ASSERT_FALSE(two.ok());
  EXPECT_EQ(two.error().Text(),
            daemon + " socket answered \"/run/remote/d.sock\\n/run/remote/d.sock.old\\n\", want one absolute path");
}

}  // namespace
}  // namespace ssh_route_sshd_test
}  // namespace vantel::route
