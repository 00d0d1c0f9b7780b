// The whole program on a real terminal of a private tmux server, attached to
// a shell of the daemon stand-in: what a hostile remote program prints never
// sets the terminal's title or reads its clipboard, and what the keyboard
// sends reaches the remote program as it should, a lone Escape at once and
// a paste marker never, however the reads cut it.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/files.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/testing.h"
#include "cli/internal/verb_support/tmux_rig/attach_tmux_testutil.h"
#include "cli/internal/terminal/term_title/term_title.h"
#include "core/protocol/pty_frame.h"
#include "standin/harness.h"

namespace vantel::app::attach {
namespace attach_hostile_tmux_test {
namespace {

using vantel::testing::Eventually;
using verb_kit::testing::TmuxRun;

class HostileTmux : public tmux_rig::LocalShellTmux {
 protected:
  // The keys the client sent the remote program so far, joined.
  std::string SentKeys() {
    std::string keys;
    for (const std::string& k : daemon_->FramesIn(protocol::pty::kInput)) keys += k;
    return keys;
  }
};

TEST_F(HostileTmux, OutputNeverSetsTheTitleNorReadsTheClipboard) {
  const std::string hostile = home_.Join("hostile");
  const std::string bytes =
      // A title hidden in a sequence that removing the inner one would close.
      "\x1b]\x1b]0;x\x07" "0;PWNED1\x07"
      // A title far past any bound, and the other title forms.
      "\x1b]2;" + std::string(6000, 'A') + "PWNED2\x07"
      "\x1bkPWNED3\x1b\\"
      "\x1b]lPWNED4\x1b\\"
      "\x1b_PWNED5\x1b\\"
      // Clipboard queries of two selections, and a write that may pass.
      "\x1b]52;c;?\x07\x1b]52;p;?\x1b\\"
      "\x1b]52;c;aGk=\x07"
      "DONE-MARK\n";
  ASSERT_FALSE(base::WriteFile(hostile, bytes));

  std::unique_ptr<TmuxRun> attached = Attach();
  TmuxRun& run = *attached;
  ASSERT_TRUE(run.WaitForScreen("$ ")) << run.Screen();
  const std::string piped = home_.Join("pane-output");
  ASSERT_TRUE(run.PipeOutput(piped));

  ASSERT_TRUE(run.SendKeys({"cat " + hostile, "Enter"}));
  ASSERT_TRUE(run.WaitForScreen("DONE-MARK")) << run.Screen();
  ASSERT_TRUE(Eventually([&] {
    return vantel::testing::ReadFileOrEmpty(piped).find("DONE-MARK") != std::string::npos;
  }));
  // The client's own title may come at any time (its connection mark
  // changes as the stream comes and goes): only the remote's may not.
  std::string seen = vantel::testing::ReadFileOrEmpty(piped);
  for (const bool connected : {true, false}) {
    seen = base::strings::ReplaceAll(seen, term_title::Set(connected, "shell"), "");
  }
  for (const std::string_view gone : {"\x1b]0;", "\x1b]2;", "\x1b]l", "\x1bk", "\x1b_", "\x1b]52;c;?", "\x1b]52;p;?"}) {
    EXPECT_EQ(seen.find(gone), std::string::npos) << base::Quote(gone) << " in " << base::Quote(seen);
  }
  EXPECT_NE(seen.find("\x1b]52;c;aGk=\x07"), std::string::npos) << base::Quote(seen);
  // The title is the client's or the terminal's own, never the remote
  // program's.
  const std::string title = run.Query("#{pane_title}");
  EXPECT_EQ(title.find("PWNED"), std::string::npos) << title;
  EXPECT_EQ(title.find("AAAA"), std::string::npos) << title;
  EXPECT_EQ(run.Query("#{window_name}").find("PWNED"), std::string::npos);
}

// PM and SOS strings, like APC ones, are the remote program's to hide, not
// to send the terminal: none reaches it, whether the program writes them
// whole or a few bytes at a time, and what is around them does.
TEST_F(HostileTmux, OutputNeverSendsPrivacyMessagesNorStartOfStrings) {
  const std::string hostile = home_.Join("hostile");
  const std::string bytes =
      "\x1b^PWNED1\x1b\\" "keep1 "
      "\x1bXPWNED2\x07" "keep2 "
      "\x1b^PWNED3\x1b[1mkeep3\x1b[0m "
      "\x1bX\x1b^PWNED4\x1b\\" "keep4 "
      "\x1b^" + std::string(6000, 'A') + "PWNED5\x1b\\" "keep5\n";
  ASSERT_FALSE(base::WriteFile(hostile, bytes));

  std::unique_ptr<TmuxRun> attached = Attach();
  TmuxRun& run = *attached;
  ASSERT_TRUE(run.WaitForScreen("$ ")) << run.Screen();
  const std::string piped = home_.Join("pane-output");
  ASSERT_TRUE(run.PipeOutput(piped));

  // Whole, then in writes of 3 bytes.
  ASSERT_TRUE(run.SendKeys({"cat " + hostile + "; dd if=" + hostile + " bs=3 status=none; echo DONE''-MARK", "Enter"}));
  ASSERT_TRUE(run.WaitForScreen("DONE-MARK")) << run.Screen();
  ASSERT_TRUE(Eventually([&] {
    return vantel::testing::ReadFileOrEmpty(piped).find("DONE-MARK") != std::string::npos;
  }));
  const std::string seen = vantel::testing::ReadFileOrEmpty(piped);
  for (const std::string_view gone : {"\x1b^", "\x1bX", "PWNED", "AAAA"}) {
    const std::size_t at = seen.find(gone);
    EXPECT_EQ(at, std::string::npos) << base::Quote(gone) << " at "
                                     << base::Quote(seen.substr(at == std::string::npos ? 0 : at, 40));
  }
  // Each line as a plain terminal shows it, twice over.
  const std::string line = "keep1 keep2 keep3 keep4 keep5";
  const std::string screen = run.Screen();
  const std::size_t first = screen.find("\n" + line + "\n");
  ASSERT_NE(first, std::string::npos) << screen;
  EXPECT_NE(screen.find("\n" + line + "\n", first + 1), std::string::npos) << screen;
}

// The Escape key is a read of one ESC: it goes to the remote program at
// once, not held in case a paste marker follows.
TEST_F(HostileTmux, LoneEscapeReachesTheRemoteAtOnce) {
  std::unique_ptr<TmuxRun> attached = Attach();
  TmuxRun& run = *attached;
  ASSERT_TRUE(run.WaitForScreen("$ ")) << run.Screen();
  ASSERT_TRUE(run.SendKeys({"Escape"}));
  EXPECT_TRUE(Eventually([&] { return SentKeys().find('\x1b') != std::string::npos; })) << base::Quote(SentKeys());
}

// A paste end marker whose ESC ends one read and whose rest begins the next
// never reaches a remote program that did not ask for bracketed paste.
TEST_F(HostileTmux, PasteMarkerCutAfterItsEscapeNeverReachesTheRemote) {
  std::unique_ptr<TmuxRun> attached = Attach();
  TmuxRun& run = *attached;
  ASSERT_TRUE(run.WaitForScreen("$ ")) << run.Screen();
  ASSERT_TRUE(run.Command({"send-keys", "-H", "61", "1b"}));
  ASSERT_TRUE(Eventually([&] { return SentKeys().find('a') != std::string::npos; })) << base::Quote(SentKeys());
  ASSERT_TRUE(run.Command({"send-keys", "-H", "5b", "32", "30", "31", "7e", "62"}));
  ASSERT_TRUE(Eventually([&] { return SentKeys().find('b') != std::string::npos; })) << base::Quote(SentKeys());
  EXPECT_EQ(SentKeys().find("\x1b[201~"), std::string::npos) << base::Quote(SentKeys());
}

}  // namespace
}  // namespace attach_hostile_tmux_test
}  // namespace vantel::app::attach
