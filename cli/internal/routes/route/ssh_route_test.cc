// The ssh route through a scripted `ssh` on PATH (the tunnel's fake, which
// forwards to the daemon stand-in on this machine). The real sshd runs in
// ssh_route_sshd_test.cc.
#include "cli/internal/routes/route/ssh_route.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "base/strings.h"
#include "cli/internal/routes/relay_select/relay_errors.h"
#include "cli/internal/routes/route/control_exchange.h"
#include "cli/internal/routes/route/logged_in_standin_test.h"
#include "cli/internal/routes/route/stream.h"
#include "cli/internal/config/ssh_config/ssh_config.h"
#include "cli/internal/routes/ssh_tunnel/ssh_tunnel.h"

namespace vantel::route {
namespace ssh_route_test {
namespace {

// One scripted session, enough to tell a real reply from an empty list.
constexpr char kSessions[] = R"("control":{"session.list":{"reply":{"sessions":[{"sid":"s1","name":"one"}]}}})";

// Points HOME, PATH and TMPDIR into the test's own directory, so the route finds the fake ssh,
// reads no configuration of the user running the tests, and leaves its forward folders where they
// can be counted.
class SSHRouteFake : public testutil::LoggedInStandin {
 protected:
  void SetUp() override {
    LoggedInStandin::SetUp();
    ASSERT_FALSE(base::MkdirAll(dir_.Join("bin")));
    ASSERT_FALSE(base::MkdirAll(dir_.Join("tmp")));
    // The link has to be called ssh, since the program is looked up by that name on PATH.
    ASSERT_FALSE(base::Symlink(testing::SourceDir() + "/cli/internal/routes/ssh_tunnel/testdata/fake_ssh",
                               dir_.Join("bin/ssh")));
  }
  void TearDown() override {
    // Tunnels that a failed test left open are closed before the base fixture goes away beneath
    // them.
    ssh_tunnel::CloseAll();
    LoggedInStandin::TearDown();
  }

  // A directory that cannot be read gives false, so a broken setup fails the test instead of
  // passing as no folders.
  bool NoForwardFolders() const {
    auto names = base::Readdir(dir_.Join("tmp"));
    if (!names.ok()) return false;
    for (const auto& n : *names) {
      if (base::strings::HasPrefix(n, "vantel-ssh")) return false;
    }
    return true;
  }

  // These members are built after the base class, so dir_ is ready for them, and they stay in
  // force through SetUp, the test body and TearDown.
  testing::ScopedEnv home_{"HOME", dir_.Join("home")};
  // The fake ssh first; ssh-keygen and the rest from the usual places.
  testing::ScopedEnv path_{"PATH", dir_.Join("bin") + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "")};
  testing::ScopedEnv tmpdir_{"TMPDIR", dir_.Join("tmp")};
  // The fake writes the arguments it was started with here, and the listing test reads them back.
  testing::ScopedEnv log_{"FAKE_SSH_ARGV_LOG", dir_.Join("argv.json")};
};

TEST_F(SSHRouteFake, IsANamedRelayFreeRoute) {
  auto r = NewSSH("box", "/run/d.sock", "bob");
  EXPECT_EQ(r->Name(), "box");
  EXPECT_FALSE(r->HasRelay());
  EXPECT_EQ(r->kind(), Kind::kSSH);
  EXPECT_EQ(viaFor(r.get()), "ssh");
  // RemoteSocket belongs to SSHRoute and not to the base type, hence the cast.
  EXPECT_EQ(static_cast<const SSHRoute&>(*r).RemoteSocket(), "/run/d.sock");
  SelectRoute(r);
  EXPECT_EQ(relayFreeRoute(), r);
  EXPECT_EQ(clientVia(), "ssh");
}

TEST_F(SSHRouteFake, ListsSessionsWithTheProgramsSshConfig) {
  Start(kSessions);
  // The stanza holds only an alias, which is enough because the fake does not need a host name to
  // connect to.
  ASSERT_FALSE(ssh_config::Add(ssh_config::DefaultPath(), ssh_config::Stanza{.Alias = "box"}));
  SelectRoute(NewSSH("box", standin_->socket_path(), "bob"));
  auto sessions = listSessions("", State());
  ASSERT_TRUE(sessions.ok()) << sessions.error().Text();
  ASSERT_EQ(sessions->size(), 1u);
  EXPECT_EQ((*sessions)[0].sid, "s1");

  std::vector<std::string> argv;
  ASSERT_FALSE(base::json::Unmarshal(testing::ReadFileOrEmpty(dir_.Join("argv.json")), argv));
  ASSERT_GE(argv.size(), 4u);
  EXPECT_NE(std::find(argv.begin(), argv.end(), ssh_config::DefaultPath()), argv.end());
  // The destination comes last, after "--", so ssh cannot take an alias that begins with a dash
  // for an option.
  EXPECT_EQ(std::vector<std::string>(argv.end() - 2, argv.end()), (std::vector<std::string>{"--", "bob@box"}));
  EXPECT_EQ(ssh_tunnel::LiveCount(), 0u);
  EXPECT_TRUE(NoForwardFolders());
}

TEST_F(SSHRouteFake, LoginFailureCarriesTheTunnelDiagnosis) {
  Start("");
  const std::string socket = standin_->socket_path();
  ASSERT_FALSE(standin_->Stop());
  auto route = NewSSH("box", socket, "");
  auto opened = openStreamWalkV(*route, State());
  ASSERT_FALSE(opened.ok());
  // The expected text comes from Classify with the same alias and socket, so the test pins how the
  // error is put together and not the wording of the remedy.
  const std::string diag = ssh_tunnel::Classify("channel 2: open failed: connect failed: No such file or directory",
                                                "box", socket, "");
  const auto* d = base::As<Diagnosed>(opened.error());
  ASSERT_NE(d, nullptr) << opened.error().Text();
  EXPECT_EQ(d->diag, diag);
  const std::string& text = opened.error().Text();
  ASSERT_TRUE(base::strings::HasSuffix(text, "\n" + diag)) << text;
  // Taking off the diagnosis and the one newline before it must leave a single line, the login
  // error.
  EXPECT_FALSE(base::strings::Contains(text.substr(0, text.size() - diag.size() - 1), "\n")) << text;
  EXPECT_TRUE(base::Is(opened.error(), relay_select::kErrRelayWalkAborted));
  EXPECT_TRUE(NoForwardFolders());
}

// Live tunnels are counted for the whole process, not by route: closing through route a must also
// end the stream that b opened.
TEST_F(SSHRouteFake, CloseLiveEndsTheTunnelsOfEveryRoute) {
  Start("");
  auto a = NewSSH("a", standin_->socket_path(), "");
  auto b = NewSSH("b", standin_->socket_path(), "");
  auto sa = a->Open();
  auto sb = b->Open();
  ASSERT_TRUE(sa.ok() && sb.ok());
  EXPECT_EQ(ssh_tunnel::LiveCount(), 2u);
  static_cast<const SSHRoute&>(*a).CloseLive();
  EXPECT_EQ(ssh_tunnel::LiveCount(), 0u);
  EXPECT_TRUE((*sa)->closed() && (*sb)->closed());
  EXPECT_TRUE(NoForwardFolders());
}

}  // namespace
}  // namespace ssh_route_test
}  // namespace vantel::route
