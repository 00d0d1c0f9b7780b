// Whole-process tests of the side panel: the program on a real terminal of
// a private tmux server, attached to a shell of the daemon stand-in, which
// pushes messages, drafts and chat lines and logs what the client sends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/base64.h"
#include "base/strings.h"
#include "base/testing.h"
#include "cli/internal/verb_support/tmux_rig/attach_tmux_testutil.h"
#include "core/protocol/pty_frame.h"

namespace vantel::app::message_feed {
namespace msg_panel_tmux_test {
namespace {

using testing::Eventually;
using verb_kit::testing::TmuxRun;

constexpr char kScenario[] = R"({
  "daemon_version": "v0.5.0",
  "auth": "required",
  "login": {"unknown_keys": "accept"},
  "control": {
    "session.*": {"reply": {"sessions": [
      {"sid": "s1", "name": "shell", "shell": "sh", "cols": 80, "rows": 24, "state": "running", "alive": true}
    ]}},
    "message.*": {"reply": {"endpoint": "s:s1"}}},
  "pty": {"program": ["/bin/sh"], "env": {"PS1": "$ "}}
})";

constexpr char kID[] = "01HZX4ABCDEFGHJKMNPQRSTVWX";

std::string Hello() {
  return std::string(R"({"v":1,"id":")") + kID +
         R"(","kind":"text","from":{"address":"s:w2"},"to":{"address":"s:s1"},"body":"hello there","at":")" +
         base::Time::Now().FormatRFC3339() + R"("})";
}

class PanelTmux : public tmux_rig::LocalShellTmux {
 protected:
  std::string Scenario() const override { return kScenario; }

  std::unique_ptr<TmuxRun> Start() {
    std::unique_ptr<TmuxRun> run = AttachFrom(home_.path(), StateDir(), 80, 24);
    EXPECT_TRUE(run->WaitForScreen("$ ")) << run->Screen();
    EXPECT_TRUE(Eventually([&] { return Noted("stream message.watch for s:s1"); }));
    return run;
  }

  // Ctrl+], the line, Enter, without waiting for the composer's mark: a
  // line typed in the composer (or the pane's compose line).
  static void Compose(TmuxRun& run, const std::string& line) {
    run.SendKeys({"C-]"});
    run.SendKeys({"-l", line});
    run.SendKeys({"Enter"});
  }
  static void OpenInbox(TmuxRun& run) { Compose(run, "/inbox"); }
};

TEST_F(PanelTmux, AnEmptyInboxOpensAndEscGivesTheSessionBack) {
  std::unique_ptr<TmuxRun> run = Start();
  const std::string out = home_.Join("out.bytes");
  ASSERT_TRUE(run->PipeOutput(out));
  OpenInbox(*run);
  ASSERT_TRUE(run->WaitForScreen("no messages to this session")) << run->Screen();
  EXPECT_NE(run->Screen().find("tab chat · ctrl+] compose · q/esc close ──"), std::string::npos) << run->Screen();
  run->SendKeys({"Escape"});
  ASSERT_TRUE(Eventually([&] { return run->Screen().find("no messages to this session") == std::string::npos; }))
      << run->Screen();
  EXPECT_TRUE(Eventually(
      [&] { return testing::ReadFileOrEmpty(out).find("\x1b[?1049l") != std::string::npos; }));
  run->SendKeys({"echo ba''ck", "Enter"});
  ASSERT_TRUE(run->WaitForScreen("\nback")) << run->Screen();
}

