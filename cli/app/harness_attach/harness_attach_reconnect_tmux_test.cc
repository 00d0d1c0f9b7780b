// A harness attach whose stream drops: it resumes from the bytes shown,
// gives up after its span, tells a daemon too old from a harness that
// ended, and takes a stream that went silent for dead.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "base/wait_testutil.h"
#include "cli/app/harness_attach/harness_attach_tmux_test.h"
#include "cli/internal/config/build_channel/build_channel.h"

namespace vantel::app::harness_attach {
namespace harness_attach_reconnect_tmux_test {
namespace {

using namespace testing;  // NOLINT: the fixture, kRef, Eventually and Prog

// Screen lines that are exactly line.
int LinesEqual(const std::string& screen, const std::string& line) {
  int n = 0;
  for (const std::string& l : base::strings::Split(screen, "\n")) n += base::strings::TrimRight(l, " ") == line;
  return n;
}

TEST_F(HarnessAttachTmux, ADroppedStreamResumesFromTheBytesShownAndASplitReplayShowsOnce) {
  StartHarnesses("[" +
                 testing::ShellHarness(R"("replay_frames":3,"program":["/bin/sh","-c","printf 'replay-%s\\n' )"
                                       R"(ABCDEFGHIJKLMNOPQRSTUVWXYZ; exec /bin/sh"])") +
                 "]");
  auto run = Attach();
  ASSERT_TRUE(run->WaitForScreen("$ ")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"i=0; while [ $i -lt 15 ]; do i=$((i+1)); echo n$i; sleep 0.2; done", "Enter"}));
  ASSERT_TRUE(run->WaitForScreen("\nn2\n")) << run->Screen();
  Command(std::string("harness-drop ") + kRef);
  ASSERT_TRUE(run->WaitForScreen("reconnecting: ")) << run->Screen();
  ASSERT_TRUE(run->WaitForScreen("\nn15\n")) << run->Screen();
  ASSERT_TRUE(Eventually([&] { return InitLines().size() >= 2 && !EndOffsets().empty(); }));
  std::vector<base::json::Value> inits = InitLines();
  EXPECT_EQ(inits[1]["from_offset"].text(), std::to_string(EndOffsets()[0]));
  const std::string shown = run->Capture({"-S", "-"});
  EXPECT_EQ(LinesEqual(shown, "replay-ABCDEFGHIJKLMNOPQRSTUVWXYZ"), 1) << shown;
  for (int i = 1; i <= 15; ++i) EXPECT_EQ(LinesEqual(shown, "n" + std::to_string(i)), 1) << i << "\n" << shown;
  ASSERT_TRUE(run->SendKeys({"C-q"}));
  EXPECT_EQ(run->WaitForExit(), 0) << Stderr();
}

// The screen's text from the first text on to the end of its line, without
// its trailing blanks (the line follows the shell's prompt).
std::string LineStarting(const std::string& screen, const std::string& text) {
  for (const std::string& l : base::strings::Split(screen, "\n")) {
    const std::size_t at = l.find(text);
    if (at != std::string::npos) return base::strings::TrimRight(l.substr(at), " ");
  }
  return "";
}

// The daemon cuts the stream and answers the redial: the line names the cut,
// not a daemon that did not answer.
TEST_F(HarnessAttachTmux, AStreamCutWhileTheDaemonAnswersIsNamedAsACut) {
  StartHarnesses();
  auto run = Attach();
  ASSERT_TRUE(run->WaitForScreen("$ ")) << run->Screen();
  Command(std::string("harness-drop ") + kRef);
  ASSERT_TRUE(run->WaitForScreen("reconnecting: ")) << run->Screen();
  EXPECT_EQ(LineStarting(run->Screen(), "reconnecting: "), "reconnecting: the stream was cut (EOF)") << run->Screen();
  ASSERT_TRUE(Eventually([&] { return InitLines().size() >= 2; }));
  ASSERT_TRUE(run->SendKeys({"C-q"}));
  EXPECT_EQ(run->WaitForExit(), 0) << Stderr();
}

