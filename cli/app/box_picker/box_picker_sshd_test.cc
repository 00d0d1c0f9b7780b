// An ssh pick in the whole program over a real sshd on loopback (as root):
// the host added with the program's `ssh add`, the daemon socket asked of
// the host once (by the box's advert hello) and remembered, the attach through the tunnel to the
// daemon stand-in, and the next ssh pick asking nothing.
//
// The ssh route logs in as the picked user, and sshd takes only accounts
// the machine has: the box's user here is the account the test runs as.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/wait_testutil.h"
#include "cli/app/box_picker/box_picker.h"
#include "cli/internal/config/client_config/update.h"
#include "cli/internal/routes/route/discover_socket.h"
#include "cli/internal/routes/route/real_sshd_test.h"
#include "cli/internal/verb_support/verb_kit/cmd_run_test.h"

namespace vantel::app::box_picker {
namespace box_picker_sshd_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using verb_kit::testing::TmuxOptions;
using verb_kit::testing::TmuxRun;
using vantel::testing::Eventually;

std::string Account() {
  const passwd* pw = ::getpwuid(::getuid());
  return pw != nullptr ? pw->pw_name : "root";
}

class BoxPickerSSHD : public route::testutil::RealSSHD {
 protected:
  void SetUp() override {
    RealSSHD::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!base::LookPath("tmux").ok()) GTEST_SKIP() << "no tmux";
    user_ = Account();
    daemon_ = client_auth::testkeys::StartStandin(
        R"({"auth":"required","daemon_version":"v0.5.0","login":{"users":{")" + user_ + R"(":{"enrolled":[")" +
        client_auth::testkeys::PubLine(key_) +
        R"("]}}},"control":{"session.*":{"reply":{"sessions":[{"sid":"s1viassh","name":"one","state":"live",)"
        R"("alive":true}]}}}})");
    ASSERT_TRUE(daemon_);
    // The host's daemon program answers its socket verb with the stand-in's
    // socket, and notes each question.
    SetSocketVerb("path", daemon_->socket_path());
    const std::string wrapper = dir_.Join("rbin/" + std::string(build_channel::Names().Daemon));
    auto text = base::ReadFile(wrapper);
    ASSERT_TRUE(text.ok());
    ASSERT_FALSE(base::WriteFile(wrapper, "#!/bin/sh\necho \"$*\" >> " + Asked() + "\n" + text->substr(10), 0755));

    auto added = verb_kit::testing::RunProgram(dir_.Join("home"), {"ssh", "add", "h1"});
    ASSERT_EQ(added.code, 0) << added.err;
    // ssh reads `~` as the passwd home, not $HOME: every file it uses is named.
    const std::string path = ssh_config::DefaultPath();
    auto stanza = base::ReadFile(path);
    ASSERT_TRUE(stanza.ok());
    const std::string host = "Host h1\n";
    const auto at = stanza->find(host);
    ASSERT_NE(at, std::string::npos) << *stanza;
    stanza->insert(at + host.size(), "    HostName 127.0.0.1\n    Port " + std::to_string(port_) +
                                         "\n    User root\n    IdentityFile " + id_ +
                                         "\n    IdentitiesOnly yes\n    UserKnownHostsFile " + known_hosts_ + "\n");
    ASSERT_FALSE(base::WriteFile(path, *stanza));

    client_config::Config cfg;
    ASSERT_FALSE(client_config::Load(cfg));
    ASSERT_FALSE(cfg.AddGatewayUser("h1", user_));
    cfg.SetGatewayUserPaired("h1", user_, "SHA256:cached");
    ASSERT_TRUE(client_config::Update(cfg).ok());
  }

  std::string Asked() const { return dir_.Join("asked"); }
  int Questions() const {
    int n = 0;
    for (const std::string& l : base::strings::Split(vantel::testing::ReadFileOrEmpty(Asked()), "\n")) {
      n += l == "socket";
    }
    return n;
  }
  int Lists() const {
    auto log = daemon_->FrameLog();
    int n = 0;
    if (log.ok()) {
      for (const standin::FrameLogLine& l : *log) n += l.dir == "in" && l.verb == "session.list";
    }
    return n;
  }

  std::string user_;
  std::unique_ptr<standin::DaemonStandin> daemon_;
};

TEST_F(BoxPickerSSHD, AnSSHPickAsksForTheSocketOnceAndAttachesThroughTheTunnel) {
  const std::string home = dir_.Join("home");
  TmuxOptions opts{.cols = 100, .rows = 30};
  opts.before = "while [ ! -e " + dir_.Join("go") + " ]; do sleep 0.02; done";
  TmuxRun run(home, {"-i", key_},
              {"TMPDIR=" + dir_.Join("tmp"), "SSH_AUTH_SOCK=", "VANTEL_ICONS=text", "TZ=UTC",
               "VANTEL_STATE_DIR=" + dir_.Join("state"), "USER=" + user_},
              opts);
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.PipeOutput(dir_.Join("out")));
  ASSERT_FALSE(base::WriteFile(dir_.Join("go"), ""));
  ASSERT_TRUE(run.WaitForScreen("Vantel Boxes")) << run.Screen();
  ASSERT_TRUE(run.WaitForScreen(" h1 ")) << run.Screen();
  // The box's advert hello, dialled as the picker opens, asks first and
  // remembers the socket; the picker takes it in as an outside change of
  // the file, and the pick then asks nothing.
  ASSERT_TRUE(run.WaitForScreen("config changed — reloaded")) << run.Screen();
  EXPECT_EQ(Questions(), 1);
  ASSERT_TRUE(run.SendKeys({"s"}));
  ASSERT_TRUE(run.WaitForScreen("s1viassh")) << run.Screen() << SSHDLog();
  EXPECT_EQ(Questions(), 1);
  EXPECT_THAT(vantel::testing::ReadFileOrEmpty(dir_.Join("out")),
              Not(HasSubstr("asking h1 for its " + std::string(build_channel::Names().Daemon) + " socket…")));
  client_config::Config cfg;
  ASSERT_FALSE(client_config::Load(cfg));
  EXPECT_EQ(cfg.DiscoveredSocket("h1"), daemon_->socket_path());

  // The next ssh pick, from the session picker's box key, asks nothing.
  const int lists = Lists();
  ASSERT_TRUE(run.SendKeys({"g"}));
  ASSERT_TRUE(run.WaitForScreen("Vantel Boxes")) << run.Screen();
  ASSERT_TRUE(run.SendKeys({"s"}));
  ASSERT_TRUE(Eventually([&] { return Lists() > lists; })) << run.Screen();
  ASSERT_TRUE(run.WaitForScreen("s1viassh")) << run.Screen();
  EXPECT_EQ(Questions(), 1);
}