TEST_F(PanelTmux, APushedMessageIsACardToAckReplyToAndCopy) {
  std::unique_ptr<TmuxRun> run = Start();
  ASSERT_FALSE(daemon_->Command("push-message " + Hello()));
  OpenInbox(*run);
  ASSERT_TRUE(run->WaitForScreen("UNREAD · 1")) << run->Screen();
  const std::string screen = run->Screen();
  EXPECT_NE(screen.find(std::string("● w2  now · thread ") + kID), std::string::npos) << screen;
  EXPECT_NE(screen.find("hello there"), std::string::npos) << screen;
  EXPECT_NE(screen.find("── ↑↓ select · a ack · h hide ─"), std::string::npos) << screen;
  EXPECT_NE(screen.find("─ tab chat · ctrl+] compose · q/esc close ──"), std::string::npos) << screen;

  run->SendKeys({"a"});
  ASSERT_TRUE(run->WaitForScreen("\nREAD · 1")) << run->Screen();
  EXPECT_NE(run->Screen().find("✓ acked"), std::string::npos) << run->Screen();
  ASSERT_EQ(Sent("message.ack").size(), 1u);
  EXPECT_NE(Sent("message.ack")[0].find(std::string(R"("payload":{"id":")") + kID + "\"}"), std::string::npos);

  run->SendKeys({"r"});
  ASSERT_TRUE(run->WaitForScreen("reply to w2  as you")) << run->Screen();
  run->SendKeys({"-l", "thanks"});
  run->SendKeys({"Enter"});
  ASSERT_TRUE(run->WaitForScreen("✓ replied as you · human · via ui")) << run->Screen();
  ASSERT_EQ(Sent("message.send").size(), 1u);
  const std::string send = Sent("message.send")[0];
  EXPECT_NE(send.find(R"("to":"s:w2")"), std::string::npos) << send;
  EXPECT_NE(send.find(std::string(R"("thread":")") + kID + "\""), std::string::npos) << send;

  const std::string out = home_.Join("out.bytes");
  ASSERT_TRUE(run->PipeOutput(out));
  run->SendKeys({"c"});
  ASSERT_TRUE(run->WaitForScreen("✓ copied (OSC 52)")) << run->Screen();
  EXPECT_TRUE(Eventually([&] {
    return testing::ReadFileOrEmpty(out).find("\x1b]52;c;" + base::base64::Encode("hello there") + "\a") !=
           std::string::npos;
  }));
  // Hiding the last card closes the pane; a push of the same id does not
  // bring it back.
  run->SendKeys({"h"});
  ASSERT_TRUE(Eventually([&] { return run->Screen().find("\nREAD · 1") == std::string::npos; })) << run->Screen();
  EXPECT_TRUE(Eventually([&] { return testing::ReadFileOrEmpty(out).find("\x1b[?1049l") != std::string::npos; }));
  run->SendKeys({"echo hi''d", "Enter"});
  ASSERT_TRUE(run->WaitForScreen("\nhid")) << run->Screen();
  ASSERT_FALSE(daemon_->Command("push-message " + Hello()));
  OpenInbox(*run);
  ASSERT_TRUE(run->WaitForScreen("no messages to this session")) << run->Screen();
  run->SendKeys({"q"});
}

TEST_F(PanelTmux, ADraftCountsDownAndGoesOutAsYou) {
  std::unique_ptr<TmuxRun> run = Start();
  ASSERT_FALSE(daemon_->Command(
      R"(push-draft {"id":"01HZX4DRAFTAAAAAAAAAAAAAAA","from":{"address":"s:s1"},"to":{"address":"s:w2"},"body":"on it"})"));
  ASSERT_TRUE(Eventually([&] { return Sent("message.drafts").size() >= 2; }));
  OpenInbox(*run);
  ASSERT_TRUE(run->WaitForScreen("DRAFTS · 1 open")) << run->Screen();
  EXPECT_NE(run->Screen().find("✎ draft → s:w2  as you · harness wants to send · 9m "), std::string::npos)
      << run->Screen();
  run->SendKeys({"y"});
  ASSERT_TRUE(run->WaitForScreen("✓ sent as you · human · confirmed by this device")) << run->Screen();
  ASSERT_EQ(Sent("message.confirm").size(), 1u);
  EXPECT_NE(Sent("message.confirm")[0].find(R"("payload":{"id":"01HZX4DRAFTAAAAAAAAAAAAAAA","as":"human"})"),
            std::string::npos);
}

