// The writer role across two attaches, --view, and an ACP harness's
// transcript as text, each in a tmux pane against the stand-in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/wait_testutil.h"
#include "cli/app/harness_attach/harness_attach_tmux_test.h"
#include "cli/internal/harnesses/acp_transcript/acp_transcript_text.h"

namespace vantel::app::harness_attach {
namespace harness_attach_roles_tmux_test {
namespace {

using namespace testing;  // NOLINT: the fixture, kRef, Eventually and Prog

constexpr char kViewOnly[] = "view only · 2025-01-01-demo/web — laptop holds the writer role";

TEST_F(HarnessAttachTmux, ASecondAttachViewsUntilCtrlTMovesTheRoleToIt) {
  StartHarnesses("[" + testing::ShellHarness() + "]", R"("take":true)");
  auto writer = Attach();
  ASSERT_TRUE(writer->WaitForScreen("$ ")) << writer->Screen();
  auto viewer = Attach({kRef}, {}, "", 1);
  ASSERT_TRUE(viewer->WaitForScreen(kViewOnly)) << viewer->Screen();
  ASSERT_TRUE(Eventually([&] { return AttachConns().size() == 2; }));
  const std::int64_t second = AttachConns()[1];
  ASSERT_TRUE(viewer->SendKeys({"-l", "typed"}));
  ASSERT_TRUE(viewer->SendKeys({"C-t"}));
  ASSERT_TRUE(Eventually([&] { return !Sent(protocol::pty::kPaneTake, second).empty(); }));
  EXPECT_EQ(Sent(protocol::pty::kPaneTake, second).size(), 1u);
  EXPECT_TRUE(Sent(protocol::pty::kInput, second).empty());
  // The role moved: the first attach now views, and the second's keys reach the shell.
  ASSERT_TRUE(writer->WaitForScreen(kViewOnly)) << writer->Screen();
  ASSERT_TRUE(viewer->SendKeys({"echo from-second", "Enter"}));
  ASSERT_TRUE(writer->WaitForScreen("\nfrom-second\n")) << writer->Screen();
  ASSERT_TRUE(viewer->SendKeys({"C-q"}));
  ASSERT_TRUE(writer->SendKeys({"C-q"}));
  EXPECT_EQ(viewer->WaitForExit(), 0) << Stderr(1);
  EXPECT_EQ(writer->WaitForExit(), 0) << Stderr();
}

TEST_F(HarnessAttachTmux, WithViewNoKeySizeOrTakeIsSentAndNoViewOnlyLineShows) {
  StartHarnesses();
  auto run = Attach({"--view", kRef});
  ASSERT_TRUE(run->WaitForScreen("$ ")) << run->Screen();
  ASSERT_TRUE(run->ResizeWindow(100, 30));
  ASSERT_TRUE(run->SendKeys({"-l", "typed"}));
  ASSERT_TRUE(run->SendKeys({"C-t"}));
  ASSERT_TRUE(run->SendKeys({"C-q"}));
  EXPECT_EQ(run->WaitForExit(), 0) << Stderr();
  for (std::uint8_t type : {protocol::pty::kInput, protocol::pty::kResize, protocol::pty::kPaneTake}) {
    EXPECT_TRUE(Sent(type).empty()) << int(type);
  }
  EXPECT_THAT(run->Screen(), ::testing::Not(::testing::HasSubstr("view only")));
  EXPECT_EQ(InitLines()[0]["view"].bool_value(), true);
}

// The fixture's lines as harness read prints them, line feeds as CR LF.
std::string FixtureText() {
  const std::string raw =
      vantel::testing::ReadFileOrEmpty(vantel::testing::SourceDir() + "/standin/ravudid/fixtures/acp_two_turns.jsonl");
  std::vector<std::string> lines = base::strings::Split(raw, "\n");
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return base::strings::ReplaceAll(acp_transcript::RenderACPTranscript(lines), "\n", "\r\n");
}

TEST_F(HarnessAttachTmux, AnACPHarnessPrintsItsTranscriptAsTextViewOnly) {
  const std::string ref = "2025-01-01-demo/agent";
  StartHarnesses(R"([{"harness":"2025-01-01-demo/agent","state":"running","transport":"acp","agent":"x",)"
                 R"("transcript":true}])");
  const std::string piped = home_.Join("pane.out");
  auto run = Attach({ref}, {}, "", 0, WaitForGo());
  ASSERT_TRUE(run->PipeOutput(piped));
  Go();
  const std::string notice = "view only · " + ref + " — acp harness: send with " + Prog() + " message send h:" + ref;
  const std::string head = notice + "\r\n" + FixtureText();
  ASSERT_TRUE(Eventually([&] { return vantel::testing::ReadFileOrEmpty(piped).find(head) != std::string::npos; }))
      << vantel::testing::ReadFileOrEmpty(piped);
  Command("acp-append " + ref + R"( {"kind":"restored","replayed":2})");
  ASSERT_TRUE(run->WaitForScreen("-- restored, 2 replayed")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"x"}));
  ASSERT_TRUE(Eventually([&] {
    return vantel::testing::ReadFileOrEmpty(piped).ends_with("\r\nacp harness is view only\r\n");
  })) << vantel::testing::ReadFileOrEmpty(piped);
  Command("harness-drop " + ref);
  ASSERT_TRUE(Eventually([&] { return InitLines().size() >= 2; }));
  std::vector<base::json::Value> inits = InitLines();
  const std::size_t fixture_lines =
      base::strings::Split(vantel::testing::ReadFileOrEmpty(vantel::testing::SourceDir() +
                                                            "/standin/ravudid/fixtures/acp_two_turns.jsonl"),
                           "\n")
          .size() -
      1;
  EXPECT_EQ(inits[1]["from_offset"].text(), std::to_string(fixture_lines + 1));
  EXPECT_EQ(inits[0]["view"].bool_value(), true);
  ASSERT_TRUE(run->SendKeys({"C-q"}));
  EXPECT_EQ(run->WaitForExit(), 0) << Stderr();
  EXPECT_EQ(testing::Occurrences(vantel::testing::ReadFileOrEmpty(piped), notice), 1);
  EXPECT_TRUE(Sent(protocol::pty::kInput).empty());
}

}  // namespace
}  // namespace harness_attach_roles_tmux_test
}  // namespace vantel::app::harness_attach
