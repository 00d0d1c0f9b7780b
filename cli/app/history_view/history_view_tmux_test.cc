// `/history` in the whole program on a real terminal (a private tmux server,
// 80 × 24) against the daemon stand-in: the windowed view of a long session
// opening on its newest lines, its jumps and bar, q giving the shell's
// screen back; and the raw pager of an old daemon.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/testing.h"
#include "cli/internal/verb_support/tmux_rig/attach_tmux_testutil.h"

namespace vantel::app::history_view {
namespace history_view_tmux_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using vantel::testing::Eventually;

std::string Scenario(const std::string& version, int lines) {
  return R"({"daemon_version":")" + version + R"(","auth":"required","login":{"unknown_keys":"accept"},)"
         R"("control":{"session.*":{"reply":{"history_lines":)" + std::to_string(lines) +
         R"(,"sessions":[{"sid":"s1","name":"shell","shell":"sh",)"
         R"("cols":80,"rows":24,"state":"running","alive":true}]}}},)"
         R"("pty":{"program":["/bin/sh"],"env":{"PS1":"$ "},"history":[],)"
         R"("shell":{"kind":"shell","name":"sh"},"bracketed_paste":"off"}})";
}

std::vector<std::string> Rows(const std::string& screen) {
  std::vector<std::string> rows;
  std::istringstream in(screen);
  for (std::string line; std::getline(in, line);) rows.push_back(line);
  return rows;
}

class HistoryTmux : public tmux_rig::LocalShellTmux {
 protected:
  std::string Scenario() const override { return history_view_tmux_test::Scenario("v0.4.7", 100000); }

  std::unique_ptr<verb_kit::testing::TmuxRun> OpenHistory() { return AttachAndCompose("/history"); }
};

class OldDaemonHistoryTmux : public HistoryTmux {
 protected:
  std::string Scenario() const override { return history_view_tmux_test::Scenario("v0.2.1", 30); }
};

class PagedDaemonHistoryTmux : public HistoryTmux {
 protected:
  std::string Scenario() const override { return history_view_tmux_test::Scenario("v0.2.2", 30); }
};

TEST_F(HistoryTmux, OpensOnTheNewestLinesJumpsAndGivesTheScreenBack) {
  auto run = OpenHistory();
  ASSERT_TRUE(run->WaitForScreen("history · shell · line 100,000 / 100,000 (100%)")) << run->Screen();
  std::vector<std::string> rows = Rows(run->Screen());
  ASSERT_GE(rows.size(), 24u) << run->Screen();
  // 19 rows of text ending on the newest line, two blank rows, the bar.
  EXPECT_THAT(rows[0], ::testing::StartsWith("s1 line 99981")) << run->Screen();
  EXPECT_THAT(rows[18], ::testing::StartsWith("s1 line 99999")) << run->Screen();
  EXPECT_THAT(rows[19], ::testing::MatchesRegex(" *")) << run->Screen();
  EXPECT_THAT(rows[20], ::testing::MatchesRegex(" *")) << run->Screen();
  EXPECT_THAT(rows[22], HasSubstr("line (↑↓) · page (PgUp/PgDn) · top/end (g/G) · jump (1-9) · find (f, /) · q"))
      << run->Screen();
  EXPECT_THAT(run->Screen(), Not(HasSubstr("shell-screen-mark"))) << "not on the alternate screen";

  EXPECT_TRUE(run->SendKeys({"g"}));
  ASSERT_TRUE(run->WaitForScreen("line 1 / 100,000 (0%)")) << run->Screen();
  EXPECT_THAT(Rows(run->Screen())[0], ::testing::StartsWith("s1 line 0")) << run->Screen();
  EXPECT_TRUE(run->SendKeys({"5"}));
  ASSERT_TRUE(run->WaitForScreen("line 50,001 / 100,000 (50%)")) << run->Screen();
  EXPECT_THAT(Rows(run->Screen())[0], ::testing::StartsWith("s1 line 50000")) << run->Screen();
  EXPECT_TRUE(run->SendKeys({"G"}));
  ASSERT_TRUE(run->WaitForScreen("line 100,000 / 100,000 (100%)")) << run->Screen();
  EXPECT_TRUE(run->SendKeys({"q"}));
  ASSERT_TRUE(run->WaitForScreen("shell-screen-mark")) << run->Screen();
  EXPECT_TRUE(Eventually([&] { return run->Screen().find("$ ") != std::string::npos; })) << run->Screen();
  EXPECT_THAT(run->Screen(), Not(HasSubstr("history · shell")));
}

TEST_F(OldDaemonHistoryTmux, PagesTheRawHistoryFromItsFirstLine) {
  auto run = OpenHistory();
  ASSERT_TRUE(run->WaitForScreen("history · shell")) << run->Screen();
  const std::vector<std::string> rows = Rows(run->Screen());
  EXPECT_THAT(rows[0], ::testing::StartsWith("s1 line 0")) << run->Screen();
  EXPECT_THAT(run->Screen(), HasSubstr("top/end (g/G) · find (f, /) · q")) << run->Screen();
  EXPECT_THAT(run->Screen(), Not(HasSubstr("jump (1-9)"))) << run->Screen();
  EXPECT_THAT(run->Screen(), Not(HasSubstr(" / 30"))) << "no position without a window";
  EXPECT_TRUE(run->SendKeys({"q"}));
  ASSERT_TRUE(run->WaitForScreen("shell-screen-mark")) << run->Screen();
}

// A daemon that pages but serves no lines by number: its whole transcript,
// from the first line, without a position.
TEST_F(PagedDaemonHistoryTmux, PagesTheWholeTranscript) {
  auto run = OpenHistory();
  ASSERT_TRUE(run->WaitForScreen("history · shell")) << run->Screen();
  EXPECT_THAT(Rows(run->Screen())[0], ::testing::StartsWith("s1 line 0")) << run->Screen();
  EXPECT_THAT(run->Screen(), Not(HasSubstr("older lines"))) << "nothing left out";
  EXPECT_THAT(run->Screen(), Not(HasSubstr("jump (1-9)"))) << run->Screen();
  EXPECT_TRUE(run->SendKeys({"G"}));
  ASSERT_TRUE(run->WaitForScreen("s1 line 29")) << run->Screen();
  EXPECT_TRUE(run->SendKeys({"q"}));
  ASSERT_TRUE(run->WaitForScreen("shell-screen-mark")) << run->Screen();
}

}  // namespace
}  // namespace history_view_tmux_test
}  // namespace vantel::app::history_view
