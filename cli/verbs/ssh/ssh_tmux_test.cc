// The ssh verb's questions, answered on a real terminal: a private tmux
// server runs the built program, the test reads the screen and types.
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/process.h"
#include "base/testing.h"
#include "cli/internal/verb_support/verb_kit/cmd_run_test.h"
#include "cli/internal/verb_support/verb_kit/cmd_test_main.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/config/ssh_config/ssh_config.h"

namespace vantel::verbs::ssh {
namespace ssh_tmux_test {
namespace {

using verb_kit::testing::Prog;
using verb_kit::testing::TmuxRun;

class SSHOnATerminal : public ::testing::Test {
 protected:
  // A skip in SetUp also skips the test body. The directory is made here because two of the tests
  // write their files before the program has run.
  void SetUp() override {
    if (!base::LookPath("tmux").ok()) GTEST_SKIP() << "no tmux";
    ASSERT_FALSE(base::MkdirAll(UserDir(), 0700));
  }
  std::string UserDir() const { return home_.Join(".vantel"); }
  std::string ConfigFile() const { return UserDir() + "/" + std::string(build_channel::Names().ClientConfigFile); }
  std::string SSHConfigFile() const { return UserDir() + "/ssh_config"; }
  std::string Read(const std::string& path) const { return vantel::testing::ReadFileOrEmpty(path); }

  // Runs the words, answers the question with y and gives the exit code; the
  // screen as it was at the end.
  int Answered(const std::vector<std::string>& args, const std::string& question, std::string* screen) {
    // Waits for the exact question before typing, so the answer cannot arrive ahead of the prompt.
    // The checks are EXPECT and not ASSERT, because ASSERT returns without a value and this
    // function gives an int.
    TmuxRun run(home_.path(), args);
    EXPECT_TRUE(run.started());
    EXPECT_TRUE(run.WaitForScreen(Prog() + ": " + question + "? [y/N] ")) << run.Screen();
    EXPECT_TRUE(run.SendKeys({"y", "Enter"}));
    // The exit is awaited before the screen is read, so lines printed after the answer are on it.
    int code = run.WaitForExit();
    *screen = run.Screen();
    return code;
  }

