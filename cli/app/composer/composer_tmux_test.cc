// Whole-process tests of the composer's submit: the program under tmux,
// attached to a shell of the daemon stand-in; a line typed into the compose
// box (Ctrl+]) and sent with Enter, and what the stand-in logged, what the
// pane shows and what the local record kept.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/strings.h"
#include "base/testing.h"
#include "cli/internal/verb_support/tmux_rig/attach_tmux_testutil.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "core/protocol/pty_frame.h"
#include "standin/harness.h"

namespace vantel::app::composer {
namespace composer_tmux_test {
namespace {

namespace pty = protocol::pty;
using vantel::testing::Eventually;

// The local shell scenario with the daemon at `version`, the pty block `pty`,
// s1's further listing members and the renames the store refuses first.
std::string ComposerScenario(const std::string& version, const std::string& pty, const std::string& s1_extra = "",
                             int rename_refusals = 0) {
  return R"({"daemon_version":")" + version + R"(","auth":"required","login":{"unknown_keys":"accept"},)" +
         R"("control":{"session.*":{"reply":{"rename_refusals":)" + std::to_string(rename_refusals) +
         R"(,"sessions":[{"sid":"s1","name":"shell","shell":"sh","cols":80,"rows":24,"state":"running","alive":true)" +
         s1_extra + R"(}]}}},"pty":)" + pty + "}";
}

class ComposerTmux : public tmux_rig::LocalShellTmux {
 protected:
  std::string Scenario() const override { return ComposerScenario("v0.5.0", kShellPty); }

  static constexpr char kShellPty[] =
      R"({"program":["/bin/sh"],"env":{"PS1":"$ "},"shell":{"kind":"shell","name":"sh"},"bracketed_paste":"off"})";

  // Attaches and waits for the prompt.
  std::unique_ptr<verb_kit::testing::TmuxRun> Start() {
    auto run = Attach();
    EXPECT_TRUE(Eventually([&] { return run->Screen().find("$ ") != std::string::npos; })) << run->Screen();
    return run;
  }

  // Ctrl+], and the box drawn. A box still up (the connecting box, or one a
  // submit is closing) would take the Ctrl+] itself: it must be gone first.
  static void OpenBox(verb_kit::testing::TmuxRun& run) {
    ASSERT_TRUE(Eventually([&] { return run.Screen().find("❯") == std::string::npos; })) << run.Screen();
    ASSERT_TRUE(run.SendKeys({"C-]"}));
    ASSERT_TRUE(Eventually([&] { return run.Screen().find("❯") != std::string::npos; })) << run.Screen();
  }

  // Types a line into the open box (literally) and presses Enter.
  static void Submit(verb_kit::testing::TmuxRun& run, const std::string& line) {
    if (!line.empty()) {
      ASSERT_TRUE(run.SendKeys({"-l", line}));
    }
    ASSERT_TRUE(run.SendKeys({"Enter"}));
  }

  // The input, composer-line and clear frames the stand-in read, each with
  // its type byte first, from the `from`th on.
  std::vector<std::string> Sent(std::size_t from = 0) {
    std::vector<std::string> out;
    auto log = daemon_->FrameLog();
    if (!log.ok()) return out;
    std::size_t i = 0;
    for (const standin::FrameLogLine& l : *log) {
      const std::string& p = l.payload();
      if (l.kind != "frame" || l.dir != "in" || p.empty()) continue;
      const auto t = static_cast<std::uint8_t>(p[0]);
      if (t != pty::kInput && t != pty::kComposerLine && t != pty::kClearScrollback && t != pty::kRelease) continue;
      if (i++ >= from) out.push_back(p);
    }
    return out;
  }

  // The frames sent from `from` on, once at least n arrived.
  std::vector<std::string> SentWhen(std::size_t from, std::size_t n) {
    EXPECT_TRUE(Eventually([&] { return Sent(from).size() >= n; }));
    return Sent(from);
  }

  static std::string F(std::uint8_t type, std::string_view payload) {
    return std::string(1, static_cast<char>(type)) + std::string(payload);
  }

  // The files of the local records (draft, history, …) under the home.
  std::vector<std::string> RecordFiles(const std::string& name) {
    std::vector<std::string> found;
    Walk(home_.path(), name, found);
    return found;
  }

