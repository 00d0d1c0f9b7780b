// Whole-process tests of what the attach makes of its session's activity and
// attention: the program on a real terminal of a private tmux server,
// attached to a shell of the daemon stand-in, which pushes new activity
// tables and attention events on its watch stream.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/testing.h"
#include "cli/internal/verb_support/tmux_rig/attach_tmux_testutil.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/terminal/term_title/term_title.h"

namespace vantel::app::chain_notice {
namespace chain_notice_tmux_test {
namespace {

using testing::Eventually;
using verb_kit::testing::TmuxOptions;
using verb_kit::testing::TmuxRun;

const std::string kA = std::string(32, 'a');
const std::string kB = std::string(32, 'b');
const std::string kC = std::string(32, 'c');

std::string Record(const std::string& path, const std::string& state, const std::string& kind, const std::string& name,
                   const std::string& user, const std::string& box, const std::string& sid, const std::string& msg,
                   int since) {
  std::string r = R"({"path":")" + path + R"(","state":")" + state + R"(","since":)" + std::to_string(since);
  if (!kind.empty()) r += R"(,"kind":")" + kind + R"(")";
  if (!msg.empty()) r += R"(,"msg":")" + msg + R"(")";
  r += R"(,"session":{"user":")" + user + R"(","box":")" + box + R"(","sid":")" + sid + R"(")";
  if (!name.empty()) r += R"(,"name":")" + name + R"(")";
  return r + "}}";
}

// The first table: the session itself, `a` working, `a/b` blocked on a question.
std::string FirstTable() {
  return "[" + Record("", "working", "", "shell", "alice", "local", "s1", "", 1) + "," +
         Record("a", "working", "", "a", "alice", "local", kA, "", 2) + "," +
         Record("a/b", "blocked", "question", "", "ana", "lab", kB, "pick one", 3) + "]";
}

class ChainTmux : public tmux_rig::LocalShellTmux {
 protected:
  std::string Scenario() const override {
    return R"({
  "daemon_version": "v0.5.0",
  "auth": "required",
  "login": {"unknown_keys": "accept"},
  "control": {"session.*": {"reply": {"sessions": [
    {"sid": "s1", "name": "shell", "shell": "sh", "cols": 80, "rows": 24, "state": "running", "alive": true,
     "activity": )" + (with_table_ ? FirstTable() : std::string("[]")) + R"(},
    {"sid": ")" + kB + R"(", "name": "b", "state": "running", "alive": true},
    {"sid": ")" + kC + R"(", "name": "c", "state": "running", "alive": true}
  ]}}},
  "pty": {"program": ["/bin/sh"], "env": {"PS1": "$ "}}
})";
  }

  std::unique_ptr<TmuxRun> AttachWith(int cols, const std::vector<std::string>& env = {}, const std::string& before = "") {
    std::vector<std::string> all{"USER=dev", "VANTEL_STATE_DIR=" + StateDir(), "SHELL=/bin/sh", "LANG=C.UTF-8",
                                 "LC_ALL=C.UTF-8", "TZ=UTC"};
    all.insert(all.end(), env.begin(), env.end());
    auto run = std::make_unique<TmuxRun>(home_.path(), std::vector<std::string>{"local", "-s", "s1"}, all,
                                         TmuxOptions{.cols = cols, .rows = 24, .before = before});
    EXPECT_TRUE(run->started());
    return run;
  }

  // The attach at the shell's prompt with its watch open, the composer open.
  void OpenComposer(TmuxRun& run) {
    ASSERT_TRUE(run.WaitForScreen("$ ")) << run.Screen();
    ASSERT_TRUE(Eventually([&] { return Noted("watch started"); }));
    ASSERT_TRUE(run.SendKeys({"C-]"}));
    ASSERT_TRUE(run.WaitForScreen("❯")) << run.Screen();
  }

  bool AttachedTo(const std::string& sid) {
    for (const std::string& l : PtyInitLines()) {
      if (l.find("\"" + sid + "\"") != std::string::npos) return true;
    }
    return false;
  }