// The countdown of a draft's line moves with the polls while the pane is up.
TEST_F(PanelTmux, ADraftsCountdownMovesBetweenPolls) {
  std::unique_ptr<TmuxRun> run = Start();
  ASSERT_FALSE(daemon_->Command(
      R"(push-draft {"id":"01HZX4DRAFTDDDDDDDDDDDDDDD","from":{"address":"s:s1"},"to":{"address":"s:w2"},"body":"soon"})"));
  // The next poll brings the draft into the open pane.
  OpenInbox(*run);
  ASSERT_TRUE(run->WaitForScreen(" left")) << run->Screen();
  auto countdown = [&] {
    for (const std::string& row : base::strings::Split(run->Screen(), "\n")) {
      if (row.find("✎ draft → s:w2") != std::string::npos) return row;
    }
    return std::string();
  };
  const std::string first = countdown();
  ASSERT_NE(first.find(" left"), std::string::npos) << run->Screen();
  ASSERT_TRUE(Eventually([&] {
    const std::string now = countdown();
    return now.find(" left") != std::string::npos && now != first;
  })) << first << "\n" << run->Screen();
  run->SendKeys({"q"});
}

TEST_F(PanelTmux, ADraftThatExpiredElsewhereIsNamedByItsShortID) {
  std::unique_ptr<TmuxRun> run = Start();
  // The line is a one-off status on the last row, where the draft's arrival
  // bar may still stand and erase it as it goes: it is read from what was
  // drawn.
  const std::string drawn = home_.Join("drawn.bytes");
  ASSERT_TRUE(run->PipeOutput(drawn));
  ASSERT_FALSE(daemon_->Command(
      R"(push-draft {"id":"01HZX4DRAFTBBBBBBBBBBBBBBB","from":{"address":"s:s1"},"to":{"address":"s:w2"},"body":"later"})"));
  const size_t polls = Sent("message.drafts").size();
  ASSERT_TRUE(Eventually([&] { return Sent("message.drafts").size() >= polls + 1; }));
  ASSERT_FALSE(daemon_->Command("settle-draft 01HZX4DRAFTBBBBBBBBBBBBBBB expired"));
  ASSERT_TRUE(run->WaitForDrawn(drawn, "! draft 01HZX4… expired after 10 minutes — not sent")) << run->Screen();
}

TEST_F(PanelTmux, TheChatTabLoadsOncePerOpeningAndSendsFromTheComposeLine) {
  std::unique_ptr<TmuxRun> run = Start();
  ASSERT_TRUE(Eventually([&] { return Noted("watch started"); }));
  Compose(*run, "/chat");
  ASSERT_TRUE(run->WaitForScreen("no messages yet — type to send one")) << run->Screen();
  EXPECT_EQ(Sent("session.chat.history").size(), 1u);
  ASSERT_FALSE(daemon_->Command("push-chat s1 phone --paste echo pas''ted"));
  ASSERT_TRUE(run->WaitForScreen("echo pas''ted [paste]")) << run->Screen();
  Compose(*run, "hi");
  ASSERT_TRUE(Eventually([&] { return Sent("session.chat.send").size() == 1; }));
  EXPECT_NE(Sent("session.chat.send")[0].find(R"("payload":{"sid":"s1","text":"hi"})"), std::string::npos)
      << Sent("session.chat.send")[0];
  EXPECT_EQ(run->Screen().find("chat sent"), std::string::npos) << run->Screen();
  // Back to the list, then p pastes the line into the shell once closed.
  run->SendKeys({"Tab"});
  run->SendKeys({"Up"});
  run->SendKeys({"p"});
  ASSERT_TRUE(run->WaitForScreen("pasted 13 bytes from phone")) << run->Screen();
  // Esc closes the pane; Enter waits for the shell's line to be back (an
  // Esc read together with the next key is no Esc).
  run->SendKeys({"Escape"});
  ASSERT_TRUE(run->WaitForScreen("$ echo pas''ted")) << run->Screen();
  run->SendKeys({"Enter"});
  ASSERT_TRUE(run->WaitForScreen("\npasted\n$")) << run->Screen();
  // The next opening loads the history again.
  Compose(*run, "/chat");
  ASSERT_TRUE(Eventually([&] { return Sent("session.chat.history").size() == 2; })) << run->Screen();
  ASSERT_TRUE(run->WaitForScreen("tab inbox · ctrl+] compose")) << run->Screen();
  // A command typed in the pane closes it and runs.
  Compose(*run, "/version");
  ASSERT_TRUE(Eventually([&] { return run->Screen().find("tab inbox") == std::string::npos; })) << run->Screen();
  ASSERT_TRUE(run->WaitForScreen("back (esc)")) << run->Screen();
}