  static void Walk(const std::string& dir, const std::string& name, std::vector<std::string>& found) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return;
    while (dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      const std::string path = dir + "/" + n;
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        Walk(path, name, found);
      } else if (S_ISREG(st.st_mode) && n == name) {
        found.push_back(path);
      }
    }
    ::closedir(d);
  }
};

// --- the submit plan by the remote's identity -------------------------------

struct PlanCase {
  std::string name;
  std::string pty;
  std::vector<std::string> input;  // the input frames after the composer line
  bool shows_hi;
};

class ComposerPlanTmux : public ComposerTmux, public ::testing::WithParamInterface<PlanCase> {
 protected:
  std::string Scenario() const override { return ComposerScenario("v0.5.0", GetParam().pty); }
};

TEST_P(ComposerPlanTmux, EchoHiGoesOutAsThePlanSays) {
  const PlanCase& c = GetParam();
  auto run = Start();
  // The announcement reaches the client as live output; the next prompt shows
  // it has been read.
  const std::size_t before = Sent().size();
  OpenBox(*run);
  Submit(*run, "echo hi");
  std::vector<std::string> want = {F(pty::kComposerLine, "echo hi")};
  for (const std::string& in : c.input) want.push_back(F(pty::kInput, in));
  EXPECT_EQ(SentWhen(before, want.size()), want);
  if (c.shows_hi) {
    EXPECT_TRUE(Eventually([&] { return run->Screen().find("\nhi\n") != std::string::npos; })) << run->Screen();
  }
}

INSTANTIATE_TEST_SUITE_P(
    ByIdentity, ComposerPlanTmux,
    ::testing::Values(
        PlanCase{"ShellAnnouncingOff",
                 R"({"program":["/bin/sh"],"env":{"PS1":"$ "},"shell":{"kind":"shell","name":"sh"},"bracketed_paste":"off"})",
                 {"echo hi", "\r"},
                 true},
        PlanCase{"Program", R"({"program":["/bin/sh"],"env":{"PS1":"$ "},"shell":{"kind":"program","name":"vim"}})",
                 {"\x1b[200~echo hi\x1b[201~"},
                 false},
        PlanCase{"NoIdentityAnnouncingOn", R"({"program":["/bin/sh"],"env":{"PS1":"$ "},"bracketed_paste":"on"})",
                 {"\x1b[200~echo hi\x1b[201~"},
                 false}),
    [](const ::testing::TestParamInfo<PlanCase>& info) { return info.param.name; });

// --- lines and commands -------------------------------------------------------

TEST_F(ComposerTmux, CtrlBracketDrawsTheBoxOnTheBottomRows) {
  auto run = Start();
  OpenBox(*run);
  const std::vector<std::string> rows = base::strings::Split(run->Screen(), "\n");
  ASSERT_GE(rows.size(), 23u);
  EXPECT_NE(rows[22].find("❯"), std::string::npos) << run->Screen();
}

TEST_F(ComposerTmux, AnEmptyLineSendsAnEmptyComposerLineAndOneCR) {
  auto run = Start();
  const std::size_t before = Sent().size();
  OpenBox(*run);
  Submit(*run, "");
  const std::vector<std::string> want = {F(pty::kComposerLine, ""), F(pty::kInput, "\r")};
  EXPECT_EQ(SentWhen(before, want.size()), want);
}

TEST_F(ComposerTmux, AnUnknownSlashWordGoesOutAsText) {
  auto run = Start();
  const std::size_t before = Sent().size();
  OpenBox(*run);
  Submit(*run, "/frob x");
  const std::vector<std::string> want = {F(pty::kComposerLine, "/frob x"), F(pty::kInput, "/frob x"),
                                         F(pty::kInput, "\r")};
  EXPECT_EQ(SentWhen(before, want.size()), want);
}

TEST_F(ComposerTmux, UpRecallsAndDownPastTheNewestRestoresTheLineInProgress) {
  auto run = Start();
  for (const std::string line : {"echo one", "echo two", "echo three"}) {
    const std::size_t before = Sent().size();
    OpenBox(*run);
    Submit(*run, line);
    SentWhen(before, 3);
  }
  OpenBox(*run);
  ASSERT_TRUE(run->SendKeys({"-l", "draft"}));
  ASSERT_TRUE(Eventually([&] { return run->Screen().find("draft") != std::string::npos; }));
  ASSERT_TRUE(run->SendKeys({"Up"}));
  std::string recalled;
  EXPECT_TRUE(Eventually([&] {
    recalled = run->Screen();
    return recalled.find("(1/3) History") != std::string::npos && recalled.find("echo three") != std::string::npos;
  })) << run->Screen();
  // The clock's repaint a second later keeps the recall status.
  std::string ticked;
  ASSERT_TRUE(Eventually([&] {
    ticked = run->Screen();
    return ticked != recalled;
  })) << ticked;
  EXPECT_NE(ticked.find("(1/3) History"), std::string::npos) << ticked;
  ASSERT_TRUE(run->SendKeys({"Down"}));
  EXPECT_TRUE(Eventually([&] {
    const std::string sc = run->Screen();
    return sc.find("(1/3) History") == std::string::npos && sc.find("❯ draft") != std::string::npos;
  })) << run->Screen();
}

// One Up on a one-row line recalls the newest line at once, in each form
// the arrow comes in, over an empty line or one being typed; the shell gets
// nothing of it.
struct FirstUpCase {
  std::string name;
  std::vector<std::string> keys;  // tmux send-keys arguments
  std::string typed;              // typed into the box before the Up
  friend void PrintTo(const FirstUpCase& c, std::ostream* os) { *os << c.name; }
};

class ComposerFirstUpTmux : public ComposerTmux, public ::testing::WithParamInterface<FirstUpCase> {};

TEST_P(ComposerFirstUpTmux, OneUpRecallsTheNewestLine) {
  const FirstUpCase& c = GetParam();
  auto run = Start();
  for (const std::string line : {"echo first", "echo second"}) {
    const std::size_t before = Sent().size();
    OpenBox(*run);
    Submit(*run, line);
    SentWhen(before, 3);
  }
  OpenBox(*run);
  if (!c.typed.empty()) {
    ASSERT_TRUE(run->SendKeys({"-l", c.typed}));
    ASSERT_TRUE(Eventually([&] { return run->Screen().find("❯ " + c.typed) != std::string::npos; }))
        << run->Screen();
  }
  const std::size_t before = Sent().size();
  ASSERT_TRUE(run->SendKeys(c.keys));
  EXPECT_TRUE(Eventually([&] {
    const std::string sc = run->Screen();
    return sc.find("(1/2) History") != std::string::npos && sc.find("❯ echo second") != std::string::npos;
  })) << run->Screen();
  EXPECT_EQ(Sent(before), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ComposerFirstUpTmux,
    ::testing::Values(FirstUpCase{"UpKey", {"Up"}, ""}, FirstUpCase{"Csi", {"-l", "\x1b[A"}, ""},
                      FirstUpCase{"Ss3", {"-l", "\x1bOA"}, ""}, FirstUpCase{"OverTypedText", {"Up"}, "echo typ"}),
    [](const ::testing::TestParamInfo<FirstUpCase>& info) { return info.param.name; });

// --- the rows under the box --------------------------------------------------

// The screen's rows, and whether lines "1".."n" stand on consecutive rows.
bool CountedRowsShow(const std::string& screen, int n) {
  const std::vector<std::string> rows = base::strings::Split(screen, "\n");
  for (std::size_t i = 0; i + static_cast<std::size_t>(n) <= rows.size(); ++i) {
    bool all = true;
    for (int k = 0; k < n && all; ++k) all = rows[i + static_cast<std::size_t>(k)] == std::to_string(k + 1);
    if (all) return true;
  }
  return false;
}

TEST_F(ComposerTmux, ClosingTheBoxPutsBackTheRowsItCovered) {
  auto run = Start();
  ASSERT_TRUE(run->SendKeys({"-l", "seq 1 12"}));
  ASSERT_TRUE(run->SendKeys({"Enter"}));
  ASSERT_TRUE(Eventually([&] { return CountedRowsShow(run->Screen(), 12); })) << run->Screen();
  OpenBox(*run);
  Submit(*run, "/nosuchcmd");
  // The command's answer and the next prompt, then the screen as it stays.
  std::string screen;
  ASSERT_TRUE(Eventually([&] {
    screen = run->Screen();
    const std::size_t said = screen.find("not found");
    return said != std::string::npos && screen.find("\n$ ", said) != std::string::npos &&
           screen.find("❯") == std::string::npos;
  })) << screen;
  EXPECT_TRUE(CountedRowsShow(screen, 12)) << screen;
  // The answer stands on a row of its own, under the line that ran.
  const std::vector<std::string> rows = base::strings::Split(screen, "\n");
  bool answered = false;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    if (rows[i].find("not found") == std::string::npos) continue;
    answered = true;
    EXPECT_TRUE(rows[i].starts_with("sh: ") || rows[i].starts_with("/bin/sh: ")) << screen;
    EXPECT_EQ(rows[i - 1], "$ /nosuchcmd") << screen;
  }
  EXPECT_TRUE(answered) << screen;
  // Output after the close goes below, onto rows nothing stale holds.
  ASSERT_TRUE(run->SendKeys({"-l", "echo after-box"}));
  ASSERT_TRUE(run->SendKeys({"Enter"}));
  ASSERT_TRUE(Eventually([&] {
    screen = run->Screen();
    return screen.find("\nafter-box\n$ ") != std::string::npos;
  })) << screen;
  EXPECT_TRUE(CountedRowsShow(screen, 12)) << screen;
}

// Lines a program pushed down (an insertion above them) run on below the
// rows the box opening counts as used: the box covers them, and its close
// draws them again from the attach's screen model.
TEST_F(ComposerTmux, EscapeOverLinesPushedDownPutsThemBack) {
  auto run = Start();
  ASSERT_TRUE(run->SendKeys({"-l", "clear; seq 1 20; printf '\\033[5;1H\\033[3L'"}));
  ASSERT_TRUE(run->SendKeys({"Enter"}));
  const auto tail_shows = [](const std::string& screen) {
    return screen.find("\n18\n19\n20") != std::string::npos;
  };
  ASSERT_TRUE(Eventually([&] { return tail_shows(run->Screen()) && run->Screen().find("\n$ ") != std::string::npos; }))
      << run->Screen();
  OpenBox(*run);
  ASSERT_TRUE(run->SendKeys({"Escape"}));
  std::string screen;
  ASSERT_TRUE(Eventually([&] {
    screen = run->Screen();
    return screen.find("❯") == std::string::npos;
  })) << screen;
  EXPECT_TRUE(Eventually([&] {
    screen = run->Screen();
    return tail_shows(screen);
  })) << screen;
}

TEST_F(ComposerTmux, QuitSendsTheReleaseFrameForAQuit) {
  auto run = Start();
  const std::size_t before = Sent().size();
  OpenBox(*run);
  Submit(*run, "/quit");
  EXPECT_TRUE(Eventually([&] {
    const std::vector<std::string> s = Sent(before);
    return std::find(s.begin(), s.end(), F(pty::kRelease, std::string(1, static_cast<char>(pty::kReleaseQuit)))) !=
           s.end();
  }));
  EXPECT_EQ(run->WaitForExit(), 0) << run->Screen();
}

TEST_F(ComposerTmux, ALockPassphraseReachesNoFrameHistoryOrDraft) {
  auto run = Start();
  OpenBox(*run);
  // "~" is in no key, fingerprint or signature text the log can hold.
  Submit(*run, "/lock p~w~9");
  // That passphrase opens this lock; the composer then comes back, empty.
  ASSERT_TRUE(run->WaitForScreen("  passphrase: ")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"-l", "p~w~9"}));
  ASSERT_TRUE(run->SendKeys({"Enter"}));
  ASSERT_TRUE(Eventually([&] {
    const std::string screen = run->Screen();
    return screen.find("  passphrase: ") == std::string::npos && screen.find("❯") != std::string::npos;
  })) << run->Screen();
  // A line after the lock shows that all the lock sent came before it.
  const std::size_t before = Sent().size();
  Submit(*run, "echo after");
  SentWhen(before, 3);
  auto log = daemon_->FrameLog();
  ASSERT_TRUE(log.ok());
  for (const standin::FrameLogLine& l : *log) {
    // A login's signature is random bytes that may hold any two letters.
    if (l.kind == "auth") continue;
    EXPECT_EQ(l.payload().find("p~w~9"), std::string::npos) << l.payload();
  }
  for (const std::string name : {"history", "draft"}) {
    for (const std::string& path : RecordFiles(name)) {
      EXPECT_EQ(vantel::testing::ReadFileOrEmpty(path).find("p~w~9"), std::string::npos) << path;
    }
  }
}