  static std::string Row(const std::string& screen, int n) {
    const std::vector<std::string> rows = base::strings::Split(screen, "\n");
    return n - 1 < static_cast<int>(rows.size()) ? rows[static_cast<std::size_t>(n - 1)] : std::string();
  }

  bool with_table_ = true;
};

TEST_F(ChainTmux, TheNoticeShowsDismissesComesBackAndCtrlBracketOOpensIt) {
  auto run = AttachWith(80);
  OpenComposer(*run);
  // At once: one row, the chain and the hint two cells from the edge.
  ASSERT_TRUE(run->WaitForScreen("❗ question · a › b")) << run->Screen();
  const std::string screen = run->Screen();
  const std::size_t at = screen.find("❗ question · a › b");
  const std::string row = screen.substr(screen.rfind('\n', at) + 1, screen.find('\n', at) - screen.rfind('\n', at) - 1);
  EXPECT_TRUE(row.ends_with("ctrl+] o open · esc dismiss  ")) << base::Quote(row);

  // Esc hides it; the composer stays.
  ASSERT_TRUE(run->SendKeys({"Escape"}));
  ASSERT_TRUE(Eventually([&] { return run->Screen().find("❗ question") == std::string::npos; })) << run->Screen();
  EXPECT_NE(run->Screen().find("❯"), std::string::npos) << run->Screen();

  // A new child finishing shows again, counting the other alert.
  const std::string second = "[" + Record("", "working", "", "shell", "alice", "local", "s1", "", 1) + "," +
                             Record("a", "working", "", "a", "alice", "local", kA, "", 2) + "," +
                             Record("a/b", "blocked", "question", "", "ana", "lab", kB, "pick one", 3) + "," +
                             Record("c", "done", "", "c", "alice", "local", kC, "", 4) + "]";
  ASSERT_FALSE(daemon_->Command("activity-table s1 " + second));
  ASSERT_TRUE(run->WaitForScreen("❗ done · c (+1)")) << run->Screen();

  // Ctrl+] then o: the attach switches to c.
  ASSERT_TRUE(run->SendKeys({"C-]"}));
  ASSERT_TRUE(run->SendKeys({"o"}));
  ASSERT_TRUE(Eventually([&] { return AttachedTo(kC); })) << base::strings::Join(PtyInitLines(), "\n");
}

TEST_F(ChainTmux, CtrlBracketAloneUnderTheNoticeClosesTheComposerOnceItsHoldRunsOut) {
  auto run = AttachWith(80);
  OpenComposer(*run);
  ASSERT_TRUE(run->WaitForScreen("❗ question · a › b")) << run->Screen();
  // The chord waits for its o; with none, Ctrl+] takes its ordinary action.
  ASSERT_TRUE(run->SendKeys({"C-]"}));
  ASSERT_TRUE(Eventually([&] { return run->Screen().find("❯") == std::string::npos; })) << run->Screen();
  EXPECT_EQ(run->Screen().find("❗ question"), std::string::npos) << run->Screen();
  EXPECT_FALSE(AttachedTo(kB));
  // The attach goes on with the shell.
  ASSERT_TRUE(run->SendKeys({"-l", "echo st''ill-here"}));
  ASSERT_TRUE(run->SendKeys({"Enter"}));
  ASSERT_TRUE(run->WaitForScreen("\nstill-here")) << run->Screen();
}

TEST_F(ChainTmux, AtFiftyNineColumnsTheNoticeTakesTwoRows) {
  auto run = AttachWith(59);
  OpenComposer(*run);
  ASSERT_TRUE(run->WaitForScreen("  via a · ^]o open · esc")) << run->Screen();
  EXPECT_NE(run->Screen().find("❗ question · b"), std::string::npos) << run->Screen();
}

TEST_F(ChainTmux, TheNoticeGoesWhenTheChildrenWorkAgainAndCtrlBracketActsAlone) {
  auto run = AttachWith(80);
  OpenComposer(*run);
  ASSERT_TRUE(run->WaitForScreen("❗ question · a › b")) << run->Screen();
  const std::string working = "[" + Record("a", "working", "", "a", "alice", "local", kA, "", 2) + "," +
                              Record("a/b", "working", "", "", "ana", "lab", kB, "", 5) + "]";
  ASSERT_FALSE(daemon_->Command("activity-table s1 " + working));
  ASSERT_TRUE(Eventually([&] { return run->Screen().find("❗ question") == std::string::npos; })) << run->Screen();
  // Ctrl+] takes its ordinary action at once: the composer closes.
  ASSERT_TRUE(run->SendKeys({"C-]"}));
  ASSERT_TRUE(Eventually([&] { return run->Screen().find("❯") == std::string::npos; })) << run->Screen();
}

TEST_F(ChainTmux, ThePagerShowsTheTableAndEnterSwitchesToTheBlockedChild) {
  auto run = AttachWith(80);
  OpenComposer(*run);
  ASSERT_TRUE(run->SendKeys({"-l", "/activity"}));
  ASSERT_TRUE(run->SendKeys({"Enter"}));
  ASSERT_TRUE(run->WaitForScreen(" activity · shell · 3 sessions · 1 need you")) << run->Screen();
  // The cursor opens on the blocked child; its message is in the footer.
  EXPECT_NE(run->Screen().find("▌blocked:question"), std::string::npos) << run->Screen();
  EXPECT_NE(run->Screen().find("pick one"), std::string::npos) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"Enter"}));
  ASSERT_TRUE(Eventually([&] { return AttachedTo(kB); })) << base::strings::Join(PtyInitLines(), "\n");
}

