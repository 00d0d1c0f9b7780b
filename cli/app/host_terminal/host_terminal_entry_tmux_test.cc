// The way into a session from inside a trell block, on a real terminal: the
// block shows the host's own chrome, so the terminal shows the session's
// screen and nothing of the program's boxes, as a plain terminal of the
// block's size shows the same shell.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/testing.h"
#include "cli/internal/verb_support/tmux_rig/attach_tmux_testutil.h"

namespace vantel::app::host_terminal {
namespace host_terminal_entry_tmux_test {
namespace {

using vantel::testing::Eventually;
using verb_kit::testing::TmuxOptions;
using verb_kit::testing::TmuxRun;

constexpr int kCols = 80;
constexpr int kRows = 24;
// The stand-in's sessions run sh with this prompt and its default TERM.
constexpr char kPrompt[] = "$ ";
constexpr char kTerm[] = "xterm";

class TrellEntryTmux : public tmux_rig::LocalShellTmux {
 protected:
  // `local --user dev -s sid` in block b1 of trell session s1, held back
  // until every byte it writes is copied to Drawn().
  std::unique_ptr<TmuxRun> AttachInBlock(const std::string& sid) {
    EXPECT_FALSE(base::WriteFile(home_.Join("trell.json"),
                                 R"({"methods":["session.describe_block","session.set_block_label",)"
                                 R"("session.set_window_label","session.focus_block"]})",
                                 0644));
    const char* path = std::getenv("PATH");
    const std::vector<std::string> env{
        "USER=dev",
        "VANTEL_STATE_DIR=" + StateDir(),
        "SHELL=/bin/sh",
        "TRELL_SESSION=s1",
        "TRELL_BLOCK=b1",
        "TRELL_STANDIN_LOG=" + home_.Join("trell.log"),
        "TRELL_STANDIN_SCRIPT=" + home_.Join("trell.json"),
        "VANTEL_TEST_TRELL_LIMIT_MS=60000",
        "PATH=" + vantel::testing::SourceDir() + "/standin/trell/bin:" + (path ? path : "/usr/bin:/bin")};
    const std::string go = home_.Join("go");
    auto run = std::make_unique<TmuxRun>(
        home_.path(), std::vector<std::string>{"local", "--user", "dev", "-s", sid}, env,
        TmuxOptions{.cols = kCols, .rows = kRows, .before = "until [ -e " + go + " ]; do sleep 0.05; done"});
    EXPECT_TRUE(run->started());
    EXPECT_TRUE(run->PipeOutput(Drawn()));
    EXPECT_FALSE(base::WriteFile(go, "", 0644));
    return run;
  }

  // The same shell in a plain pane of the same size.
  static std::unique_ptr<TmuxRun> PlainShell(const std::string& home) {
    auto run = std::make_unique<TmuxRun>(home, std::vector<std::string>{},
                                         std::vector<std::string>{std::string("PS1=") + kPrompt,
                                                                  std::string("TERM=") + kTerm},
                                         TmuxOptions{.cols = kCols, .rows = kRows, .program = "/bin/sh"});
    EXPECT_TRUE(run->started());
    return run;
  }

  std::string Drawn() const { return home_.Join("drawn"); }

  // Bytes as a JSON string, escapes readable.
  static std::string Shown(std::string_view bytes) {
    std::string out;
    base::json::AppendQuoted(out, bytes, /*escape_html=*/false);
    return out;
  }

  // The visible rows with their attributes, and where the cursor stands.
  static std::vector<std::string> Rows(TmuxRun& run) {
    std::vector<std::string> rows = base::strings::Split(run.Capture({"-e"}), "\n");
    rows.resize(kRows);
    rows.push_back("cursor " + run.Query("#{cursor_x},#{cursor_y}"));
    return rows;
  }

  // Waits until both panes show the same rows; on a timeout the last rows
  // of each are compared, so the failure names each row that differs.
  static void ExpectSameScreen(TmuxRun& got, TmuxRun& want) {
    std::vector<std::string> a;
    std::vector<std::string> b;
    const bool same = Eventually([&] {
      a = Rows(got);
      b = Rows(want);
      return a == b;
    });
    if (same) return;
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i], b[i]) << "row " << i;
  }

  vantel::testing::TempDir plain_home_;
};

struct Entry {
  const char* sid;
  const char* scenario;
};

void PrintTo(const Entry& e, std::ostream* os) { *os << e.sid; }

// A daemon that lists no sessions: the attach's sid is made as it comes in.
constexpr char kMakesSessions[] = R"({
  "daemon_version": "v0.5.0",
  "auth": "required",
  "login": {"unknown_keys": "accept"},
  "pty": {"program": ["/bin/sh"], "env": {"PS1": "$ "}}
})";

// A session the daemon makes on the way in, and one it already runs: both
// come onto a clean terminal.
class TrellEntrySessions : public TrellEntryTmux, public ::testing::WithParamInterface<Entry> {
 protected:
  std::string Scenario() const override { return GetParam().scenario; }
};

TEST_P(TrellEntrySessions, TheSessionIsDrawnOnACleanTerminalWithNoBoxOfOurs) {
  auto run = AttachInBlock(GetParam().sid);
  auto plain = PlainShell(plain_home_.path());
  ASSERT_TRUE(run->WaitForScreen(kPrompt)) << run->Screen();
  ASSERT_TRUE(plain->WaitForScreen(kPrompt)) << plain->Screen();
  ExpectSameScreen(*run, *plain);

  // What the shell draws next lands where it would in the plain pane.
  for (TmuxRun* r : {run.get(), plain.get()}) {
    ASSERT_TRUE(r->SendKeys({"-l", "echo entry-mark"}));
    ASSERT_TRUE(r->SendKeys({"Enter"}));
    ASSERT_TRUE(r->WaitForScreen("\nentry-mark\n")) << r->Screen();
  }
  ExpectSameScreen(*run, *plain);

  const std::string drawn = vantel::testing::ReadFileOrEmpty(Drawn());
  EXPECT_EQ(drawn.find("connecting…"), std::string::npos) << Shown(drawn);
  EXPECT_EQ(drawn.find("❯"), std::string::npos) << Shown(drawn);
  // No place is saved to come back to past a box.
  EXPECT_EQ(drawn.find("\x1b" "7"), std::string::npos) << Shown(drawn);
}

INSTANTIATE_TEST_SUITE_P(Sids, TrellEntrySessions,
                         ::testing::Values(Entry{"fresh1", kMakesSessions},
                                           Entry{"s1", tmux_rig::kLocalShellScenario}),
                         [](const ::testing::TestParamInfo<Entry>& p) { return std::string(p.param.sid); });

}  // namespace
}  // namespace host_terminal_entry_tmux_test
}  // namespace vantel::app::host_terminal