class ComposerRenameTmux : public ComposerTmux {
 protected:
  std::string Scenario() const override { return ComposerScenario("v0.5.0", kShellPty, "", /*rename_refusals=*/2); }
};

TEST_F(ComposerRenameTmux, TheNameChipShowsThePushUntilTheDaemonTakesIt) {
  auto run = Start();
  const std::string piped = home_.Join("piped");
  ASSERT_TRUE(run->PipeOutput(piped));
  OpenBox(*run);
  Submit(*run, "/name foo");
  auto renames = [&] {
    std::vector<std::string> out;
    auto log = daemon_->FrameLog();
    if (!log.ok()) return out;
    for (const standin::FrameLogLine& l : *log) {
      if (l.kind == "control" && l.dir == "in" && l.verb == "session.rename") out.push_back(l.raw);
    }
    return out;
  };
  ASSERT_TRUE(Eventually([&] { return renames().size() == 3; }));
  for (const std::string& r : renames()) EXPECT_NE(r.find(R"({"sid":"s1","name":"foo"})"), std::string::npos) << r;
  // The box kept open drew the pending mark first, then the name alone.
  EXPECT_TRUE(Eventually([&] { return vantel::testing::ReadFileOrEmpty(piped).find("⟳  foo") != std::string::npos; }));
  EXPECT_TRUE(Eventually([&] {
    const std::string sc = run->Screen();
    return sc.find("foo") != std::string::npos && sc.find("⟳") == std::string::npos;
  })) << run->Screen();
}

