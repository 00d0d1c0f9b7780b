// The resume reports of a whole attach on a real terminal, its bytes read
// through tmux's pipe: one report for the attached session, none again on a
// reconnect to the same session, a clear at /quit, and the token in no
// child's environment. Reports need a user other than root: the program
// runs as nobody through setpriv.
#include <gtest/gtest.h>

#include <unistd.h>

#include "base/files.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/testing.h"
#include "cli/internal/verb_support/tmux_rig/attach_tmux_testutil.h"
#include "core/program_resume/program_resume.h"

namespace vantel::app::attach_wiring {
namespace resume_wiring_tmux_test {
namespace {

using vantel::testing::Eventually;
using verb_kit::testing::TmuxRun;

// The bodies of the OSC 7577 sequences in bytes, in order.
std::vector<std::string> ResumeBodies(const std::string& bytes) {
  std::vector<std::string> out;
  for (std::size_t at = bytes.find("\x1b]7577;"); at != std::string::npos; at = bytes.find("\x1b]7577;", at + 1)) {
    const std::size_t start = at + 7;
    const std::size_t end = bytes.find_first_of("\x07\x1b", start);
    if (end == std::string::npos) break;
    out.push_back(bytes.substr(start, end - start));
  }
  return out;
}

class ResumeTmux : public tmux_rig::LocalShellTmux {
 protected:
  // The program as uid 65534 with token, its output piped to a file.
  std::unique_ptr<TmuxRun> AttachAsNobody(const std::string& token) {
    // Everything under the private HOME becomes the other user's.
    EXPECT_TRUE(base::Run(base::ProcessSpec{.argv = {"chown", "-R", "65534:65534", home_.path()}}, {}).status.success());
    std::vector<std::string> args{"--reuid=65534", "--regid=65534", "--clear-groups",
                                  verb_kit::testing::ProgramBinary(), "local", "-s", "s1"};
    auto run = std::make_unique<TmuxRun>(
        home_.path(), args,
        std::vector<std::string>{"USER=alice", "VANTEL_STATE_DIR=" + StateDir(), "SHELL=/bin/sh",
                                 "OSC7577_TOKEN=" + token},
        verb_kit::testing::TmuxOptions{.cols = 80, .rows = 24, .before = "until [ -e " + bytes_.Join("go") +
                                                                          " ]; do sleep 0.05; done",
                                       .program = "setpriv"});
    EXPECT_TRUE(run->started());
    // The pipe is in place before the program starts: its first bytes count.
    EXPECT_TRUE(run->PipeOutput(bytes_.Join("out")));
    EXPECT_FALSE(base::WriteFile(bytes_.Join("go"), "", 0644));
    return run;
  }
  std::string Bytes() { return base::ReadFile(bytes_.Join("out")).value_or(""); }
  vantel::testing::TempDir bytes_;
};

TEST_F(ResumeTmux, OneReportForTheSessionAndAClearAtQuit) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run the program as another user (setpriv)";
  const std::string token(22, 'k');
  auto run = AttachAsNobody(token);
  ASSERT_TRUE(Eventually([&] { return run->Screen().find("$ ") != std::string::npos; })) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"-l", "echo tok=${OSC7577_TOKEN}=end"}));
  ASSERT_TRUE(run->SendKeys({"Enter"}));
  ASSERT_TRUE(Eventually([&] { return run->Screen().find("tok==end") != std::string::npos; })) << run->Screen();
  std::vector<std::string> bodies = ResumeBodies(Bytes());
  ASSERT_EQ(bodies.size(), 1u) << run->Screen();
  const program_resume::Verdict v = program_resume::Check(bodies[0], token, base::Time::Now(), 0);
  ASSERT_EQ(v.Outcome, program_resume::Outcome::kAccepted);
  EXPECT_EQ(v.Resume.Argv, (std::vector<std::string>{verb_kit::testing::ProgramBinary(), "alice@local", "-s", "s1"}));

  ASSERT_TRUE(run->SendKeys({"C-]"}));
  ASSERT_TRUE(run->SendKeys({"-l", "/quit"}));
  ASSERT_TRUE(run->SendKeys({"Enter"}));
  ASSERT_TRUE(Eventually([&] { return ResumeBodies(Bytes()).size() == 2; })) << run->Screen();
  bodies = ResumeBodies(Bytes());
  EXPECT_TRUE(program_resume::Check(bodies[1], token, base::Time::Now(), 0).Resume.Clear);
}

TEST_F(ResumeTmux, AReconnectToTheSameSessionAddsNoReport) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run the program as another user (setpriv)";
  auto run = AttachAsNobody(std::string(22, 'k'));
  ASSERT_TRUE(Eventually([&] { return run->Screen().find("$ ") != std::string::npos; })) << run->Screen();
  ASSERT_TRUE(Eventually([&] { return ResumeBodies(Bytes()).size() == 1; })) << run->Screen();
  ASSERT_FALSE(daemon_->Command("down on"));
  ASSERT_FALSE(daemon_->Command("drop"));
  ASSERT_TRUE(run->WaitForScreen("d detach   q quit")) << run->Screen();
  ASSERT_FALSE(daemon_->Command("down off"));
  ASSERT_TRUE(Eventually([&] { return daemon_->PtyInitConns().size() == 2; })) << run->Screen();
  // The shell answers through the second stream once the box is gone.
  ASSERT_TRUE(Eventually([&] {
    return run->Screen().find("reconnecting\xE2\x80\xA6") == std::string::npos &&
           run->Query("#{pane_title}").starts_with("\xE2\x97\x8F ");  // "● "
  })) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"-l", "echo back-$((40+2))"}));
  ASSERT_TRUE(run->SendKeys({"Enter"}));
  ASSERT_TRUE(run->WaitForScreen("back-42")) << run->Screen();
  EXPECT_EQ(ResumeBodies(Bytes()).size(), 1u);
}

TEST_F(ResumeTmux, AShortTokenGivesNoReport) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run the program as another user (setpriv)";
  auto run = AttachAsNobody(std::string(21, 'k'));
  ASSERT_TRUE(Eventually([&] { return run->Screen().find("$ ") != std::string::npos; })) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"-l", "echo tok=${OSC7577_TOKEN}=end"}));
  ASSERT_TRUE(run->SendKeys({"Enter"}));
  ASSERT_TRUE(Eventually([&] { return run->Screen().find("tok==end") != std::string::npos; })) << run->Screen();
  EXPECT_TRUE(ResumeBodies(Bytes()).empty());
}

}  // namespace
}  // namespace resume_wiring_tmux_test
}  // namespace vantel::app::attach_wiring
