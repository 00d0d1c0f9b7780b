// The session picker in the whole program, on a real terminal (a private
// tmux server at 80 × 24) against the daemon stand-in on the local route:
// the list as it loads and refreshes, the keys, the pins file and the
// pick-print line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/testing.h"
#include "cli/internal/verb_support/tmux_rig/attach_tmux_testutil.h"
#include "cli/internal/verb_support/verb_kit/cmd_run_test.h"
#include "cli/app/picker/picker_run.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "standin/harness.h"

namespace vantel::app::picker {
namespace picker_tmux_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using verb_kit::testing::TmuxRun;

const std::string kScenario = tmux_rig::PairedScenario(R"({"sessions": [
      {"sid": "alpha111x", "name": "alpha", "state": "live", "alive": true, "last_interact_at": 300},
      {"sid": "bravo222x", "name": "bravo", "state": "live", "alive": true, "last_interact_at": 200},
      {"sid": "ablaze33x", "name": "ablaze", "state": "live", "alive": true, "last_interact_at": 100}]})",
                                                       R"({"program": ["/bin/sh", "-i"]})");

class PickerTmux : public tmux_rig::PairedStandinTmux {
 protected:
  void SetUp() override { StartPaired(kScenario); }

  std::string Pick() const { return home_.path() + "/pick.json"; }
  std::string PinsFile() const {
    return home_.path() + "/.vantel/" + build_channel::StateName("session_pins.json");
  }
  std::vector<std::string> Env() const { return {"VANTEL_STATE_DIR=" + home_.path() + "/state"}; }

  // extra: further NAME=value settings of the program's environment.
  std::unique_ptr<TmuxRun> Start(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> env = Env();
    env.insert(env.end(), extra.begin(), extra.end());
    auto run = std::make_unique<TmuxRun>(home_.path(), std::vector<std::string>{"--pick-print", Pick(), "local"},
                                         env, verb_kit::testing::TmuxOptions{.cols = 80, .rows = 24});
    EXPECT_TRUE(run->started());
    // The daemon's list has arrived once its sessions are drawn (24 rows
    // show the first two).
    EXPECT_TRUE(run->WaitForScreen("bravo")) << run->Screen();
    return run;
  }
};

// The first screen: hints, the identity box, the tab counts and the rows in
// their group; Enter on a row writes the one pick-print line (0600) and
// ends the program without an attach.
TEST_F(PickerTmux, EnterPrintsThePickedSession) {
  auto run = Start();
  const std::string screen = run->Screen();
  EXPECT_THAT(screen, HasSubstr("new session (n)"));
  EXPECT_THAT(screen, HasSubstr("· via local"));
  EXPECT_THAT(screen, HasSubstr("Human 3"));
  EXPECT_THAT(screen, HasSubstr("Idle"));
  EXPECT_LT(screen.find("alpha"), screen.find("bravo"));
  ASSERT_TRUE(run->SendKeys({"Down", "Enter"}));
  EXPECT_EQ(run->WaitForExit(), 0) << run->Screen();
  const std::string line = vantel::testing::ReadFileOrEmpty(Pick());
  EXPECT_THAT(line, ::testing::StartsWith(R"({"gw":"local","box":")"));
  EXPECT_THAT(line, ::testing::EndsWith(R"(","user":"alice","sid":"alpha111x","beside":false})"
                                        "\n"));
  auto st = base::Stat(Pick());
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->mode & 0777, 0600u);
  EXPECT_EQ(Count("session.new"), 0);
}

// b picks beside; Esc then "[A" in one read is the up arrow, not an Esc.
TEST_F(PickerTmux, BesideAndAnArrowAfterEscape) {
  auto run = Start();
  ASSERT_TRUE(run->SendKeys({"Down", "Down", "Down"}));
  ASSERT_TRUE(run->SendKeys({"-l", "\x1b[A"}));
  ASSERT_TRUE(run->SendKeys({"b"}));
  EXPECT_EQ(run->WaitForExit(), 0) << run->Screen();
  EXPECT_THAT(vantel::testing::ReadFileOrEmpty(Pick()), HasSubstr(R"("sid":"bravo222x","beside":true})"));
}

