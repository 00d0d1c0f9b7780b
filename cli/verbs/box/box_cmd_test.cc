// The box verb as a whole program: its usage failures, and `box adopt`
// asked on a real terminal (a private tmux server), answered by typing.
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/process.h"
#include "base/testing.h"
#include "cli/internal/verb_support/verb_kit/cmd_run_test.h"
#include "cli/internal/verb_support/verb_kit/cmd_test_main.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/sessions/local_session/local_session.h"

namespace vantel::verbs::box {
namespace box_cmd_test {
namespace {

using verb_kit::testing::Prog;
using verb_kit::testing::RunProgram;
using verb_kit::testing::TmuxRun;

TEST(BoxVerb, UsageFailures) {
  vantel::testing::TempDir home;
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err_first_line;  // "" for none
  };
  const Case cases[] = {
      {{"box"}, 2, Prog() + ": box: name a subcommand"},
      {{"box", "adopt", "x"}, 2, Prog() + ": box adopt: takes <instance> <box>, got 1 arguments"},
      {{"box", "adopt", "x", "y", "z"}, 2, Prog() + ": box adopt: takes <instance> <box>, got 3 arguments"},
      {{"box", "frob"}, 2, Prog() + ": box: unknown subcommand \"frob\""},
  };
  for (const Case& c : cases) {
    verb_kit::testing::RunOutcome r = RunProgram(home.path(), c.args);
    EXPECT_EQ(r.code, c.code) << c.args.back() << r.err;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.err_first_line);
    EXPECT_EQ(r.out, "");
  }
}

TEST(BoxVerb, AHelpWordAnywherePrintsThePage) {
  vantel::testing::TempDir home;
  const std::string adopt_page = RunProgram(home.path(), {"box", "adopt", "--help"}).out;
  const std::string box_page = RunProgram(home.path(), {"box", "--help"}).out;
  ASSERT_NE(adopt_page.find("<instance> <box>"), std::string::npos) << adopt_page;
  ASSERT_NE(adopt_page, box_page);
  struct Case {
    std::vector<std::string> args;
    const std::string* page;
  };
  const Case cases[] = {
      {{"box", "adopt", ".bad", "--help", "x"}, &adopt_page},  // the words are never looked at
      {{"box", "adopt", "-h"}, &adopt_page},
      {{"box", "frob", "-help"}, &box_page},
      {{"box", "x", "y", "--h"}, &box_page},
  };
  for (const Case& c : cases) {
    verb_kit::testing::RunOutcome r = RunProgram(home.path(), c.args);
    EXPECT_EQ(r.code, 0) << c.args[1] << r.err;
    EXPECT_EQ(r.out, *c.page) << c.args[1];
    EXPECT_EQ(r.err, "");
  }
}

class BoxAdoptOnATerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!base::LookPath("tmux").ok()) GTEST_SKIP() << "no tmux";
    ASSERT_FALSE(base::MkdirAll(home_.Join(".vantel"), 0700));
    ASSERT_FALSE(base::WriteFile(
        ConfigFile(),
        R"({"boxes":{"0000000c":{"id":"0000000c","name":"work","ssh_hosts":["w"],"instance_ids":["inst-a"]},)"
        R"("0000000d":{"id":"0000000d","name":"play","ssh_hosts":["p"]}}})",
        0600));
  }
  std::string ConfigFile() const {
    return home_.Join(".vantel/" + std::string(build_channel::Names().ClientConfigFile));
  }
  std::string Read() const { return vantel::testing::ReadFileOrEmpty(ConfigFile()); }
  // A session record of the instance in the store under HOME.
  std::string Record(const std::string& instance) {
    auto s = local_session::Create(instance, "w", "alice", "main", 1, "sid1", "/sock");
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().Text());
    return s.ok() ? (*s)->meta().LocalID : "";
  }
  std::string BoxOf(const std::string& instance, const std::string& id) {
    auto s = local_session::Open(instance, id);
    return s.ok() ? (*s)->meta().BoxID : "<unopened>";
  }
  // Runs box adopt, answers the question and gives the exit code and screen.
  int Adopt(const std::string& instance, const std::string& box, const std::string& question,
            const std::string& answer, std::string* screen, const std::vector<std::string>& env = {}) {
    TmuxRun run(home_.path(), {"box", "adopt", instance, box}, env);
    EXPECT_TRUE(run.started());
    if (!question.empty()) {
      EXPECT_TRUE(run.WaitForScreen(Prog() + ": " + question + "? [y/N] ")) << run.Screen();
      EXPECT_TRUE(run.SendKeys({answer, "Enter"}));
    }
    int code = run.WaitForExit();
    *screen = run.Screen();
    return code;
  }

  vantel::testing::TempDir home_;
  vantel::testing::ScopedEnv home_env_{"HOME", home_.path()};
  vantel::testing::ScopedEnv state_env_{"VANTEL_STATE_DIR", std::nullopt};
  vantel::testing::ScopedEnv loop_env_{"LOOP_BOUND_PROJECT", std::nullopt};
};