TEST_F(ChainTmux, QClosesThePagerAndTheAttachsScreenReturns) {
  auto run = AttachWith(80);
  ASSERT_TRUE(run->WaitForScreen("$ ")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"-l", "echo shell-screen-mark"}));
  ASSERT_TRUE(run->SendKeys({"Enter"}));
  ASSERT_TRUE(run->WaitForScreen("\nshell-screen-mark")) << run->Screen();
  OpenComposer(*run);
  ASSERT_TRUE(run->SendKeys({"-l", "/activity"}));
  ASSERT_TRUE(run->SendKeys({"Enter"}));
  ASSERT_TRUE(run->WaitForScreen(" activity · shell")) << run->Screen();
  EXPECT_EQ(run->Screen().find("shell-screen-mark"), std::string::npos) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"k"}));
  ASSERT_TRUE(run->SendKeys({"q"}));
  ASSERT_TRUE(run->WaitForScreen("shell-screen-mark")) << run->Screen();
  EXPECT_EQ(run->Screen().find(" activity · shell"), std::string::npos) << run->Screen();
  EXPECT_FALSE(AttachedTo(kB));
}

// A step of a switch: keys sent to the pane (none: only the wait), then a
// text the screen shows once they took effect (empty: no wait).
struct SwitchStep {
  std::vector<std::string> keys;
  std::string shows;
};

// One way of switching the attach from s1 to the blocked child b, done in
// the open composer; and whether the new screen is headed by the row the
// picker leaves above a session it opened.
struct SwitchWay {
  const char* name;
  std::vector<SwitchStep> steps;
  bool picker_row;
};

void PrintTo(const SwitchWay& way, std::ostream* os) { *os << way.name; }

class SwitchTmux : public ChainTmux, public ::testing::WithParamInterface<SwitchWay> {};

// The screen of a shell that has drawn only its prompt, as a plain terminal
// of the pane's size shows it.
std::vector<std::string> FreshShellScreen(const std::string& home) {
  EXPECT_FALSE(base::MkdirAll(home, 0700));
  TmuxRun ref(home, {}, {"PS1=$ "}, TmuxOptions{.cols = 80, .rows = 24, .program = "/bin/sh"});
  EXPECT_TRUE(ref.WaitForScreen("$ ")) << ref.Screen();
  return base::strings::Split(ref.Screen(), "\n");
}