struct ClearCase {
  std::string name;
  std::string daemon;
  std::string holder;  // "" for none listed
  bool clears;
};

class ComposerClearTmux : public ComposerTmux, public ::testing::WithParamInterface<ClearCase> {
 protected:
  std::string Scenario() const override {
    const ClearCase& c = GetParam();
    return ComposerScenario(c.daemon, kShellPty,
                            c.holder.empty() ? "" : R"(,"holder_version":")" + c.holder + "\"");
  }
};

TEST_P(ComposerClearTmux, ClearIsGatedOnTheDaemonsAndTheHoldersVersion) {
  const ClearCase& c = GetParam();
  auto run = Start();
  const std::size_t before = Sent().size();
  // The refusal is a one-off status, which a later paint of its row takes
  // away: it is read from what was drawn.
  const std::string drawn = home_.Join("drawn.bytes");
  ASSERT_TRUE(run->PipeOutput(drawn));
  OpenBox(*run);
  Submit(*run, "/clear");
  if (c.clears) {
    EXPECT_TRUE(Eventually([&] {
      const std::vector<std::string> s = Sent(before);
      return std::find(s.begin(), s.end(), F(pty::kClearScrollback, "")) != s.end();
    }));
    return;
  }
  const std::string daemon(build_channel::Names().Daemon);
  const std::string text = c.holder.empty()
                               ? "clear: " + daemon + " " + c.daemon + " is too old (needs v0.1.47)"
                               : "clear: this session's holder is " + c.holder;
  EXPECT_TRUE(run->WaitForDrawn(drawn, text)) << run->Screen();
  // Nothing went out but the composer line: a line after it comes next.
  OpenBox(*run);
  Submit(*run, "x");
  const std::vector<std::string> s = SentWhen(before, 2);
  EXPECT_EQ(s[0], F(pty::kComposerLine, "/clear"));
  EXPECT_EQ(s[1], F(pty::kComposerLine, "x"));
}

INSTANTIATE_TEST_SUITE_P(Versions, ComposerClearTmux,
                         ::testing::Values(ClearCase{"TooOld", "v0.1.46", "", false},
                                           ClearCase{"NewEnough", "v0.1.47", "", true},
                                           ClearCase{"HolderTooOld", "v0.1.47", "v0.1.46", false}),
                         [](const ::testing::TestParamInfo<ClearCase>& info) { return info.param.name; });

}  // namespace
}  // namespace composer_tmux_test
}  // namespace vantel::app::composer