// A lone Esc ends a pick-print picker with no pick.
TEST_F(PickerTmux, ALoneEscapeQuitsWithoutAFile) {
  auto run = Start();
  ASSERT_TRUE(run->SendKeys({"Escape"}));
  EXPECT_EQ(run->WaitForExit(), 0) << run->Screen();
  auto st = base::Stat(Pick());
  ASSERT_TRUE(st.ok());
  EXPECT_FALSE(st->exists);
}

// A session the daemon gains appears at the next refresh; / filters and
// underlines the match; r says "reloaded".
TEST_F(PickerTmux, RefreshSearchAndReload) {
  auto run = Start();
  ASSERT_FALSE(standin_->Command(
      R"(session-add {"sid": "delta444x", "name": "delta", "state": "live", "alive": true})"));
  ASSERT_TRUE(run->WaitForScreen("Human 4")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"/", "a", "b"}));
  ASSERT_TRUE(testing::Eventually([&] { return run->Screen().find("bravo") == std::string::npos; }))
      << run->Screen();
  EXPECT_THAT(run->Screen(), HasSubstr("ablaze"));
  EXPECT_THAT(run->Capture({"-e"}), HasSubstr("\x1b[4mab"));
  ASSERT_TRUE(run->SendKeys({"Escape", "r"}));
  ASSERT_TRUE(run->WaitForScreen("reloaded")) << run->Screen();
  EXPECT_THAT(run->Screen(), HasSubstr("bravo"));
}

// i pins the row: the notice, the file's form, and the pin after a restart.
TEST_F(PickerTmux, APinIsWrittenAndSurvivesARestart) {
  {
    auto run = Start();
    ASSERT_TRUE(run->SendKeys({"Down", "Down", "i"}));
    ASSERT_TRUE(run->WaitForScreen("pinned bravo222")) << run->Screen();
    EXPECT_THAT(run->Screen(), Not(HasSubstr("pinned bravo222x")));
    ASSERT_TRUE(run->SendKeys({"q"}));
    EXPECT_EQ(run->WaitForExit(), 0);
  }
  const std::string text = vantel::testing::ReadFileOrEmpty(PinsFile());
  // The key is the box's store key (its daemon instance) and the user.
  EXPECT_THAT(text, ::testing::StartsWith("{\n  \"pins\": {\n    \""));
  EXPECT_THAT(text, ::testing::EndsWith("/alice\": {\n      \"sids\": [\n        \"bravo222x\"\n      ]\n"
                                        "    }\n  }\n}"));
  auto st = base::Stat(PinsFile());
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->mode & 0777, 0600u);
  auto run = Start();
  const std::string screen = run->Screen();
  EXPECT_THAT(screen, HasSubstr("Pinned"));
  EXPECT_LT(screen.find("bravo"), screen.find("alpha"));
}

// The widths of the screen's rules (rows drawn only of "─"), top first.
std::vector<int> RuleWidths(const std::string& screen) {
  std::vector<int> out;
  for (const std::string& row : base::strings::Split(screen, "\n")) {
    const std::string r = base::strings::TrimRight(row, " ");
    if (r.empty()) continue;
    const std::string bare = base::strings::ReplaceAll(r, "─", "");
    if (bare.empty()) out.push_back(static_cast<int>(r.size() / std::string_view("─").size()));
  }
  return out;
}

// A session this client held last, at the width where the picker's rows are
// their widest: pinning it moves it to its own group and marks it, and the
// rules keep the width they had, short of the terminal's last column.
class PinnedRulesTmux : public tmux_rig::PairedStandinTmux {
 protected:
  void SetUp() override {
    StartPaired(tmux_rig::PairedScenario(
        R"({"sessions": [{"sid": "run-1", "name": "shell", "shell": "sh", "cols": 80, "rows": 24,
            "state": "running", "alive": true}]})",
        R"({"program": ["/bin/sh", "-i"], "env": {"PS1": "$ "}, "writers": {}})"));
  }
};