// In process, over the same sshd: a daemon program whose socket verb never
// answers is given up at the limit, and the pick goes on with the default.
// The limit leaves a loaded machine time to log in and ask first.
TEST_F(BoxPickerSSHD, AHangingSocketVerbGivesTheDefaultSocketAtTheLimit) {
  WriteGoodStanza();
  ASSERT_FALSE(base::WriteFile(dir_.Join("rbin/" + std::string(build_channel::Names().Daemon)),
                               "#!/bin/sh\necho \"$*\" >> " + Asked() + "\nexec sleep 60\n", 0755));
  DiscoveryLimitFn saved = DiscoveryLimit();
  DiscoveryLimit() = [] { return std::chrono::seconds(6); };
  GatewayUI ui;
  ui.cfg = std::make_shared<client_config::Config>();
  ui.cfg->Gateways[kAlias].Kind = "ssh";
  ui.runSSH = BoundedRunSSH;
  ui.width = 100;
  ui.height = 30;
  ui.out = [](std::string_view) {};
  EXPECT_EQ(ui.ResolveSSHSocket(kAlias), route::DefaultRemoteSocket());
  EXPECT_EQ(Questions(), 1);  // it was asked, over ssh
  EXPECT_EQ(ui.cfg->DiscoveredSocket(kAlias), "");
  DiscoveryLimit() = saved;
}

}  // namespace
}  // namespace box_picker_sshd_test
}  // namespace vantel::app::box_picker