TEST_F(HarnessAttachTmux, GivesUpReconnectingAfterItsSpan) {
  StartHarnesses();
  auto run = Attach({kRef}, {"VANTEL_TEST_HARNESS_GIVE_UP_MS=3000"});
  ASSERT_TRUE(run->WaitForScreen("$ ")) << run->Screen();
  Command("down on");
  Command(std::string("harness-drop ") + kRef);
  EXPECT_EQ(run->WaitForExit(), 1);
  EXPECT_THAT(Stderr(), ::testing::StartsWith(Prog() + " harness attach: gave up reconnecting after 3s: "));
  EXPECT_EQ(run->Query("#{alternate_on}"), "0");
}

TEST_F(HarnessAttachTmux, AFirstStreamThatClosesBeforeAByteIsATooOldDaemonAndNotRetried) {
  StartHarnesses();
  Command("harness-eof-first 1");
  auto run = Attach();
  EXPECT_EQ(run->WaitForExit(), 1);
  EXPECT_EQ(Stderr(), Prog() + " harness attach: " + std::string(build_channel::Names().Daemon) +
                          " v0.5.0 on local predates harness verbs\n");
  EXPECT_EQ(InitLines().size(), 1u);
}

TEST_F(HarnessAttachTmux, AReconnectToAHarnessThatExitedEndsWithItsExitLine) {
  StartHarnesses();
  auto run = Attach();
  ASSERT_TRUE(run->WaitForScreen("$ ")) << run->Screen();
  // The stream goes silent, so the exit reaches the attach only by its status.
  Command(std::string("harness-silent ") + kRef);
  Command(std::string("harness-exit ") + kRef + " 1");
  Command("harness-eof-first 1");
  Command(std::string("harness-drop ") + kRef);
  EXPECT_EQ(run->WaitForExit(), 0) << Stderr();
  EXPECT_THAT(run->Screen(), ::testing::HasSubstr("2025-01-01-demo/web exited (code 1)\n"));
  EXPECT_EQ(InitLines().size(), 2u);
}

TEST_F(HarnessAttachTmux, ASilentStreamIsClosedAfterFourTicksAndReconnects) {
  StartHarnesses();
  auto run = Attach({kRef}, {"VANTEL_TEST_PING_MS=200"});
  ASSERT_TRUE(run->WaitForScreen("$ ")) << run->Screen();
  Command(std::string("harness-silent ") + kRef);
  ASSERT_TRUE(run->WaitForScreen("reconnecting: ")) << run->Screen();
  EXPECT_EQ(LineStarting(run->Screen(), "reconnecting: "), "reconnecting: the stream stopped answering keep-alives")
      << run->Screen();
  ASSERT_TRUE(Eventually([&] { return InitLines().size() >= 2; }));
  EXPECT_GE(Sent(protocol::pty::kKeepalive, AttachConns()[0]).size(), 4u);
  ASSERT_TRUE(run->SendKeys({"C-q"}));
  EXPECT_EQ(run->WaitForExit(), 0) << Stderr();
}

TEST_F(HarnessAttachTmux, TheDaemonsCloseEndsWithTheExitLineOrTheReason) {
  StartHarnesses();
  auto exits = Attach();
  ASSERT_TRUE(exits->WaitForScreen("$ ")) << exits->Screen();
  Command(std::string("harness-exit ") + kRef + " 1");
  EXPECT_EQ(exits->WaitForExit(), 0) << Stderr();
  EXPECT_THAT(exits->Screen(), ::testing::HasSubstr("2025-01-01-demo/web exited (code 1)\n"));
  EXPECT_EQ(Stderr(), "");
  EXPECT_EQ(Sent(protocol::pty::kRelease), std::vector<std::string>{std::string(1, '\0')});
}

TEST_F(HarnessAttachTmux, ACloseForAnotherReasonFailsWithIt) {
  StartHarnesses();
  auto run = Attach();
  ASSERT_TRUE(run->WaitForScreen("$ ")) << run->Screen();
  Command(std::string("harness-close ") + kRef + " kicked");
  EXPECT_EQ(run->WaitForExit(), 1);
  EXPECT_EQ(Stderr(), Prog() + " harness attach: kicked\n");
}

}  // namespace
}  // namespace harness_attach_reconnect_tmux_test
}  // namespace vantel::app::harness_attach