TEST_P(SwitchTmux, TheNewSessionIsDrawnOnAScreenOfItsOwn) {
  std::vector<std::string> want = FreshShellScreen(home_.Join("ref"));
  auto run = AttachWith(80);
  ASSERT_TRUE(run->WaitForScreen("$ ")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"-l", "echo old-session-mark"}));
  ASSERT_TRUE(run->SendKeys({"Enter"}));
  ASSERT_TRUE(run->WaitForScreen("\nold-session-mark")) << run->Screen();
  OpenComposer(*run);
  for (const SwitchStep& step : GetParam().steps) {
    if (!step.keys.empty()) {
      ASSERT_TRUE(run->SendKeys(step.keys));
    }
    if (!step.shows.empty()) {
      ASSERT_TRUE(run->WaitForScreen(step.shows)) << run->Screen();
    }
  }
  ASSERT_TRUE(Eventually([&] { return AttachedTo(kB); })) << base::strings::Join(PtyInitLines(), "\n");
  // The title names b ("● b"; a beta build puts its channel's name first).
  ASSERT_TRUE(Eventually([&] {
    const std::string title = run->Query("#{pane_title}");
    return title.starts_with("\xE2\x97\x8F ") && title.ends_with(" b");
  })) << run->Query("#{pane_title}");
  if (GetParam().picker_row) {
    // The picker's row (blanked below: it tells the time), then the
    // session's screen.
    want.insert(want.begin(), "");
    want.pop_back();
  }
  auto screen = [&] {
    std::vector<std::string> rows = base::strings::Split(run->Screen(), "\n");
    // " ▼ remote · opened  b"
    if (GetParam().picker_row && !rows.empty() && rows[0].starts_with(" \xE2\x96\xBC remote \xC2\xB7 opened  b  ")) {
      rows[0] = "";
    }
    return rows;
  };
  EXPECT_TRUE(Eventually([&] { return screen() == want; }))
      << run->Screen() << "\nwanted:\n" << base::strings::Join(want, "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Ways, SwitchTmux,
    ::testing::Values(SwitchWay{"Chord", {{{}, "❗ question · a › b"}, {{"C-]", "o"}, ""}}, false},
                      SwitchWay{"ActivityPager",
                                {{{"-l", "/activity"}, ""}, {{"Enter"}, " activity · shell"}, {{"Enter"}, ""}},
                                false},
                      SwitchWay{"SwitchPicker",
                                {{{"-l", "/switch"}, ""}, {{"Enter"}, "bbbbbbbb"}, {{"-l", "/b"}, ""}, {{"Enter"}, ""}},
                                true}),
    [](const ::testing::TestParamInfo<SwitchWay>& p) { return std::string(p.param.name); });

class NoTableTmux : public ChainTmux {
 protected:
  NoTableTmux() { with_table_ = false; }
};

TEST_F(NoTableTmux, WithoutATableTheCommandSaysSo) {
  auto run = AttachWith(80);
  OpenComposer(*run);
  ASSERT_TRUE(run->SendKeys({"-l", "/activity"}));
  ASSERT_TRUE(run->SendKeys({"Enter"}));
  ASSERT_TRUE(run->WaitForScreen(std::string(build_channel::Names().Client) + ": /activity: no activity reported yet"))
      << run->Screen();
  EXPECT_EQ(run->Display("#{alternate_on}"), "0");
}