// The empty chat says to type: what is typed at the list starts the compose
// line, every character of it, and Enter sends it.
TEST_F(PanelTmux, TypingAtAnEmptyChatStartsTheLine) {
  std::unique_ptr<TmuxRun> run = Start();
  ASSERT_TRUE(Eventually([&] { return Noted("watch started"); }));
  Compose(*run, "/chat");
  ASSERT_TRUE(run->WaitForScreen("no messages yet — type to send one")) << run->Screen();
  run->SendKeys({"-l", "laptop"});
  ASSERT_TRUE(run->WaitForScreen("❯ laptop")) << run->Screen();
  EXPECT_EQ(run->Screen().find("nothing to paste"), std::string::npos) << run->Screen();
  run->SendKeys({"Enter"});
  ASSERT_TRUE(Eventually([&] { return Sent("session.chat.send").size() == 1; })) << run->Screen();
  EXPECT_NE(Sent("session.chat.send")[0].find(R"("payload":{"sid":"s1","text":"laptop"})"), std::string::npos)
      << Sent("session.chat.send")[0];
}

// A list key's answer is about that key: the next line sent takes it away.
TEST_F(PanelTmux, AChatSentClearsTheListKeysStatus) {
  std::unique_ptr<TmuxRun> run = Start();
  ASSERT_TRUE(Eventually([&] { return Noted("watch started"); }));
  Compose(*run, "/chat");
  ASSERT_TRUE(run->WaitForScreen("no messages yet — type to send one")) << run->Screen();
  // A line that comes after the load is not selected: p has nothing to paste.
  ASSERT_FALSE(daemon_->Command("push-chat s1 phone first"));
  ASSERT_TRUE(run->WaitForScreen(" first")) << run->Screen();
  run->SendKeys({"p"});
  ASSERT_TRUE(run->WaitForScreen("nothing to paste")) << run->Screen();
  Compose(*run, "hi");
  ASSERT_TRUE(Eventually([&] { return Sent("session.chat.send").size() == 1; })) << run->Screen();
  ASSERT_TRUE(Eventually([&] { return run->Screen().find("nothing to paste") == std::string::npos; }))
      << run->Screen();
}

TEST_F(PanelTmux, WithAutoAgentTheNextDraftGoesOutAsAnAgentMessage) {
  std::unique_ptr<TmuxRun> run = Start();
  // A feedback line of the composer, which its next repaint takes away.
  const std::string drawn = home_.Join("drawn.bytes");
  ASSERT_TRUE(run->PipeOutput(drawn));
  Compose(*run, "/message  auto-agent   on");
  ASSERT_TRUE(run->WaitForDrawn(drawn, "✓ drafts from this session's harness now go out as agent messages"))
      << run->Screen();
  ASSERT_FALSE(daemon_->Command(
      R"(push-draft {"id":"01HZX4DRAFTCCCCCCCCCCCCCCC","from":{"address":"s:s1"},"to":{"address":"s:w2"},"body":"done"})"));
  ASSERT_TRUE(Eventually([&] { return Sent("message.confirm").size() == 1; }));
  EXPECT_NE(Sent("message.confirm")[0].find(R"("payload":{"id":"01HZX4DRAFTCCCCCCCCCCCCCCC","as":"agent"})"),
            std::string::npos);
}

// A take request that comes while the pane is up waits for it to close; a
// chat line holding ESC is not pasted.
TEST_F(PanelTmux, ATakeRequestWaitsForThePaneAndAHiddenByteIsNotPasted) {
  std::unique_ptr<TmuxRun> run = Start();
  ASSERT_TRUE(Eventually([&] { return Noted("watch started"); }));
  Compose(*run, "/chat");
  ASSERT_TRUE(run->WaitForScreen("no messages yet — type to send one")) << run->Screen();
  ASSERT_FALSE(daemon_->Command("take-request s1 30 tablet (android)"));
  ASSERT_FALSE(daemon_->Command("push-chat s1 phone --paste echo \x1b[2Jgone"));
  ASSERT_TRUE(run->WaitForScreen("echo ?[2Jgone [paste]")) << run->Screen();
  // The line came after the load: the arrow selects it.
  run->SendKeys({"Up"});
  run->SendKeys({"p"});
  ASSERT_TRUE(run->WaitForScreen("not pasted: the line holds control bytes")) << run->Screen();
  EXPECT_EQ(run->Screen().find("⇄ tablet asks"), std::string::npos) << run->Screen();
  run->SendKeys({"Escape"});
  ASSERT_TRUE(run->WaitForScreen("⇄ tablet asks")) << run->Screen();
}

