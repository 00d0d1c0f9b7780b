// The /writer panel in the whole program on a real terminal (a private tmux
// server), attached to a shell of the daemon stand-in: who writes and the
// take log newest first, q giving the screen back, and a daemon without the
// take-log verb.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/testing.h"
#include "cli/internal/verb_support/tmux_rig/attach_tmux_testutil.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "standin/harness.h"

namespace vantel::app::writer_panel {
namespace writer_panel_tmux_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using vantel::testing::Eventually;

// extraControl is spliced in just before the "session.*" entry, so it must be empty or end with a
// comma for the JSON to parse.
std::string WriterScenario(const std::string& extraControl) {
  return R"({"daemon_version":"v0.5.0","auth":"required","login":{"unknown_keys":"accept"},)"
         R"("control":{)" + extraControl + R"("session.*":{"reply":{"sessions":[{"sid":"s1","name":"shell","shell":"sh",)"
         R"("cols":80,"rows":24,"state":"running","alive":true,)"
         R"("writer":{"device":"phone","kind":"app","fp":"SHA256:abcdefghijklmnop","via":"quillane"}}]}}},)"
         R"("pty":{"program":["/bin/sh"],"env":{"PS1":"$ "},"shell":{"kind":"shell","name":"sh"},"bracketed_paste":"off"}})";
}

class WriterPanelTmux : public tmux_rig::LocalShellTmux {
 protected:
  std::string Scenario() const override { return WriterScenario(""); }

  // Each key is sent after the screen shows that the one before it has taken effect: first the
  // shell's prompt, then the composer, then the command. Sending them together could put "/writer"
  // into the shell.
  std::unique_ptr<verb_kit::testing::TmuxRun> OpenPanel() {
    auto run = Attach();
    EXPECT_TRUE(Eventually([&] { return run->Screen().find("$ ") != std::string::npos; })) << run->Screen();
    // The composer's mark must be absent here, or finding it after C-] would not prove that the
    // key opened the composer.
    EXPECT_TRUE(Eventually([&] { return run->Screen().find("❯") == std::string::npos; })) << run->Screen();
    EXPECT_TRUE(run->SendKeys({"C-]"}));
    EXPECT_TRUE(Eventually([&] { return run->Screen().find("❯") != std::string::npos; })) << run->Screen();
    // With -l tmux types the text literally, so Enter goes in a call of its own; under -l it would
    // arrive as five letters.
    EXPECT_TRUE(run->SendKeys({"-l", "/writer"}));
    EXPECT_TRUE(run->SendKeys({"Enter"}));
    EXPECT_TRUE(run->WaitForScreen("current writer")) << run->Screen();
    return run;
  }
};

TEST_F(WriterPanelTmux, ShowsTheWriterAndTheLogNewestFirstAndQRestores) {
  // The takes are recorded before the panel opens, because it reads the log once. Their times rise
  // by a second each, which makes dev2 the newest.
  for (int i = 0; i < 3; ++i) {
    ASSERT_FALSE(daemon_->Command("take-log s1 {\"at\":" + std::to_string(1700000000 + i) +
                                  ",\"how\":\"take\",\"by\":{\"device\":\"dev" + std::to_string(i) + "\"}}"));
  }
  auto run = OpenPanel();
  ASSERT_TRUE(run->WaitForScreen("take log · newest first")) << run->Screen();
  const std::string screen = run->Screen();
  EXPECT_THAT(screen, HasSubstr("  device         phone"));
  // The fingerprint has 16 characters after its prefix, so it is shown as its first four and last
  // four.
  EXPECT_THAT(screen, HasSubstr("  key            abcd…mnop"));
  EXPECT_THAT(screen, HasSubstr("  route          quillane"));
  // Screen text runs from top to bottom, so a smaller position means a higher row.
  EXPECT_LT(screen.find("dev2"), screen.find("dev1"));
  EXPECT_LT(screen.find("dev1"), screen.find("dev0"));
  EXPECT_THAT(screen, HasSubstr("↑↓ scroll · q close"));
  ASSERT_TRUE(run->SendKeys({"q"}));
  ASSERT_TRUE(Eventually([&] { return run->Screen().find("current writer") == std::string::npos; }))
      << run->Screen();
  // The session's screen again: drawn anew by the daemon, whose drawing
  // leaves a row's trailing blank unwritten.
  EXPECT_TRUE(Eventually([&] { const std::string rows = "\n" + run->Capture({});
    return rows.find("\n$\n") != std::string::npos; })) << run->Screen();
}

// Keeps the same writer and shell but answers session.takes with an error containing "unknown
// verb", the words writerTakesNote looks for. The panel must still open on the writer's rows.
class WriterPanelOldDaemonTmux : public WriterPanelTmux {
 protected:
  std::string Scenario() const override {
    return WriterScenario(R"("session.takes":{"reply":{"ok":false,"error":"unknown verb session.takes"}},)");
  }
};

TEST_F(WriterPanelOldDaemonTmux, SaysTheGatewayKeepsNoTakeLog) {
  auto run = OpenPanel();
  // The name is taken from the build channel rather than written out, so the expectation follows
  // the channel being built. The two leading blanks are the panel's indent.
  const std::string want =
      "  the gateway's " + std::string(build_channel::Names().Daemon) + " keeps no take log";
  ASSERT_TRUE(run->WaitForScreen(want)) << run->Screen();
  // The other test closes with q; this one covers a lone Esc, which must close the panel and not
  // be held back as the start of an arrow sequence.
  ASSERT_TRUE(run->SendKeys({"Escape"}));
  ASSERT_TRUE(Eventually([&] { return run->Screen().find("current writer") == std::string::npos; }))
      << run->Screen();
}

}  // namespace
}  // namespace writer_panel_tmux_test
}  // namespace vantel::app::writer_panel