TEST_F(PinnedRulesTmux, PinningARowKeepsTheRulesWidth) {
  constexpr int kCols = 120;
  TmuxRun run(home_.path(), {"local", "-s", "run-1"},
              {"VANTEL_STATE_DIR=" + home_.path() + "/state", "SHELL=/bin/sh"},
              verb_kit::testing::TmuxOptions{.cols = kCols, .rows = 30});
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.WaitForScreen("$ ")) << run.Screen();
  ASSERT_TRUE(run.SendKeys({"C-]"}));
  ASSERT_TRUE(run.WaitForScreen("❯")) << run.Screen();
  ASSERT_TRUE(run.SendKeys({"-l", "/detach"}));
  ASSERT_TRUE(run.SendKeys({"Enter"}));
  ASSERT_TRUE(run.WaitForScreen("new session (n)")) << run.Screen();
  // The daemon's listing has come: before it the row is this device's
  // record alone, whose cells (and so the columns) are not the same.
  ASSERT_TRUE(run.WaitForScreen("idle")) << run.Screen();
  ASSERT_TRUE(run.SendKeys({"Down", "i"}));
  ASSERT_TRUE(run.WaitForScreen("pinned run-1")) << run.Screen();
  const std::string pinned = run.Screen();
  ASSERT_TRUE(run.SendKeys({"i"}));
  ASSERT_TRUE(run.WaitForScreen("unpinned run-1")) << run.Screen();
  const std::string unpinned = run.Screen();
  const std::vector<int> rules = RuleWidths(pinned);
  ASSERT_EQ(rules.size(), 2u) << pinned;  // the column header's and the group's
  const std::vector<int> flat = RuleWidths(unpinned);
  ASSERT_FALSE(flat.empty()) << unpinned;
  EXPECT_EQ(rules, std::vector<int>(rules.size(), flat.front())) << pinned << unpinned;
  for (int w : rules) EXPECT_LT(w, kCols) << pinned;
}

// A pins file that does not decode is left as it is; i says why.
TEST_F(PickerTmux, AnUndecodablePinsFileIsNotRewritten) {
  ASSERT_FALSE(base::MkdirAll(home_.path() + "/.vantel", 0700));
  ASSERT_FALSE(base::WriteFile(PinsFile(), R"({"pins":)", 0600));
  auto run = Start();
  ASSERT_TRUE(run->SendKeys({"Down", "i"}));
  ASSERT_TRUE(run->WaitForScreen("pin: ")) << run->Screen();
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(PinsFile()), R"({"pins":)");
}

// With the daemon gone after a good list, r keeps the rows from the cache
// and says so; once it is back, r says "reloaded" and the notice goes.
TEST_F(PickerTmux, TheCachedListStandsInWhileTheDaemonIsDown) {
  auto run = Start();
  ASSERT_FALSE(standin_->Command("down on"));
  ASSERT_TRUE(run->SendKeys({"r"}));
  ASSERT_TRUE(run->WaitForScreen("session info cached — relay unreachable")) << run->Screen();
  EXPECT_THAT(run->Screen(), HasSubstr("bravo"));
  ASSERT_FALSE(standin_->Command("down off"));
  ASSERT_TRUE(run->SendKeys({"r"}));
  ASSERT_TRUE(run->WaitForScreen("reloaded")) << run->Screen();
  EXPECT_THAT(run->Screen(), Not(HasSubstr("cached")));
}

// A list answer like the last one draws nothing: with the output piped
// from after the first answer, the terminal gets no byte by the time the
// third list is asked for (which the picker does only once the second
// answer was applied). The refresh comes every 300 ms here, not every 10 s.
TEST_F(PickerTmux, AnUnchangedAnswerWritesNothing) {
  auto run = Start({std::string(kPickerRefreshEnv) + "=300"});
  const std::string piped = home_.path() + "/piped";
  ASSERT_TRUE(run->PipeOutput(piped));
  const int asked = Count("session.list");
  ASSERT_TRUE(testing::Eventually([&] { return Count("session.list") >= asked + 2; }));
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(piped), "");
}

}  // namespace
}  // namespace picker_tmux_test
}  // namespace vantel::app::picker