// A daemon of v0.1.53, the first that repaints on request.
class RepaintingPanelTmux : public PanelTmux {
 protected:
  std::string Scenario() const override {
    std::string sc = kScenario;
    sc.replace(sc.find("v0.5.0"), 6, "v0.1.53");
    return sc;
  }
};

TEST_F(RepaintingPanelTmux, EscLeavesTheAlternateScreenAndAsksForARepaint) {
  std::unique_ptr<TmuxRun> run = Start();
  const std::string out = home_.Join("out.bytes");
  ASSERT_TRUE(run->PipeOutput(out));
  OpenInbox(*run);
  ASSERT_TRUE(run->WaitForScreen("no messages to this session")) << run->Screen();
  const size_t before = daemon_->FramesIn(protocol::pty::kRepaintRequest).size();
  run->SendKeys({"Escape"});
  ASSERT_TRUE(Eventually(
      [&] { return testing::ReadFileOrEmpty(out).find("\x1b[?1049l") != std::string::npos; }));
  ASSERT_TRUE(Eventually([&] { return daemon_->FramesIn(protocol::pty::kRepaintRequest).size() > before; }));
  run->SendKeys({"echo ba''ck", "Enter"});
  ASSERT_TRUE(run->WaitForScreen("\nback")) << run->Screen();
}

// The session hosts a live harness agent: "k" hands a message to it.
class HarnessPanelTmux : public PanelTmux {
 protected:
  std::string Scenario() const override {
    std::string sc = kScenario;
    sc.replace(sc.find(R"("state": "running")"), std::string(R"("state": "running")").size(),
               R"("state": "live", "harness": "claude")");
    return sc;
  }
};

TEST_F(HarnessPanelTmux, AskingTheHarnessPutsTheHandOverLineInTheComposer) {
  std::unique_ptr<TmuxRun> run = Start();
  ASSERT_FALSE(daemon_->Command("push-message " + Hello()));
  OpenInbox(*run);
  // At 80 columns the legend has no room for "k ask harness"; the key works.
  ASSERT_TRUE(run->WaitForScreen("UNREAD · 1")) << run->Screen();
  // The hand-over line is the composer's feedback, which its next repaint
  // takes away: it is looked for in what was drawn.
  const std::string drawn = home_.Join("drawn.bytes");
  ASSERT_TRUE(run->PipeOutput(drawn));
  run->SendKeys({"k"});
  ASSERT_TRUE(run->WaitForDrawn(drawn, "hands message 01HZX4… to the harness")) << run->Screen();
  EXPECT_NE(run->Screen().find("❯ Reply to message 01HZX4… from w2 (\"hello there\") with more detail, using"),
            std::string::npos)
      << run->Screen();
  EXPECT_TRUE(Sent("message.handover").empty());
  run->SendKeys({"Enter"});
  ASSERT_TRUE(Eventually([&] { return Sent("message.handover").size() == 1; }));
  EXPECT_NE(Sent("message.handover")[0].find(std::string(R"("payload":{"id":")") + kID), std::string::npos);
  // Then the line reaches the session as typed input.
  ASSERT_TRUE(Eventually([&] {
    std::string typed;
    auto log = daemon_->FrameLog();
    if (!log.ok()) return false;
    for (const standin::FrameLogLine& l : *log)
      if (l.kind == "frame" && l.dir == "in") typed += l.raw;
    return typed.find("Reply to message 01HZX4") != std::string::npos;
  })) << run->Screen();
}

}  // namespace
}  // namespace msg_panel_tmux_test
}  // namespace vantel::app::message_feed
