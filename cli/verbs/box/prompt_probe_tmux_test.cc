// The menus' box prompts in a real terminal: the probe tool runs them under
// tmux, reading keys through the process's key pump, and writes each answer
// to a file.
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing.h"
#include "cli/internal/verb_support/verb_kit/cmd_run_test.h"

namespace vantel::verbs::box {
namespace prompt_probe_tmux_test {
namespace {

using verb_kit::testing::TmuxRun;

class PromptProbe : public ::testing::Test {
 protected:
  // Starts the probe on the steps and waits for the first one's box.
  std::unique_ptr<TmuxRun> Probe(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"--out", Answers()};
    argv.insert(argv.end(), args.begin(), args.end());
    verb_kit::testing::TmuxOptions opts;
    opts.cols = 80;
    opts.rows = 24;
    opts.program = vantel::testing::BinaryDir() + "/cli/verbs/box/prompt-probe";
    auto run = std::make_unique<TmuxRun>(home_.path(), argv, std::vector<std::string>{}, opts);
    EXPECT_TRUE(run->started());
    EXPECT_TRUE(run->WaitForScreen("step 1:")) << run->Screen();
    return run;
  }
  std::string Answers() const { return home_.Join("answers"); }
  // The answers once the probe has ended.
  std::string Finish(TmuxRun& run) {
    EXPECT_EQ(run.WaitForExit(), 0) << run.Screen();
    return vantel::testing::ReadFileOrEmpty(Answers());
  }

  vantel::testing::TempDir home_;
};

TEST_F(PromptProbe, YConfirmsAndTheKeysTypedAfterItAreDropped) {
  auto run = Probe({"confirm", "input"});
  ASSERT_TRUE(run->SendKeys({"-l", "Yxyz"}));
  ASSERT_TRUE(run->WaitForScreen("step 2: input")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"-l", "ok"}));
  ASSERT_TRUE(run->SendKeys({"Enter"}));
  EXPECT_EQ(Finish(*run), "1 confirm yes\n2 input ok ok\n");
}

TEST_F(PromptProbe, AnInputAtWidth30TakesAtMost24Characters) {
  auto run = Probe({"--width", "30", "input"});
  ASSERT_TRUE(run->SendKeys({"-l", "abcdefghijklmnopqrstuvwxyz0123"}));
  ASSERT_TRUE(run->SendKeys({"Enter"}));
  EXPECT_EQ(Finish(*run), "1 input ok abcdefghijklmnopqrstuvwx\n");
}

TEST_F(PromptProbe, KittyCtrlUClearsTheField) {
  auto run = Probe({"input"});
  ASSERT_TRUE(run->SendKeys({"-l", "abc"}));
  ASSERT_TRUE(run->SendKeys({"-H", "1b", "5b", "31", "31", "37", "3b", "35", "75"}));  // ESC[117;5u
  ASSERT_TRUE(run->SendKeys({"-l", "xy"}));
  ASSERT_TRUE(run->SendKeys({"Enter"}));
  EXPECT_EQ(Finish(*run), "1 input ok xy\n");
}

TEST_F(PromptProbe, EscAloneCancelsWhileEscWithItsSequenceMovesLeft) {
  auto run = Probe({"input", "input"});
  ASSERT_TRUE(run->SendKeys({"-l", "abc"}));
  ASSERT_TRUE(run->SendKeys({"Escape"}));
  ASSERT_TRUE(run->WaitForScreen("step 2: input")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"-l", "ab"}));
  ASSERT_TRUE(run->SendKeys({"-H", "1b", "5b", "44"}));  // ESC [ D in one write
  ASSERT_TRUE(run->SendKeys({"-l", "X"}));
  ASSERT_TRUE(run->SendKeys({"Enter"}));
  EXPECT_EQ(Finish(*run), "1 input cancel\n2 input ok aXb\n");
}

TEST_F(PromptProbe, ALongBracketedPasteFillsTheFieldAndItsTailIsNotTyped) {
  // Past the bytes a paste keeps: keys that would clear the field, type and
  // accept if the tail were read as keys.
  std::string body;
  for (int i = 0; i < 5000; ++i) body.push_back(static_cast<char>('a' + i % 26));
  body.replace(4500, 6, "\x15tail\r");
  const std::string file = home_.Join("paste");
  std::ofstream(file, std::ios::binary) << body;
  auto run = Probe({"--width", "30", "input"});
  // tmux brackets the paste itself: the probe asked for bracketed paste
  // before it drew its box.
  ASSERT_TRUE(run->Command({"load-buffer", file}));
  ASSERT_TRUE(run->Command({"paste-buffer", "-p", "-r"}));
  ASSERT_TRUE(run->WaitForScreen(body.substr(0, 24))) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"Enter"}));
  EXPECT_EQ(Finish(*run), "1 input ok " + body.substr(0, 24) + "\n");
}

}  // namespace
}  // namespace prompt_probe_tmux_test
}  // namespace vantel::verbs::box
