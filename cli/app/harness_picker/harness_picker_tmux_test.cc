// Whole-process tests of the `/harness` picker and of the harness section of
// the `/switch` picker: the program on a pane of a private tmux server,
// attached (writing) to the stand-in's shell session s1, whose box keeps
// three harnesses on shells of their own: 2025-01-01-demo/api (asking a
// question), 2025-01-01-demo/web and 2025-01-02-tmp/old.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/strings.h"
#include "base/testing.h"
#include "cli/internal/verb_support/tmux_rig/attach_tmux_testutil.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/config/client_config/update.h"

namespace vantel::app::harness_picker {
namespace harness_picker_tmux_test {
namespace {

using testing::Eventually;
using verb_kit::testing::TmuxRun;

constexpr char kApi[] = "2025-01-01-demo/api";
constexpr char kWeb[] = "2025-01-01-demo/web";
constexpr char kOld[] = "2025-01-02-tmp/old";

constexpr char kWideLegend[] = "↑↓ move · ⏎ watch as writer · v view only · r read · e end · / filter · esc close";
constexpr char kNarrowLegend[] = "↑↓ · ⏎ watch · v · r · e · / · esc";

std::string Daemon() { return std::string(build_channel::Names().Daemon); }

std::string ShellHarness(const std::string& ref, const std::string& prompt, const std::string& more = "") {
  const std::string project = ref.substr(0, ref.find('/'));
  const std::string name = ref.substr(ref.find('/') + 1);
  return R"({"harness":")" + ref + R"(","project":")" + project + R"(","name":")" + name +
         R"(","state":"running","started_at":1735689600,"program":["/bin/sh"],"env":{"PS1":")" + prompt + R"("})" +
         more + "}";
}

// too_old: the daemon answers every harness verb as one it does not know.
std::string Scenario(bool too_old) {
  return std::string(R"({
  "daemon_version": ")") +
         (too_old ? "v0.3.0" : "v0.5.0") + R"(",
  "auth": "required",
  "login": {"unknown_keys": "accept"},
  "control": {
    "session.*": {"reply": {"sessions": [
      {"sid": "s1", "name": "shell", "shell": "sh", "cols": 80, "rows": 24, "state": "running", "alive": true}
    ]}},
    "harness.*": {"reply": {"unknown": )" +
         (too_old ? "true" : "false") + R"(, "harnesses": [)" +
         ShellHarness(kApi, "api$ ", R"(,"attention":{"kind":"question"})") + "," + ShellHarness(kWeb, "web$ ") + "," +
         ShellHarness(kOld, "old$ ") + R"(]}}},
  "pty": {"program": ["/bin/sh"], "env": {"PS1": "$ "}}
})";
}

class HarnessPickerTmux : public tmux_rig::LocalShellTmux {
 protected:
  std::string Scenario() const override { return harness_picker_tmux_test::Scenario(false); }

  // The attach, the session's screen marked. The local route is named
  // "local", so the chrome names the box alike on every machine.
  std::unique_ptr<TmuxRun> Start() {
    {
      vantel::testing::ScopedEnv env("HOME", home_.path());
      client_config::Config cfg;
      cfg.SetGatewayName(client_config::kLocalRoute, "local");
      EXPECT_TRUE(client_config::Update(cfg).ok());
    }
    std::unique_ptr<TmuxRun> run = Attach("", "", {"TZ=UTC"});
    EXPECT_TRUE(run->WaitForScreen("$ ")) << run->Screen();
    run->SendKeys({"-l", "echo session-mark"});
    run->SendKeys({"Enter"});
    EXPECT_TRUE(run->WaitForScreen("\nsession-mark")) << run->Screen();
    return run;
  }

  // Opens the `/harness` picker and waits for its list.
  static void OpenPicker(TmuxRun& run) {
    Compose(run, "/harness");
    ASSERT_TRUE(run.WaitForScreen("harnesses · dev@local")) << run.Screen();
    ASSERT_TRUE(run.WaitForScreen("2025-01-01-demo")) << run.Screen();
  }

  // The screen's line that the cursor marks (empty when none).
  static std::string CursorLine(const std::string& screen) {
    for (const std::string& l : base::strings::Split(screen, "\n")) {
      if (l.starts_with("▸ ")) return l;
    }
    return "";
  }
  // Whether the cursor marks the row of that name.
  static bool OnRow(TmuxRun& run, const std::string& name) {
    return CursorLine(run.Screen()).starts_with("▸ " + name + " ");
  }
  // Moves the cursor with key until it marks the row of name, one key at a
  // time, each waited for.
  static bool MoveTo(TmuxRun& run, const std::string& key, const std::string& name) {
    for (int i = 0; i < 12; ++i) {
      const std::string before = CursorLine(run.Screen());
      if (before.starts_with("▸ " + name + " ")) return true;
      run.SendKeys({key});
      if (!Eventually([&] { return CursorLine(run.Screen()) != before; })) return false;
    }
    return OnRow(run, name);
  }

