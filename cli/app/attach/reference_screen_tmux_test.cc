// Real programs through the attach, each screen held to the same program run
// directly in a tmux pane of the pty's size (cli/app/testutil/
// reference_screen_tmux_testutil.h). A program the table does not know yet
// is one more row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/format.h"
#include "base/json.h"
#include "base/testing.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/app/testutil/reference_screen_tmux_testutil.h"

namespace vantel::app::attach {
namespace reference_screen_tmux_test {
namespace {

using testutil::ScreenStep;

ScreenStep Line(std::string line) { return ScreenStep{.line = std::move(line)}; }
ScreenStep Keys(std::vector<std::string> keys) { return ScreenStep{.keys = std::move(keys)}; }
ScreenStep Resize(std::string size) { return ScreenStep{.resize = std::move(size)}; }
// A key of the client's own: its box may stay on its rows.
ScreenStep Mine(std::vector<std::string> keys, bool chrome = true) {
  return ScreenStep{.keys = std::move(keys), .chrome = chrome, .client_only = true};
}
// A line typed into the client's composer that opens a full-screen view
// showing text.
ScreenStep View(std::string line, std::string text) {
  return ScreenStep{.line = std::move(line), .chrome = true, .client_only = true, .view = std::move(text)};
}

// A full-screen program, started once the pty has the rows the client
// gives a program in the alternate screen. The client tells the pty only
// when a program enters that screen; a program that gets the new size while
// it starts (a pager reading its input) lands on a place of its own, as it
// would in any terminal resized at that moment, and no reference terminal
// can be resized at the same moment.
ScreenStep FullScreen(const std::string& command) {
  return Line("printf '\\033[?1049h'; while [ \"$(stty size | cut -d' ' -f1)\" -ge {rows} ]; do sleep 0.05; done; " + command);
}

struct ProgramCase {
  std::string name;
  std::vector<ScreenStep> steps;
  // For a view: the step after which the view is open (its resize case
  // resizes there), or -1.
  int open = -1;
};

// Each script starts at the shell's first prompt and ends back at a prompt.
const std::vector<ProgramCase>& Programs() {
  static const std::vector<ProgramCase> cases = {
      {"LessPages", {FullScreen("less h"), Keys({"j", "j", "j"}), Keys({"Space"}), Keys({"b"}), Keys({"G"}), Keys({"g"}),
                     Keys({"/", "5", "0", "Enter"}), Keys({"n"}), Keys({"G"}), Keys({"k"}), Keys({"q"})}},
      {"LessChopsLongLines", {FullScreen("less -S long"), Keys({"Right"}), Keys({"j", "j"}), Keys({"Left"}), Keys({"q"})}},
      {"ManPages", {FullScreen("man bash"), Keys({"Space"}), Keys({"Space"}), Keys({"b"}), Keys({"q"})}},
      {"VimEditsAndSplits",
       {FullScreen("vim -u NONE -N -n -i NONE h"), Keys({"i"}), Keys({"-l", "typed in vim"}), Keys({"Escape"}),
        Keys({"G"}), Keys({"g", "g"}), Keys({"C-f"}), Keys({"C-b"}), Keys({":split", "Enter"}),
        Keys({":vsplit", "Enter"}), Keys({":qa!", "Enter"})}},
      {"Nano", {FullScreen("nano -I -x h"), Keys({"C-v"}), Keys({"C-y"}), Keys({"C-x"})}},
      {"DialogMessageBox", {Line("dialog --msgbox 'a message box' 8 40"), Keys({"Enter"}), Line("clear")}},
      {"ReadlineLineLongerThanTheWidth",
       {Keys({"-l", "echo " + std::string(150, 'x') + " end"}), Keys({"Home"}), Keys({"Right", "Right"}),
        Keys({"-l", "yy"}), Keys({"End"}), Keys({"BSpace"}), Keys({"Enter"})}},
      {"CarriageReturnProgress", {Line("for i in 10 20 30 40; do printf '\\r%s%%' $i; done; echo")}},
      {"Clear", {Line("seq 1 50"), Line("clear")}},
      {"OwnScrollRegion",
       {Line("clear; printf '\\033[5;10r\\033[10;1H'; seq 1 12; printf '\\033[r\\033[20;1H'"),
        Line("printf 'after\\n'")}},
      {"DefaultRegionScrolls", {Line("seq 1 60")}},
      // A batch table as `top -b -n 1` prints it, from a fixed file: lines
      // wider than 80 columns wrap there and not at 120.
      {"TopStyleTable", {Line("cat top"), Line("tail -n 4 top"), Line("cat top")}},
      {"ColouredLines", {Line("for c in 31 32 1\\;33 7 4; do printf '\\033[%sm colour %s \\033[0m\\n' $c $c; done")}},
  };
  return cases;
}

// The client's own views over a session's screen: after each closes, the
// session's screen is what it was, and a view shows what it would on a
// fresh terminal. Each runs over the shell's screen and over a pager.
const std::vector<ProgramCase>& Views() {
  static const std::vector<ProgramCase> cases = {
      {"ComposerOpenAndClose", {Mine({"C-]"}), Mine({"Escape"}, false)}, 0},
      {"SettingsFromTheComposer",
       {Mine({"C-]"}), View("/settings", "WRITE MODE"), Mine({"q"}), Mine({"Escape"}, false)}, 1},
      {"HistoryAndBack", {Mine({"C-]"}), View("/history", "history"), Mine({"q"}, false)}, 1},
      {"InboxAndBack", {Mine({"C-]"}), View("/inbox", "inbox"), Mine({"Escape"}, false)}},
      {"TransportAndBack",
       {Mine({"C-]"}), View("/transport", "transport"), Mine({"Escape"}), Mine({"Escape"}, false)}},
      {"AStreamDropAndTheReconnect", {ScreenStep{.daemon = "drop"}, Keys({"j"})}},
      {"LockAndUnlock",
       {ScreenStep{.keys = {"C-\\"}, .chrome = true, .client_only = true, .view = "no passphrase set"},
        Mine({"Enter"}, false)},
       0},
  };
  return cases;
}

// What a view case runs over: the shell's screen after some output, or a
// pager in the alternate screen.
const std::vector<ProgramCase>& Unders() {
  static const std::vector<ProgramCase> cases = {
      {"OverTheShell", {Line("seq 1 8")}},
      {"OverAPager", {FullScreen("less h"), Keys({"j"})}},
  };
  return cases;
}

// A size to run a script at, and what happens in the middle of it.
struct Size {
  int cols = 0;
  int rows = 0;
  std::string resize;  // the window resized after the second step
  // A key of the client's (the redraw, F5) before the last step, where a
  // program is still on its screen: every step before it is held to the
  // reference without a redraw that could mend what the client drew wrong.
  std::string key;
  std::string while_open;  // the window resized while the view is open
};

const std::vector<Size>& Sizes() {
  static const std::vector<Size> sizes = {{80, 24, "", "F5"}, {120, 35, "", ""}, {80, 24, "100x30", ""}};
  return sizes;
}

struct Param {
  ProgramCase program;
  Size size;
};

std::vector<Param> Params() {
  std::vector<Param> out;
  for (const ProgramCase& p : Programs()) {
    for (const Size& s : Sizes()) out.push_back({p, s});
  }
  return out;
}

std::vector<Param> ViewParams() {
  std::vector<Param> out;
  for (const ProgramCase& under : Unders()) {
    for (const ProgramCase& view : Views()) {
      ProgramCase c{view.name + under.name, under.steps};
      c.steps.insert(c.steps.end(), view.steps.begin(), view.steps.end());
      out.push_back({c, Size{120, 35, "", ""}});
      // At 80x24 the redraw after the view has closed gives the same screen.
      c.steps.push_back(Mine({"F5"}, false));
      out.push_back({c, Size{80, 24, "", ""}});
    }
  }
  return out;
}

const ProgramCase& Named(const std::vector<ProgramCase>& cases, std::string_view name) {
  for (const ProgramCase& c : cases) {
    if (c.name == name) return c;
  }
  ADD_FAILURE() << "no case " << name;
  return cases.front();
}

// A view resized while it is open: the resize step expects what the step
// that opened the view did (its box, or its view drawn afresh at the new
// size), and once the view closes the session's screen is the reference's.
struct ResizedCase {
  std::string view;
  std::string under;
  Size size;
};

std::vector<Param> ResizedParams() {
  static const std::vector<ResizedCase> cases = {
      {"ComposerOpenAndClose", "OverTheShell", {80, 24, "", "", "100x30"}},
      {"ComposerOpenAndClose", "OverTheShell", {120, 35, "", "", "80x24"}},
      {"ComposerOpenAndClose", "OverAPager", {80, 24, "", "", "100x30"}},
      {"SettingsFromTheComposer", "OverTheShell", {80, 24, "", "", "100x30"}},
      {"HistoryAndBack", "OverTheShell", {80, 24, "", "", "100x30"}},
      {"LockAndUnlock", "OverTheShell", {80, 24, "", "", "100x30"}},
  };
  std::vector<Param> out;
  for (const ResizedCase& rc : cases) {
    const ProgramCase& view = Named(Views(), rc.view);
    const ProgramCase& under = Named(Unders(), rc.under);
    ProgramCase c{view.name + under.name, under.steps};
    for (int i = 0; i < static_cast<int>(view.steps.size()); ++i) {
      c.steps.push_back(view.steps[i]);
      if (i != view.open) continue;
      ScreenStep resize = view.steps[i];
      resize.line.clear();
      resize.keys.clear();
      resize.resize = rc.size.while_open;
      c.steps.push_back(resize);
    }
    out.push_back({c, rc.size});
  }
  return out;
}

void PrintTo(const Param& p, std::ostream* os) { *os << p.program.name; }

// The fixture files every script may use, and the config of the client.
class ReferenceScreenFiles : public testutil::ReferenceScreenTmux {
 protected:
  void SetUp() override {
    ASSERT_FALSE(base::MkdirAll(FilesDir(), 0700));
    std::string lines;
    for (int i = 1; i <= 100; ++i) lines += std::to_string(i) + "\n";
    ASSERT_FALSE(base::WriteFile(FilesDir() + "/h", lines, 0600));
    std::string long_lines;
    for (int i = 1; i <= 60; ++i) {
      long_lines += "line " + std::to_string(i) + " ";
      for (int j = 0; j < 30; ++j) long_lines += std::to_string(i * 31 + j) + ":";
      long_lines += "\n";
    }
    ASSERT_FALSE(base::WriteFile(FilesDir() + "/long", long_lines, 0600));
    std::string top =
        "top - 10:00:00 up 1 day,  2:03,  1 user,  load average: 0.00, 0.01, 0.05\n"
        "Tasks:  30 total,   1 running,  29 sleeping,   0 stopped,   0 zombie\n"
        "%Cpu(s):  1.5 us,  0.5 sy,  0.0 ni, 97.9 id,  0.1 wa,  0.0 hi,  0.0 si,  0.0 st\n"
        "MiB Mem :  15996.1 total,  12034.5 free,   1203.4 used,   2758.2 buff/cache\n"
        "MiB Swap:      0.0 total,      0.0 free,      0.0 used.  14792.7 avail Mem\n\n"
        "    PID USER      PR  NI    VIRT    RES    SHR S  %CPU  %MEM     TIME+ COMMAND\n";
    for (int i = 1; i <= 30; ++i) {
      top += base::Sprintf("%7d root      20   0  %6d   %5d   %5d S   0.0   0.%d   0:0%d.%02d ", 100 * i, 1000 * i,
                           37 * i, 11 * i, i % 10, i % 10, i);
      top += i % 3 == 0 ? "/usr/lib/worker --config=/etc/worker/worker-" + std::to_string(i) + ".conf --verbose\n"
                        : "worker-" + std::to_string(i) + "\n";
    }
    ASSERT_FALSE(base::WriteFile(FilesDir() + "/top", top, 0600));
    // The lock key gives a bare lock, with no passphrase to type.
    {
      vantel::testing::ScopedEnv env("HOME", home_.path());
      const std::string config = client_config::DefaultPath();
      ASSERT_FALSE(base::MkdirAll(config.substr(0, config.rfind('/')), 0700));
      ASSERT_FALSE(base::WriteFile(config, R"({"lock_disabled": false})", 0600));
    }
    testutil::ReferenceScreenTmux::SetUp();
  }
};

class ReferenceScreen : public ReferenceScreenFiles, public ::testing::WithParamInterface<Param> {};

TEST_P(ReferenceScreen, EqualsTheProgramInAPlainTerminal) {
  const Param& p = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartBoth(p.size.cols, p.size.rows));
  const std::size_t n = p.program.steps.size();
  // One step: the key after it; more: the key before the last.
  const std::size_t key_after = n < 2 ? 0 : n - 2;
  for (std::size_t i = 0; i < n; ++i) {
    ASSERT_NO_FATAL_FAILURE(Step(p.program.steps[i]));
    if (i == 1 && !p.size.resize.empty()) {
      ASSERT_NO_FATAL_FAILURE(Step(Resize(p.size.resize)));
    }
    if (i == key_after && !p.size.key.empty()) {
      ASSERT_NO_FATAL_FAILURE(Step(Mine({p.size.key}, false)));
    }
  }
}

std::string ParamName(const ::testing::TestParamInfo<Param>& info) {
  std::string name = info.param.program.name + "At" + std::to_string(info.param.size.cols) + "x" +
                     std::to_string(info.param.size.rows);
  if (!info.param.size.resize.empty()) name += "ResizedTo" + info.param.size.resize;
  if (info.param.size.key == "F5") name += "Redrawn";
  if (!info.param.size.while_open.empty()) name += "ResizedWhileOpenTo" + info.param.size.while_open;
  return name;
}

INSTANTIATE_TEST_SUITE_P(Programs, ReferenceScreen, ::testing::ValuesIn(Params()), ParamName);
INSTANTIATE_TEST_SUITE_P(Views, ReferenceScreen, ::testing::ValuesIn(ViewParams()), ParamName);
INSTANTIATE_TEST_SUITE_P(ResizedViews, ReferenceScreen, ::testing::ValuesIn(ResizedParams()), ParamName);

// Another screen than the session's own: a switch to another session of the
// box, a harness shown in place of the session and the way back, a viewer's
// band over the writer's screen, the attach inside a trell block. The other
// session and the harness run the same shell, so a fresh direct pane is the
// screen the client must show.
const std::string kOther = std::string(32, 'b');
constexpr char kHarness[] = "2025-01-01-demo/web";

struct ElsewhereCase {
  std::string name;
  std::vector<ScreenStep> steps;
  // The session's activity table has a child blocked on a question: the
  // composer shows its chain notice.
  bool chain = false;
  // The client runs inside a trell block.
  bool trell = false;
};

void PrintTo(const ElsewhereCase& c, std::ostream* os) { *os << c.name; }

// A composer line that brings the client the named screen.
ScreenStep ShowsScreen(std::string line, std::string screen, std::string above = "") {
  return ScreenStep{
      .line = std::move(line), .client_only = true, .screen = std::move(screen), .above = std::move(above)};
}

// A composer line that opens a box of the client's showing text.
ScreenStep OpensBox(std::string line, std::string text) {
  return ScreenStep{.line = std::move(line), .chrome = true, .chrome_text = std::move(text), .client_only = true};
}

// Each but the trell case runs over each of Unders().
const std::vector<ElsewhereCase>& Elsewhere() {
  static const std::vector<ElsewhereCase> cases = {
      {"SwitchByThePicker",
       {Mine({"C-]"}), OpensBox("/switch", "bbbbbbbb"),
        ScreenStep{.keys = {"-l", "/b"}, .chrome = true, .chrome_text = "2 of 3 match", .client_only = true},
        ScreenStep{.keys = {"Enter"}, .client_only = true, .screen = "other", .above = " \u25bc remote"},
        Line("echo in-the-other")}},
      {"SwitchByTheChainNoticeChord",
       {ScreenStep{.keys = {"C-]"}, .chrome = true, .chrome_text = "question \u00b7 a \u203a b", .client_only = true},
        ScreenStep{.keys = {"C-]", "o"}, .client_only = true, .screen = "other"}, Line("echo in-the-other")},
       true},
      {"SwitchByTheActivityPager",
       {Mine({"C-]"}), OpensBox("/activity", " activity \u00b7 shell"),
        ScreenStep{.keys = {"Enter"}, .client_only = true, .screen = "other"}, Line("echo in-the-other")},
       true},
      {"HarnessShownInPlaceAndBack",
       {Mine({"C-]"}), ShowsScreen(std::string("/harness ") + kHarness, "harness"), Line("echo in-the-harness"),
        Mine({"C-]"}), ShowsScreen("/back", "session"), Keys({"j"})}},
      {"HarnessBySwitchAndBack",
       {Mine({"C-]"}), ShowsScreen(std::string("/switch ") + kHarness, "harness"), Line("echo in-the-harness"),
        Mine({"C-]"}), ShowsScreen("/back", "session")}},
  };
  return cases;
}

// A viewer of the session another client writes: its band on its first
// row, the writer's screen under it, over the shell and a pager the writer
// runs.
const ElsewhereCase& ViewModeBand() {
  static const ElsewhereCase c{"ViewModeBandOverTheWritersScreen",
                               {Line("seq 1 8"), ScreenStep{.viewer = true, .view_band = "\u23ce take"},
                                Line("seq 1 30"), FullScreen("less h"), Keys({"j"}), Keys({"q"}), Line("echo done")}};
  return c;
}

// Inside a trell block the client keeps no rows: a full-screen program has
// them all from the start.
const ElsewhereCase& InsideATrellBlock() {
  static const ElsewhereCase c{
      "InsideATrellBlock", {Line("seq 1 8"), Line("less h"), Keys({"j"}), Keys({"q"}), Line("seq 1 30")}, false, true};
  return c;
}

// The same places with the window resized while the client is there: the
// harness shown in place, a trell block with a pager.
std::vector<ElsewhereCase> ResizedElsewhere() {
  return {
      {"HarnessShownInPlaceResized",
       {Line("seq 1 8"), Mine({"C-]"}), ShowsScreen(std::string("/harness ") + kHarness, "harness"),
        Line("echo in-the-harness"), Resize("100x30"), Line("echo resized"), Mine({"C-]"}),
        ShowsScreen("/back", "session"), Keys({"j"})}},
      {"InsideATrellBlockResized",
       {Line("seq 1 8"), Line("less h"), Keys({"j"}), Resize("100x30"), Keys({"j"}), Keys({"q"}), Line("seq 1 30")},
       false,
       true},
  };
}

std::vector<ElsewhereCase> ElsewhereParams() {
  std::vector<ElsewhereCase> out;
  for (const ProgramCase& under : Unders()) {
    for (const ElsewhereCase& c : Elsewhere()) {
      ElsewhereCase o = c;
      o.name += under.name;
      o.steps = under.steps;
      o.steps.insert(o.steps.end(), c.steps.begin(), c.steps.end());
      // The redraw on the screen the client ended on gives the same screen
      // (but for the picker's divider above it, which a redraw takes away
      // and the direct pane does not have).
      if (std::none_of(c.steps.begin(), c.steps.end(), [](const ScreenStep& s) { return !s.above.empty(); })) {
        o.steps.push_back(Mine({"F5"}, false));
      }
      out.push_back(std::move(o));
    }
  }
  out.push_back(ViewModeBand());
  out.push_back(InsideATrellBlock());
  for (ElsewhereCase& c : ResizedElsewhere()) out.push_back(std::move(c));
  return out;
}

class ReferenceScreenElsewhere : public ReferenceScreenFiles, public ::testing::WithParamInterface<ElsewhereCase> {
 protected:
  std::string Scenario() const override {
    std::string program;
    base::json::AppendQuoted(program, testutil::ReferenceShell(FilesDir()));
    const std::string activity =
        GetParam().chain
            ? R"([{"path":"","state":"working","since":1,)"
              R"("session":{"user":"alice","box":"local","sid":"s1","name":"shell"}},)"
              R"({"path":"a","state":"working","since":2,)"
              R"("session":{"user":"alice","box":"local","sid":"a1","name":"a"}},)"
              R"({"path":"a/b","state":"blocked","kind":"question","msg":"pick one","since":3,)"
              R"("session":{"user":"ana","box":"lab","sid":")" + kOther + R"("}}])"
            : "[]";
    // With a viewer, one stream of the session writes.
    const std::vector<ScreenStep>& steps = GetParam().steps;
    const bool viewer = std::any_of(steps.begin(), steps.end(), [](const ScreenStep& s) { return s.viewer; });
    const std::string writers = viewer ? R"(, "writers": {"take": "request"})" : "";
    return R"({"daemon_version": "v0.5.0", "auth": "required", "login": {"unknown_keys": "accept"},
      "control": {"session.*": {"reply": {"sessions": [
        {"sid": "s1", "name": "shell", "shell": "bash", "cols": 80, "rows": 24, "state": "running", "alive": true,
         "activity": )" + activity + R"(},
        {"sid": ")" + kOther + R"(", "name": "b", "state": "running", "alive": true}
      ]}},
      "harness.*": {"reply": {"harnesses": [{"harness": ")" + kHarness + R"(", "project": "2025-01-01-demo",
        "name": "web", "state": "running", "started_at": 1735689600, "program": ["/bin/sh", "-c", )" + program + R"(],
        "env": {"PS1": "$ "}}]}}},
      "pty": {"program": ["/bin/sh", "-c", )" + program + R"(], "env": {"PS1": "$ "})" + writers + R"(}})";
  }