// The title's marks: the raw bytes of the pane from before the program starts.
class TitleTmux : public ChainTmux {
 protected:
  std::unique_ptr<TmuxRun> AttachPiped(const std::vector<std::string>& env) {
    const std::string go = home_.Join("go");
    auto run = AttachWith(80, env, "while [ ! -e " + go + " ]; do sleep 0.05; done");
    EXPECT_TRUE(run->PipeOutput(piped_));
    EXPECT_FALSE(base::WriteFile(go, "", 0600));
    return run;
  }
  std::string Piped() { return vantel::testing::ReadFileOrEmpty(piped_); }
  static int Count(const std::string& hay, const std::string& needle) {
    int n = 0;
    for (std::size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
    return n;
  }
  std::string piped_ = home_.Join("piped.bin");
};

TEST_F(TitleTmux, TheHostTitleIsSavedAndRestoredOnceAndAQuestionMarksIt) {
  auto run = AttachPiped({});
  ASSERT_TRUE(run->WaitForScreen("$ ")) << run->Screen();
  ASSERT_TRUE(Eventually([&] { return Noted("watch started"); }));
  ASSERT_TRUE(Eventually([&] { return Piped().find("\x1b[22;0t") != std::string::npos; })) << base::Quote(Piped());
  // The titles as this build's channel writes them (the beta names itself).
  const std::string question = term_title::SetAsking(true, "shell", "❓", "question");
  const std::string done = term_title::SetAsking(true, "shell", "", "");
  ASSERT_FALSE(daemon_->Command(R"(attention s1 {"kind":"question","text":"pick"})"));
  ASSERT_TRUE(Eventually([&] { return Piped().find(question) != std::string::npos; })) << base::Quote(Piped());
  ASSERT_FALSE(daemon_->Command(R"(attention s1 {"kind":"question","text":"pick"})"));
  ASSERT_FALSE(daemon_->Command(R"(attention s1 {"kind":"done"})"));
  ASSERT_TRUE(Eventually([&] {
    const std::string p = Piped();
    return p.find(done, p.find(question)) != std::string::npos;
  })) << base::Quote(Piped());
  // The repeated signal adds no title of its own; a reattach (a drop on a
  // loaded machine) writes the session's title again, as it stands then.
  const int reattaches = static_cast<int>(daemon_->PtyInitConns().size()) - 1;
  EXPECT_GE(Count(Piped(), question), 1) << base::Quote(Piped());
  EXPECT_LE(Count(Piped(), question), 1 + reattaches) << reattaches << " reattaches\n" << base::Quote(Piped());

  // The attach ends: the host's title comes back once.
  ASSERT_TRUE(run->SendKeys({"C-]"}));
  ASSERT_TRUE(run->WaitForScreen("❯")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"-l", "/quit"}));
  ASSERT_TRUE(run->SendKeys({"Enter"}));
  ASSERT_TRUE(Eventually([&] { return Piped().find("\x1b[23;0t") != std::string::npos; })) << base::Quote(Piped());
  run->WaitForExit();
  EXPECT_EQ(Count(Piped(), "\x1b[22;0t"), 1) << base::Quote(Piped());
  EXPECT_EQ(Count(Piped(), "\x1b[23;0t"), 1) << base::Quote(Piped());
}

// The title as the pane shows it: what a title sequence sets.
std::string TitleText(const std::string& seq) {
  const std::size_t from = seq.find("]2;");
  if (from == std::string::npos || seq.empty() || seq.back() != '\a') return seq;
  return seq.substr(from + 3, seq.size() - from - 4);
}

// A mark the watch reported is the watch's: when the stream ends with the
// daemon gone, no resync can ever take it back, so the end itself does.
TEST_F(ChainTmux, TheWaitingMarkGoesWhenTheWatchEndsWithTheDaemonDown) {
  auto run = AttachWith(80);
  ASSERT_TRUE(run->WaitForScreen("$ ")) << run->Screen();
  ASSERT_TRUE(Eventually([&] { return Noted("watch started"); }));
  ASSERT_FALSE(daemon_->Command(R"(attention s1 {"kind":"waiting","text":"input"})"));
  ASSERT_TRUE(run->WaitForQuery("#{pane_title}", TitleText(term_title::SetAsking(true, "shell", "⏳", "waiting"))))
      << run->Query("#{pane_title}");
  ASSERT_FALSE(daemon_->Stop());
  EXPECT_TRUE(run->WaitForQuery("#{pane_title}", TitleText(term_title::SetAsking(false, "shell", "", ""))))
      << run->Query("#{pane_title}");
}

TEST_F(TitleTmux, WithoutUtf8TheQuestionIconIsText) {
  auto run = AttachPiped({"LANG=C", "LC_ALL=C"});
  ASSERT_TRUE(run->WaitForScreen("$ ")) << run->Screen();
  ASSERT_TRUE(Eventually([&] { return Noted("watch started"); }));
  ASSERT_FALSE(daemon_->Command(R"(attention s1 {"kind":"question"})"));
  ASSERT_TRUE(Eventually([&] { return Piped().find(term_title::SetAsking(true, "shell", "?", "question")) != std::string::npos; }))
      << base::Quote(Piped());
}

}  // namespace
}  // namespace chain_notice_tmux_test
}  // namespace vantel::app::chain_notice