  // The screen's words, one space apart.
  static std::string Words(const std::string& screen) {
    return base::strings::Join(base::strings::Fields(screen), " ");
  }

  // Whether a row of that name is listed.
  static bool Listed(const std::string& screen, const std::string& name) {
    for (const std::string& l : base::strings::Split(screen, "\n")) {
      if (l.starts_with("  " + name + " ") || l.starts_with("▸ " + name + " ")) return true;
    }
    return false;
  }

  // The harness init lines the stand-in read (of one harness), decoded.
  std::vector<base::json::Value> HarnessInits(const std::string& ref) {
    std::vector<base::json::Value> out;
    auto log = daemon_->FrameLog();
    if (!log.ok()) return out;
    for (const standin::FrameLogLine& l : *log) {
      if (l.kind != "init" || l.dir != "in" || l.raw.find(R"("kind":"harness")") == std::string::npos) continue;
      if (l.raw.find(R"("harness":")" + ref + "\"") == std::string::npos) continue;
      out.push_back(l.json);
    }
    return out;
  }
  static std::int64_t Offset(const base::json::Value& line) {
    const base::json::Value* v = line.Find("from_offset");
    return v ? v->Int64().value_or(-1) : 0;
  }
  static bool View(const base::json::Value& line) {
    const base::json::Value* v = line.Find("view");
    return v && v->bool_value();
  }
};

TEST_F(HarnessPickerTmux, ThePickerListsByProjectFiltersReadsAndFitsItsLegend) {
  std::unique_ptr<TmuxRun> run = Start();
  ASSERT_NO_FATAL_FAILURE(OpenPicker(*run));
  std::string screen = run->Screen();
  // 80 columns are narrower than the full legend.
  EXPECT_NE(screen.find(kNarrowLegend), std::string::npos) << screen;
  EXPECT_EQ(screen.find(kWideLegend), std::string::npos) << screen;
  // Newer projects first; the cursor on the harness asking a question.
  ASSERT_NE(screen.find("2025-01-02-tmp"), std::string::npos) << screen;
  EXPECT_LT(screen.find("2025-01-02-tmp"), screen.find("2025-01-01-demo")) << screen;
  EXPECT_TRUE(Listed(screen, "old") && Listed(screen, "api") && Listed(screen, "web")) << screen;
  EXPECT_TRUE(CursorLine(screen).starts_with("▸ api ")) << screen;

  // The filter keeps the names holding what was typed, and counts them.
  run->SendKeys({"/"});
  ASSERT_TRUE(run->WaitForScreen("3 of 3")) << run->Screen();
  run->SendKeys({"-l", "we"});
  ASSERT_TRUE(run->WaitForScreen("1 of 3")) << run->Screen();
  screen = run->Screen();
  EXPECT_TRUE(Listed(screen, "web")) << screen;
  EXPECT_FALSE(Listed(screen, "api") || Listed(screen, "old")) << screen;
  EXPECT_EQ(screen.find("2025-01-02-tmp"), std::string::npos) << screen;
  // Escape leaves the filter with the whole list back.
  run->SendKeys({"Escape"});
  ASSERT_TRUE(Eventually([&] { return Listed(run->Screen(), "old"); })) << run->Screen();
  screen = run->Screen();
  EXPECT_EQ(screen.find("of 3"), std::string::npos) << screen;
  EXPECT_TRUE(Listed(screen, "api") && Listed(screen, "web")) << screen;
  EXPECT_NE(screen.find(kNarrowLegend), std::string::npos) << screen;

  // r pages the harness's whole raw output; q comes back to the picker.
  ASSERT_TRUE(MoveTo(*run, "Up", "api")) << run->Screen();
  run->SendKeys({"r"});
  ASSERT_TRUE(run->WaitForScreen("q back to the picker")) << run->Screen();
  const std::vector<std::string> reads = Sent("harness.read");
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_NE(reads[0].find(R"("harness":"2025-01-01-demo/api")"), std::string::npos) << reads[0];
  EXPECT_NE(reads[0].find(R"("lines":10000)"), std::string::npos) << reads[0];
  EXPECT_NE(reads[0].find(R"("raw":true)"), std::string::npos) << reads[0];
  EXPECT_NE(run->Screen().find("api · 2025-01-01-demo"), std::string::npos) << run->Screen();
  run->SendKeys({"q"});
  ASSERT_TRUE(run->WaitForScreen(kNarrowLegend)) << run->Screen();
  EXPECT_TRUE(OnRow(*run, "api")) << run->Screen();

  // Escape closes the picker; on a pane wide enough the full legend shows.
  run->SendKeys({"Escape"});
  ASSERT_TRUE(Eventually([&] { return run->Screen().find("harnesses · ") == std::string::npos; })) << run->Screen();
  ASSERT_TRUE(run->WaitForScreen("session-mark")) << run->Screen();
  ASSERT_TRUE(run->ResizeWindow(100, 24));
  ASSERT_TRUE(run->WaitForQuery("#{pane_width}", "100"));
  ASSERT_NO_FATAL_FAILURE(OpenPicker(*run));
  ASSERT_TRUE(run->WaitForScreen(kWideLegend)) << run->Screen();
  EXPECT_TRUE(OnRow(*run, "api")) << run->Screen();
  EXPECT_TRUE(HarnessInits(kApi).empty());
}

