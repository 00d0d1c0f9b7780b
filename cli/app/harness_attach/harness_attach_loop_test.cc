// The reconnect rules on an injected clock, the end lines, and an ACP
// harness's text on the raw terminal.
#include "cli/app/harness_attach/harness_attach_loop.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/clock.h"
#include "base/io.h"
#include "cli/app/harness_attach/harness_attach_acp.h"
#include "cli/internal/verb_support/verb_kit/cmd_test_main.h"

namespace vantel::app::harness_attach {
namespace harness_attach_loop_test {
namespace {

using namespace std::chrono_literals;

TEST(ReconnectPlan, DoublesFromHalfASecondToEightAndGivesUpAfterTheSpan) {
  base::FakeClock clock;
  ReconnectPlan plan(Backoff{}, clock);
  std::vector<base::Duration> delays;
  for (int i = 0; i < 6; ++i) {
    std::optional<base::Duration> d = plan.AfterFailure(i == 0);
    ASSERT_TRUE(d);
    delays.push_back(*d);
    clock.Advance(*d);
  }
  EXPECT_EQ(delays, (std::vector<base::Duration>{500ms, 1s, 2s, 4s, 8s, 8s}));
  // Attempts that read nothing share the window begun by the last good stream.
  clock.Advance(90s - 23500ms);
  EXPECT_EQ(plan.AfterFailure(false), std::nullopt);
  // A stream that read a frame begins a new window and a new series.
  EXPECT_EQ(plan.AfterFailure(true), std::optional<base::Duration>(500ms));
  EXPECT_EQ(plan.AfterFailure(false), std::optional<base::Duration>(1s));
}

TEST(HarnessEndLine, NamesHowTheHarnessEnded) {
  protocol::HarnessInfo info;
  info.state = "exited";
  info.exit_code = 1;
  EXPECT_EQ(HarnessEndLine("p/w", info), std::optional<std::string>("p/w exited (code 1)"));
  info.exit_code.reset();
  EXPECT_EQ(HarnessEndLine("p/w", info), std::optional<std::string>("p/w exited"));
  info.state = "interrupted";
  EXPECT_EQ(HarnessEndLine("p/\x1bw", info), std::optional<std::string>("p/?w interrupted"));
  info.state = "running";
  EXPECT_EQ(HarnessEndLine("p/w", info), std::nullopt);
}

constexpr char kChunk[] =
    R"({"kind":"update","update":{"update":{"sessionUpdate":"agent_message_chunk","content":{"text":"Hel"}}}})";
constexpr char kTool[] =
    R"({"kind":"update","update":{"update":{"sessionUpdate":"tool_call","toolCallId":"t1","title":"ls"}}})";

TEST(ACPAttach, PrintsWholeLinesOnceWithCRLFAndTheNoticeOnce) {
  verb_kit::testing::EnsureTree();
  ACPAttach acp;
  base::StringWriter out;
  acp.Announce(out, "p/a");
  acp.Announce(out, "p/a");
  EXPECT_EQ(out.data(), "view only · p/a — acp harness: send with " + verb_kit::testing::Prog() +
                            " message send h:p/a\r\n");
  out = base::StringWriter();
  const std::string tool = std::string(kTool) + "\n";
  EXPECT_EQ(acp.Render(out, tool.substr(0, 10)), 0);  // no line feed: nothing printed
  EXPECT_EQ(out.data(), "");
  EXPECT_EQ(acp.Render(out, tool.substr(10) + kChunk + "\n"), 2);
  EXPECT_EQ(out.data(), "tool ls (pending)\r\nHel");
  // Typing while the message line is open ends it first.
  acp.RefuseKeys(out);
  EXPECT_EQ(out.data(), "tool ls (pending)\r\nHel\r\nacp harness is view only\r\n");
}

TEST(ACPAttach, ARestartDropsTheLostStreamsPartialLineAndEndsAnOpenMessage) {
  ACPAttach acp;
  base::StringWriter out;
  EXPECT_EQ(acp.Render(out, std::string(kChunk) + "\n" + kTool), 1);
  acp.Restart(out);
  EXPECT_EQ(out.data(), "Hel\r\n");
  EXPECT_EQ(acp.Render(out, std::string(kTool) + "\n"), 1);
  EXPECT_EQ(out.data(), "Hel\r\ntool ls (pending)\r\n");
}

}  // namespace
}  // namespace harness_attach_loop_test
}  // namespace vantel::app::harness_attach