TEST_F(BoxAdoptOnATerminal, AnsweredYesAddsTheInstanceAndStampsItsRecords) {
  const std::string id = Record("inst-new");
  std::string screen;
  EXPECT_EQ(Adopt("inst-new", "play", "adopt devbox instance inst-new into box play (0000000d)", "y", &screen), 0)
      << screen;
  EXPECT_NE(screen.find("adopted inst-new into play\n"), std::string::npos) << screen;
  client_config::Config c;
  ASSERT_FALSE(client_config::LoadFromWithEnv(ConfigFile(), "", c));
  EXPECT_EQ(c.BoxSet.at("0000000d").InstanceIDs, std::vector<std::string>{"inst-new"});
  EXPECT_EQ(BoxOf("inst-new", id), "0000000d");
}

TEST_F(BoxAdoptOnATerminal, ALoopBoundRunIsRefusedBeforeAnythingIsWritten) {
  const std::string id = Record("inst-new");
  const std::string before = Read();
  std::string screen;
  EXPECT_EQ(Adopt("inst-new", "play", "", "", &screen, {"LOOP_BOUND_PROJECT=1"}), 1) << screen;
  EXPECT_NE(screen.find(Prog() + " box adopt: adopt devbox instance inst-new into box play (0000000d) refused: "
                                 "LOOP_BOUND_PROJECT is set"),
            std::string::npos)
      << screen;
  EXPECT_EQ(screen.find("[y/N]"), std::string::npos) << screen;
  EXPECT_EQ(Read(), before);
  EXPECT_EQ(BoxOf("inst-new", id), "");
}

TEST_F(BoxAdoptOnATerminal, AnsweredNoWritesNothing) {
  const std::string id = Record("inst-new");
  const std::string before = Read();
  std::string screen;
  EXPECT_EQ(Adopt("inst-new", "play", "adopt devbox instance inst-new into box play (0000000d)", "n", &screen), 1)
      << screen;
  EXPECT_NE(screen.find("refused: not confirmed"), std::string::npos) << screen;
  EXPECT_EQ(Read(), before);
  EXPECT_EQ(BoxOf("inst-new", id), "");
}

// The box already holds the instance (its save worked, the rebind did not):
// adopting into it again binds the records and saves nothing; another box is
// still refused.
TEST_F(BoxAdoptOnATerminal, TheOwningBoxAgainRestampsAndSavesNothing) {
  const std::string id = Record("inst-a");
  const std::string before = Read();
  std::string screen;
  EXPECT_EQ(Adopt("inst-a", "work", "adopt devbox instance inst-a into box work (0000000c)", "y", &screen), 0)
      << screen;
  EXPECT_NE(screen.find("adopted inst-a into work\n"), std::string::npos) << screen;
  EXPECT_EQ(Read(), before);
  EXPECT_EQ(BoxOf("inst-a", id), "0000000c");

  EXPECT_EQ(Adopt("inst-a", "play", "", "", &screen), 1) << screen;
  EXPECT_NE(screen.find(Prog() + " box adopt: the instance already belongs to box work"), std::string::npos)
      << screen;
  EXPECT_EQ(Read(), before);
}

}  // namespace
}  // namespace box_cmd_test
}  // namespace vantel::verbs::box