TEST_F(HarnessPickerTmux, EndingAHarnessTakesAYes) {
  std::unique_ptr<TmuxRun> run = Start();
  ASSERT_NO_FATAL_FAILURE(OpenPicker(*run));
  ASSERT_TRUE(MoveTo(*run, "Up", "old")) << run->Screen();
  const std::string question = std::string("end ") + kOld + "?";

  // "n keep it" is chosen first: Enter ends nothing.
  run->SendKeys({"e"});
  ASSERT_TRUE(run->WaitForScreen(question)) << run->Screen();
  EXPECT_NE(run->Screen().find("n keep it"), std::string::npos) << run->Screen();
  run->SendKeys({"Enter"});
  ASSERT_TRUE(Eventually([&] { return run->Screen().find(question) == std::string::npos; })) << run->Screen();
  EXPECT_TRUE(Listed(run->Screen(), "old")) << run->Screen();
  EXPECT_TRUE(OnRow(*run, "old")) << run->Screen();
  EXPECT_TRUE(Sent("harness.end").empty());

  // → picks "y end it": Enter ends it, and its row goes.
  run->SendKeys({"e"});
  ASSERT_TRUE(run->WaitForScreen(question)) << run->Screen();
  run->SendKeys({"Right"});
  ASSERT_TRUE(Eventually([&] { return run->Capture({"-p", "-e"}).find("\x1b[7m[y end it]") != std::string::npos; }))
      << run->Capture({"-p", "-e"});
  run->SendKeys({"Enter"});
  ASSERT_TRUE(Eventually([&] { return !Listed(run->Screen(), "old"); })) << run->Screen();
  const std::vector<std::string> ends = Sent("harness.end");
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_NE(ends[0].find(R"("harness":"2025-01-02-tmp/old")"), std::string::npos) << ends[0];
  const std::string screen = run->Screen();
  EXPECT_EQ(screen.find("2025-01-02-tmp"), std::string::npos) << screen;
  EXPECT_EQ(screen.find(question), std::string::npos) << screen;
  // The cursor goes where it is preferred: to the harness asking.
  EXPECT_TRUE(OnRow(*run, "api")) << screen;
}

TEST_F(HarnessPickerTmux, APickShowsTheHarnessAsWriterOrViewOnly) {
  std::unique_ptr<TmuxRun> run = Start();
  ASSERT_NO_FATAL_FAILURE(OpenPicker(*run));
  ASSERT_TRUE(MoveTo(*run, "Down", "web")) << run->Screen();
  run->SendKeys({"Enter"});
  ASSERT_TRUE(Eventually([&] { return HarnessInits(kWeb).size() == 1; })) << run->Screen();
  EXPECT_EQ(Offset(HarnessInits(kWeb).front()), 0);
  EXPECT_FALSE(View(HarnessInits(kWeb).front()));
  ASSERT_TRUE(run->WaitForScreen("web$ ")) << run->Screen();
  run->SendKeys({"-l", "echo web-$((6*7))"});
  run->SendKeys({"Enter"});
  ASSERT_TRUE(run->WaitForScreen("web-42")) << run->Screen();

  // The picker opened again starts on the harness shown; v shows another
  // view only.
  ASSERT_NO_FATAL_FAILURE(OpenPicker(*run));
  EXPECT_TRUE(OnRow(*run, "web")) << run->Screen();
  EXPECT_NE(CursorLine(run->Screen()).find("shown"), std::string::npos) << run->Screen();
  ASSERT_TRUE(MoveTo(*run, "Up", "api")) << run->Screen();
  run->SendKeys({"v"});
  ASSERT_TRUE(Eventually([&] { return HarnessInits(kApi).size() == 1; })) << run->Screen();
  EXPECT_TRUE(View(HarnessInits(kApi).front()));
  // Its replay is the view's picture, under the view's band.
  ASSERT_TRUE(run->WaitForScreen("api$ ")) << run->Screen();
  EXPECT_NE(run->Screen().find("harness 2025-01-01-demo/api"), std::string::npos) << run->Screen();
  EXPECT_EQ(HarnessInits(kWeb).size(), 1u);
}

