// Making a grant on a real terminal: a private tmux server runs the built
// program against the daemon stand-in, the test reads the question and
// answers it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/files.h"
#include "cli/verbs/message/message_testutil.h"

namespace vantel::verbs::message {
namespace grant_tmux_test {
namespace {

using verb_kit::testing::TmuxRun;
using testing::Prog;

class GrantOnATerminal : public testing::MessageProcess {
 protected:
  void SetUp() override {
    if (!base::LookPath("tmux").ok()) GTEST_SKIP() << "no tmux";
    MessageProcess::SetUp();
    StartMessages();
  }
  // The program's words after -i and alice's key, the environment Launch() gives
  // plus extra.
  std::unique_ptr<TmuxRun> Start(const std::vector<std::string>& words, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"-i", key_};
    args.insert(args.end(), words.begin(), words.end());
    std::vector<std::string> env = {"TZ=UTC", "VANTEL_STATE_DIR=" + home_.Join("state")};
    env.insert(env.end(), extra.begin(), extra.end());
    auto run = std::make_unique<TmuxRun>(home_.path(), args, env);
    EXPECT_TRUE(run->started());
    return run;
  }
};

constexpr const char* kQuestion = ": grant l:2025-01-01-x access to s:w1? [y/N] ";

TEST_F(GrantOnATerminal, YesMakesTheGrant) {
  auto run = Start({"grant", "l:2025-01-01-x", "s:w1"});
  ASSERT_TRUE(run->WaitForScreen(Prog() + kQuestion)) << run->Screen();
  EXPECT_TRUE(Requests("grant.new").empty()) << "asked before dialling";
  ASSERT_TRUE(run->SendKeys({"y", "Enter"}));
  EXPECT_EQ(run->WaitForExit(), 0) << run->Screen();
  EXPECT_NE(run->Screen().find("granted g1 l:2025-01-01-x -> s:w1 text,read until project-end"), std::string::npos)
      << run->Screen();
  EXPECT_EQ(Payloads("grant.new"), std::vector<std::string>{R"({"agent":"l:2025-01-01-x","target":"s:w1"})"});
}

TEST_F(GrantOnATerminal, AnythingButYesMakesNone) {
  auto run = Start({"grant", "l:2025-01-01-x", "s:w1"});
  ASSERT_TRUE(run->WaitForScreen(Prog() + kQuestion)) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"n", "Enter"}));
  EXPECT_EQ(run->WaitForExit(), 1) << run->Screen();
  EXPECT_NE(run->Screen().find(Prog() + " grant: grant l:2025-01-01-x access to s:w1 refused: not confirmed"),
            std::string::npos)
      << run->Screen();
  EXPECT_EQ(Connections(), 0);
}

TEST_F(GrantOnATerminal, ALoopBoundRunIsNotAsked) {
  auto run = Start({"grant", "l:2025-01-01-x", "s:w1"}, {"LOOP_BOUND_PROJECT=1"});
  EXPECT_EQ(run->WaitForExit(), 1) << run->Screen();
  const std::string screen = run->Screen();
  EXPECT_NE(screen.find(Prog() + " grant: grant l:2025-01-01-x access to s:w1 refused: LOOP_BOUND_PROJECT is set"),
            std::string::npos)
      << screen;
  EXPECT_EQ(screen.find("[y/N]"), std::string::npos) << screen;
  EXPECT_EQ(Connections(), 0);
}

}  // namespace
}  // namespace grant_tmux_test
}  // namespace vantel::verbs::message