  std::vector<std::string> ClientEnv() const override {
    std::vector<std::string> env{"TZ=UTC"};
    if (!GetParam().trell) return env;
    const char* path = std::getenv("PATH");
    env.insert(env.end(), {"TRELL_SESSION=s1", "TRELL_BLOCK=b1", "TRELL_STANDIN_LOG=" + home_.Join("trell.log"),
                           "TRELL_STANDIN_SCRIPT=" + home_.Join("trell.json"), "VANTEL_TEST_TRELL_LIMIT_MS=60000",
                           "PATH=" + vantel::testing::SourceDir() + "/standin/trell/bin:" +
                               (path ? path : "/usr/bin:/bin")});
    return env;
  }

  void SetUp() override {
    ASSERT_FALSE(base::MkdirAll(home_.path(), 0700));
    ASSERT_FALSE(base::WriteFile(home_.Join("trell.json"),
                                 R"({"methods":["session.describe_block","session.set_block_label",)"
                                 R"("session.set_window_label","session.focus_block"]})",
                                 0644));
    ReferenceScreenFiles::SetUp();
  }
};

TEST_P(ReferenceScreenElsewhere, EqualsTheScreenShownInAPlainTerminal) {
  ASSERT_NO_FATAL_FAILURE(StartBoth(80, 24));
  ASSERT_NO_FATAL_FAILURE(Run(GetParam().steps));
}

INSTANTIATE_TEST_SUITE_P(Elsewhere, ReferenceScreenElsewhere, ::testing::ValuesIn(ElsewhereParams()),
                         [](const ::testing::TestParamInfo<ElsewhereCase>& p) { return p.param.name; });

}  // namespace
}  // namespace reference_screen_tmux_test
}  // namespace vantel::app::attach