TEST_F(HarnessPickerTmux, TheSwitchPickerListsHarnessesBelowTheSessions) {
  std::unique_ptr<TmuxRun> run = Start();
  Compose(*run, "/switch");
  // The section's header follows the sessions (whose rows a loaded machine
  // may draw a moment after the section).
  ASSERT_TRUE(run->WaitForScreen("ATTENTION")) << run->Screen();
  ASSERT_TRUE(run->WaitForScreen(" s1 ")) << run->Screen();
  EXPECT_LT(run->Screen().find(" s1 "), run->Screen().find("ATTENTION")) << run->Screen();
  ASSERT_TRUE(MoveTo(*run, "Down", "api")) << run->Screen();
  std::string screen = run->Screen();
  ASSERT_NE(screen.find("2025-01-01-demo"), std::string::npos) << screen;

  // s would stop a session; on a harness row it does nothing.
  run->SendKeys({"s"});
  ASSERT_TRUE(MoveTo(*run, "Up", "old")) << run->Screen();
  screen = run->Screen();
  EXPECT_EQ(screen.find("stop session"), std::string::npos) << screen;
  EXPECT_TRUE(Sent("session.close").empty());
  EXPECT_TRUE(Sent("harness.end").empty());

  ASSERT_TRUE(MoveTo(*run, "Down", "api")) << run->Screen();
  run->SendKeys({"Enter"});
  ASSERT_TRUE(Eventually([&] { return HarnessInits(kApi).size() == 1; })) << run->Screen();
  EXPECT_FALSE(View(HarnessInits(kApi).front()));
  ASSERT_TRUE(run->WaitForScreen("api$ ")) << run->Screen();
}

// A daemon from before the harness verbs.
class HarnessPickerTooOldTmux : public HarnessPickerTmux {
 protected:
  std::string Scenario() const override { return harness_picker_tmux_test::Scenario(true); }
};

TEST_F(HarnessPickerTooOldTmux, BothPickersSayTheDaemonPredatesHarnessVerbs) {
  std::unique_ptr<TmuxRun> run = Start();
  const std::string notice = "! this " + Daemon() + " predates harness verbs";
  const std::string sentence = "dev@local runs " + Daemon() + " v0.3.0; harnesses need a " + Daemon() +
                               " with the harness verbs";
  // Narrow at 80 columns: the notice wraps at the narrow legend's width,
  // without the sentence naming the version.
  Compose(*run, "/harness");
  ASSERT_TRUE(Eventually([&] { return Words(run->Screen()).find(notice) != std::string::npos; })) << run->Screen();
  EXPECT_EQ(run->Screen().find(" runs " + Daemon()), std::string::npos) << run->Screen();
  EXPECT_FALSE(Listed(run->Screen(), "api")) << run->Screen();
  run->SendKeys({"Escape"});
  ASSERT_TRUE(Eventually([&] { return run->Screen().find("predates") == std::string::npos; })) << run->Screen();

  ASSERT_TRUE(run->ResizeWindow(100, 24));
  ASSERT_TRUE(run->WaitForQuery("#{pane_width}", "100"));
  Compose(*run, "/harness");
  ASSERT_TRUE(run->WaitForScreen(sentence)) << run->Screen();
  EXPECT_NE(run->Screen().find("  " + notice + "\n"), std::string::npos) << run->Screen();
  run->SendKeys({"Escape"});
  ASSERT_TRUE(Eventually([&] { return run->Screen().find("predates") == std::string::npos; })) << run->Screen();

  // The switch picker's section says it too, below the sessions (on a pane
  // tall enough to hold it), shorter when narrow.
  ASSERT_TRUE(run->ResizeWindow(100, 40));
  ASSERT_TRUE(run->WaitForQuery("#{pane_height}", "40"));
  Compose(*run, "/switch");
  ASSERT_TRUE(run->WaitForScreen("harnesses: this " + Daemon() + " predates harness verbs")) << run->Screen();
  // The sessions' listing may be drawn after the section under load.
  ASSERT_TRUE(run->WaitForScreen(" s1 ")) << run->Screen();
  EXPECT_LT(run->Screen().find(" s1 "), run->Screen().find("harnesses: this ")) << run->Screen();
  ASSERT_TRUE(run->ResizeWindow(48, 40));
  ASSERT_TRUE(run->WaitForScreen("harnesses: " + Daemon() + " too old")) << run->Screen();
}

}  // namespace
}  // namespace harness_picker_tmux_test
}  // namespace vantel::app::harness_picker