  vantel::testing::TempDir home_;
};

TEST_F(SSHOnATerminal, AddWithAUserAsksFirst) {
  std::string screen;
  // The words that are refused without a terminal in the process test pass here once y is typed.
  EXPECT_EQ(Answered({"ssh", "add", "bob@h2:2222"}, "add ssh host h2 with user bob", &screen), 0) << screen;
  client_config::Config c;
  ASSERT_FALSE(client_config::LoadFromWithEnv(ConfigFile(), "", c));
  EXPECT_EQ(c.Gateways["h2"].Kind, "ssh");
  std::vector<client_config::UserPref> users = c.GatewayUsers("h2");
  // Has to stop the test on a wrong size, because the next line reads element 0.
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].Name, "bob");
  EXPECT_NE(Read(SSHConfigFile()).find("\nHost h2\n    HostName h2\n    Port 2222\n"), std::string::npos);
}

TEST_F(SSHOnATerminal, RemovalOfTheOnlyHostOfAnSSHBoxIsRefused) {
  // Box build uses ssh transport and has h alone, so taking h away must be refused. h3 exists as a
  // gateway entry and gets no stanza, for the last part of the test.
  ASSERT_FALSE(base::WriteFile(
      ConfigFile(),
      R"({"boxes":{"0000000a":{"id":"0000000a","name":"build","ssh_hosts":["h"],"transport":"ssh"}},)"
      R"("gateways":{"h3":{"kind":"ssh"}}})",
      0600));
  ASSERT_FALSE(ssh_config::Add(SSHConfigFile(), ssh_config::Stanza{.Alias = "h"}));
  const std::string config_before = Read(ConfigFile());
  const std::string ssh_before = Read(SSHConfigFile());

  std::string screen;
  // Approval comes before RemoveHost, so the question is answered with y and the removal still
  // ends with 1.
  EXPECT_EQ(Answered({"ssh", "rm", "h"}, "remove ssh host h", &screen), 1);
  EXPECT_NE(screen.find(Prog() + ": ssh rm h: box build (0000000a) uses ssh transport and h is its only host "
                                 "\xE2\x80\x94 switch its transport"),
            std::string::npos)
      << screen;
  // RemoveHost refuses ahead of the stanza removal and the save, so neither file may differ.
  EXPECT_EQ(Read(ConfigFile()), config_before);
  EXPECT_EQ(Read(SSHConfigFile()), ssh_before);

  {
    // A host nothing names: no question, the refusal at once.
    TmuxRun run(home_.path(), {"ssh", "rm", "nope"});
    ASSERT_TRUE(run.started());
    // Run without Answered, which would wait for a question that must not come.
    EXPECT_EQ(run.WaitForExit(), 1);
    screen = run.Screen();
    EXPECT_NE(screen.find(Prog() + ": no such ssh host \"nope\""), std::string::npos) << screen;
    EXPECT_EQ(screen.find("[y/N]"), std::string::npos) << screen;
  }
  EXPECT_EQ(Read(ConfigFile()), config_before);

  // Known only to the configuration: noted, removed, saved.
  EXPECT_EQ(Answered({"ssh", "rm", "h3"}, "remove ssh host h3", &screen), 0) << screen;
  // HostNamed finds h3 by its gateway kind. The missing stanza then gives a note instead of a
  // failure, because the configuration knew the host.
  EXPECT_NE(screen.find("! no ssh_config stanza for h3 \xE2\x80\x94 removed it from its boxes"), std::string::npos)
      << screen;
  client_config::Config c;
  ASSERT_FALSE(client_config::LoadFromWithEnv(ConfigFile(), "", c));
  EXPECT_EQ(c.Gateways.count("h3"), 0u);
  // Still the text from the start of the test: neither the refused nor the accepted removal
  // rewrote the stanza of h.
  EXPECT_EQ(Read(SSHConfigFile()), ssh_before);
}

TEST_F(SSHOnATerminal, RemovalNotesTheBoxesItChanged) {
  // Build keeps h9 after h is gone, so its pin can move there. Lone loses its last host, but its
  // transport is not set to ssh, so it ends up without a route instead of blocking the removal.
  ASSERT_FALSE(base::WriteFile(
      ConfigFile(),
      R"({"boxes":{"0000000a":{"id":"0000000a","name":"build","ssh_hosts":["h","h9"],"pinned_host":"h"},)"
      R"("0000000b":{"id":"0000000b","name":"lone","ssh_hosts":["h"],"users":[{"name":"bob"}]}}})",
      0600));
  ASSERT_FALSE(ssh_config::Add(SSHConfigFile(), ssh_config::Stanza{.Alias = "h"}));
  ASSERT_FALSE(ssh_config::Add(SSHConfigFile(), ssh_config::Stanza{.Alias = "h9"}));

  std::string screen;
  EXPECT_EQ(Answered({"ssh", "rm", "h"}, "remove ssh host h", &screen), 0) << screen;
  const std::size_t repin = screen.find("-> box build: pinned host h \xE2\x86\x92 h9");
  const std::size_t routeless =
      screen.find("! box lone has no route left \xE2\x80\x94 add a host or switch its transport");
  EXPECT_NE(repin, std::string::npos) << screen;
  EXPECT_NE(routeless, std::string::npos) << screen;
  // SSHRm gathers the moved pins before the boxes without a route, and prints them in that order
  // after the save.
  EXPECT_LT(repin, routeless);

  client_config::Config c;
  ASSERT_FALSE(client_config::LoadFromWithEnv(ConfigFile(), "", c));
  // operator[] makes an empty entry for a missing key, so a lost box would fail this comparison
  // rather than crash.
  EXPECT_EQ(c.BoxSet["0000000a"].SSHHosts, std::vector<std::string>{"h9"});
  EXPECT_EQ(c.BoxSet["0000000a"].PinnedHost, "h9");
  auto stanzas = ssh_config::Load(SSHConfigFile());
  ASSERT_TRUE(stanzas.ok());
  // Comparing the whole list shows that h is gone, h9 is unchanged and nothing was added.
  EXPECT_EQ(*stanzas, (std::vector<ssh_config::Stanza>{{.Alias = "h9"}}));
}

}  // namespace
}  // namespace ssh_tmux_test
}  // namespace vantel::verbs::ssh
