// Whole-process tests of a harness shown in place of the session: the
// program on an 80 x 24 pane of a private tmux server, attached (writing)
// to the stand-in's shell session s1, whose box keeps three harnesses on
// shells of their own: 2025-01-01-demo/api, 2025-01-01-demo/web and
// 2025-01-02-tmp/old.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/testing.h"
#include "cli/internal/verb_support/tmux_rig/attach_tmux_testutil.h"

namespace vantel::app::harness_view {
namespace harness_view_tmux_test {
namespace {

using vantel::testing::Eventually;
using verb_kit::testing::TmuxRun;

constexpr char kWeb[] = "2025-01-01-demo/web";
constexpr char kApi[] = "2025-01-01-demo/api";

std::string ShellHarness(const std::string& ref, const std::string& prompt) {
  const std::string project = ref.substr(0, ref.find('/'));
  const std::string name = ref.substr(ref.find('/') + 1);
  return R"({"harness":")" + ref + R"(","project":")" + project + R"(","name":")" + name +
         R"(","state":"running","started_at":1735689600,"program":["/bin/sh"],"env":{"PS1":")" + prompt + R"("}})";
}

// writers: the session's streams keep one writer among them, a viewer
// asking for the role.
std::string Scenario(bool writers = false) {
  return R"({
  "daemon_version": "v0.5.0",
  "auth": "required",
  "login": {"unknown_keys": "accept"},
  "control": {
    "session.*": {"reply": {"sessions": [
      {"sid": "s1", "name": "shell", "shell": "sh", "cols": 80, "rows": 24, "state": "running", "alive": true}
    ]}},
    "harness.*": {"reply": {"harnesses": [)" +
         ShellHarness(kApi, "api$ ") + "," + ShellHarness(kWeb, "web$ ") + "," +
         ShellHarness("2025-01-02-tmp/old", "old$ ") + R"(]}},
    "message.*": {"reply": {"endpoint": "s:s1"}},
    "message.send": {"reply": {"id": "01HZX4ABCDEFGHJKMNPQRSTVWX", "state": "queued"}}},
  "pty": {"program": ["/bin/sh"], "env": {"PS1": "$ "})" +
         std::string(writers ? R"(, "writers": {"take": "request"})" : "") + R"(}
})";
}

class HarnessViewTmux : public tmux_rig::LocalShellTmux {
 protected:
  std::string Scenario() const override { return harness_view_tmux_test::Scenario(); }

  // The attach, the session's screen marked, then the composer opened.
  std::unique_ptr<TmuxRun> Start() {
    std::unique_ptr<TmuxRun> run = Attach("", "", {"TZ=UTC"});
    EXPECT_TRUE(run->WaitForScreen("$ ")) << run->Screen();
    run->SendKeys({"-l", "echo session-mark"});
    run->SendKeys({"Enter"});
    EXPECT_TRUE(run->WaitForScreen("\nsession-mark")) << run->Screen();
    return run;
  }

  // Shows ref and waits for its prompt.
  void Show(TmuxRun& run, const std::string& ref, const std::string& prompt) {
    const std::size_t before = HarnessInits(ref).size();
    Compose(run, "/harness " + ref);
    ASSERT_TRUE(Eventually([&] { return HarnessInits(ref).size() > before; })) << run.Screen() << Dump();
    ASSERT_TRUE(run.WaitForScreen(prompt)) << run.Screen();
  }

  // The init lines of a kind the stand-in read (of one harness, when set),
  // decoded, in order.
  std::vector<base::json::Value> Inits(const std::string& kind, const std::string& ref = "") {
    std::vector<base::json::Value> out;
    auto log = daemon_->FrameLog();
    if (!log.ok()) return out;
    for (const standin::FrameLogLine& l : *log) {
      if (l.kind != "init" || l.dir != "in" || l.raw.find("\"kind\":\"" + kind + "\"") == std::string::npos) continue;
      if (!ref.empty() && l.raw.find("\"harness\":\"" + ref + "\"") == std::string::npos) continue;
      out.push_back(l.json);
    }
    return out;
  }
  std::vector<base::json::Value> HarnessInits(const std::string& ref = "") { return Inits("harness", ref); }
  static std::int64_t Offset(const base::json::Value& line) {
    const base::json::Value* v = line.Find("from_offset");
    return v ? v->Int64().value_or(-1) : 0;
  }
  static bool View(const base::json::Value& line) {
    const base::json::Value* v = line.Find("view");
    return v && v->bool_value();
  }

  // The offsets at which the stand-in's attach streams of ref ended.
  std::vector<std::int64_t> HarnessEnds(const std::string& ref) {
    const std::string prefix = "harness attach end " + ref + " offset ";
    std::vector<std::int64_t> out;
    for (const std::string& n : Notes()) {
      if (n.starts_with(prefix)) out.push_back(std::stoll(n.substr(prefix.size())));
    }
    return out;
  }

  std::string DumpLog() {
    std::string out;
    auto log = daemon_->FrameLog();
    if (!log.ok()) return out;
    for (const standin::FrameLogLine& l : *log) out += std::to_string(l.conn) + " " + l.kind + " " + l.dir + " " + l.verb + " " + l.note + " " + base::Quote(l.payload().substr(0, 80)) + "\n";
    return out;
  }
  std::string Dump() { return base::strings::Join(Notes(), "\n"); }
  void Command(const std::string& line) { ASSERT_FALSE(daemon_->Command(line)) << line; }
};

TEST_F(HarnessViewTmux, AShownHarnessTakesKeysAndComposerLinesBecomeMessages) {
  std::unique_ptr<TmuxRun> run = Start();
  Show(*run, kWeb, "web$ ");
  ASSERT_EQ(Offset(HarnessInits(kWeb).front()), 0);
  EXPECT_FALSE(View(HarnessInits(kWeb).front()));
  // Keys typed outside the composer reach the harness's shell.
  run->SendKeys({"-l", "echo typed-$((6*7))"});
  run->SendKeys({"Enter"});
  ASSERT_TRUE(run->WaitForScreen("typed-42")) << run->Screen();

  // A feedback line lasts until the composer's next repaint, often within a
  // second, so it is looked for in what was drawn, not on a screen read later.
  const std::string drawn_path = home_.Join("drawn.bytes");
  ASSERT_TRUE(run->PipeOutput(drawn_path));
  const auto drawn = [&](const std::string& text) { return run->WaitForDrawn(drawn_path, text); };
  Compose(*run, "hi");
  ASSERT_TRUE(drawn("✓ message 01HZX4… sent to h:2025-01-01-demo/web · queued")) << run->Screen();
  const std::vector<std::string> sent = Sent("message.send");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find(R"("payload":{"to":"h:2025-01-01-demo/web","body":"hi"})"), std::string::npos) << sent[0];
  // The composer stays open, its hint naming where its lines go.
  const std::string screen = run->Screen();
  EXPECT_NE(screen.find("❯"), std::string::npos) << screen;
  EXPECT_NE(screen.find("enter sends a message to web · ctrl+] → harness"), std::string::npos) << screen;

  Submit(*run, "/restart");
  ASSERT_TRUE(drawn("! not while a harness is shown — /back first")) << run->Screen();
  EXPECT_NE(run->Screen().find("❯"), std::string::npos) << run->Screen();
  // The session heard of the command that showed the harness, of nothing
  // typed since.
  EXPECT_EQ(daemon_->FramesIn(protocol::pty::kComposerLine),
            std::vector<std::string>{"/harness 2025-01-01-demo/web"});
}

TEST_F(HarnessViewTmux, NextWrapsReleaseWatchesAndBackResumesTheSession) {
  std::unique_ptr<TmuxRun> run = Start();
  ASSERT_EQ(PtyInitLines().size(), 1u);
  // Feedback lines of the composer last until its next repaint.
  const std::string drawn = home_.Join("drawn.bytes");
  ASSERT_TRUE(run->PipeOutput(drawn));
  Show(*run, kWeb, "web$ ");
  // The session's stream ended where its output had been consumed.
  std::vector<std::int64_t> ends;
  ASSERT_TRUE(Eventually([&] {
    auto got = daemon_->StreamEndOffsets("s1");
    if (got.ok()) ends = *got;
    return !ends.empty();
  }));
  const std::int64_t consumed = ends.front();

  Compose(*run, "/harness next");
  ASSERT_TRUE(Eventually([&] { return HarnessInits(kApi).size() == 1; })) << run->Screen() << Dump();
  ASSERT_TRUE(run->WaitForScreen("api$ ")) << run->Screen();
  Compose(*run, "/harness next");
  ASSERT_TRUE(Eventually([&] { return HarnessInits(kWeb).size() == 2; })) << run->Screen() << Dump();
  ASSERT_TRUE(run->WaitForScreen("web$ ")) << run->Screen();
  run->SendKeys({"-l", "echo before-release"});
  run->SendKeys({"Enter"});
  ASSERT_TRUE(run->WaitForScreen("\nbefore-release")) << run->Screen();

  Compose(*run, "/release");
  ASSERT_TRUE(Eventually([&] { return HarnessInits(kWeb).size() == 3; })) << run->Screen() << Dump();
  ASSERT_TRUE(run->WaitForDrawn(drawn, "write mode released — web keeps running; you are watching it · /back returns"))
      << run->Screen();
  const base::json::Value released = HarnessInits(kWeb).back();
  EXPECT_TRUE(View(released));
  // The view-only stream resumes at what the writing one had delivered.
  ASSERT_TRUE(Eventually([&] { return HarnessEnds(kWeb).size() >= 2; })) << Dump();
  EXPECT_EQ(Offset(released), HarnessEnds(kWeb)[1]) << Dump();
  // Watching, the harness is in view mode, whose draft box runs the command.
  ASSERT_TRUE(run->WaitForScreen("harness 2025-01-01-demo/web")) << run->Screen();
  // What the harness had drawn stays in view.
  ASSERT_TRUE(run->WaitForScreen("\nbefore-release")) << run->Screen();
  Submit(*run, "/back");
  ASSERT_TRUE(Eventually([&] { return PtyInitLines().size() == 2; })) << run->Screen() << Dump();
  const std::vector<base::json::Value> pty = Inits("pty");
  EXPECT_EQ(Offset(pty.back()), consumed) << PtyInitLines().back();
  ASSERT_TRUE(run->WaitForScreen("session-mark")) << run->Screen();
  // The session takes the keys again.
  run->SendKeys({"-l", "echo back-$((2+3))"});
  run->SendKeys({"Enter"});
  ASSERT_TRUE(run->WaitForScreen("back-5")) << run->Screen();

  const std::size_t before_back = TmuxRun::DrawnSize(drawn);
  Compose(*run, "/back");
  ASSERT_TRUE(run->WaitForDrawn(drawn, "already on this session", before_back)) << run->Screen();
  EXPECT_EQ(PtyInitLines().size(), 2u);
}

TEST_F(HarnessViewTmux, AnExitedHarnessIsGoneUntilAnotherIsShownOrTheSessionComesBack) {
  std::unique_ptr<TmuxRun> run = Start();
  Show(*run, kWeb, "web$ ");
  Command(std::string("harness-exit ") + kWeb + " 1");
  ASSERT_TRUE(run->WaitForScreen("harness 2025-01-01-demo/web exited (code 1) — /back")) << run->Screen();
  EXPECT_EQ(PtyInitLines().size(), 1u);

  // Another harness can be shown from there.
  Show(*run, kApi, "api$ ");
  run->SendKeys({"-l", "echo api-$((3*3))"});
  run->SendKeys({"Enter"});
  ASSERT_TRUE(run->WaitForScreen("api-9")) << run->Screen();
  // No reconnect followed the end of web.
  EXPECT_EQ(HarnessInits(kWeb).size(), 1u) << Dump();
  // It too ends; /back then dials the session again.
  Command(std::string("harness-exit ") + kApi + " 0");
  ASSERT_TRUE(run->WaitForScreen("harness 2025-01-01-demo/api exited (code 0) — /back")) << run->Screen();
  Compose(*run, "/back");
  ASSERT_TRUE(Eventually([&] { return PtyInitLines().size() == 2; })) << run->Screen() << Dump();
  ASSERT_TRUE(run->WaitForScreen("session-mark")) << run->Screen();
  run->SendKeys({"-l", "echo session-$((4+4))"});
  run->SendKeys({"Enter"});
  ASSERT_TRUE(run->WaitForScreen("session-8")) << run->Screen();
}

TEST_F(HarnessViewTmux, AnExitedHarnessWaitsForBackInTheBarAndTheFooter) {
  std::unique_ptr<TmuxRun> run = Start();
  Show(*run, kApi, "api$ ");
  Command(std::string("harness-exit ") + kApi + " 3");
  ASSERT_TRUE(run->WaitForScreen("harness 2025-01-01-demo/api exited (code 3) — /back")) << run->Screen();
  // The box's bar and footer say what the attach waits for; nothing redials.
  run->SendKeys({"C-]"});
  const auto rows = [&] { return base::strings::Split(run->Screen(), "\n"); };
  const auto row_with = [&](const std::string& text) {
    for (const std::string& r : rows()) {
      if (r.find(text) != std::string::npos) return r;
    }
    return std::string();
  };
  ASSERT_TRUE(Eventually([&] { return !row_with("── harness 2025-01-01-demo/api ─").empty(); })) << run->Screen();
  EXPECT_NE(row_with("── harness 2025-01-01-demo/api ─").find("waiting for /back"), std::string::npos) << run->Screen();
  const std::string footer = "── /back returns to the session · /harness shows another ─";
  EXPECT_TRUE(row_with("── /back returns to the session").starts_with(footer)) << run->Screen();
  EXPECT_EQ(row_with("reconnecting"), "") << run->Screen();
  EXPECT_EQ(row_with("enter sends a message"), "") << run->Screen();
  EXPECT_EQ(HarnessInits(kApi).size(), 1u) << Dump();
  EXPECT_EQ(PtyInitLines().size(), 1u) << Dump();
}

TEST_F(HarnessViewTmux, ARefusedOrSilentHarnessLeavesTheSessionAttached) {
  std::unique_ptr<TmuxRun> run = Start();
  // The refusals are feedback lines of the composer, which last until its
  // next repaint: they are looked for in what was drawn.
  const std::string drawn = home_.Join("drawn.bytes");
  ASSERT_TRUE(run->PipeOutput(drawn));
  Command(std::string("harness-refuse ") + kWeb + " read-only device");
  Compose(*run, std::string("/harness ") + kWeb);
  ASSERT_TRUE(run->WaitForDrawn(drawn, "✗ harness 2025-01-01-demo/web: read-only device")) << run->Screen();
  ASSERT_TRUE(Eventually([&] { return HarnessInits(kWeb).size() == 1; })) << Dump();
  EXPECT_EQ(PtyInitLines().size(), 1u);

  // /switch with no harness ref is refused, the composer kept open.
  Compose(*run, "/switch web");
  ASSERT_TRUE(run->WaitForDrawn(drawn, "! /switch takes a harness <project>/<name>; bare /switch opens the picker"))
      << run->Screen();
  EXPECT_NE(run->Screen().find("❯"), std::string::npos) << run->Screen();

  // A harness that sends nothing is refused after 5 s.
  Command(std::string("harness-silent ") + kWeb);
  Submit(*run, std::string("/harness ") + kWeb);
  ASSERT_TRUE(Eventually([&] { return HarnessInits(kWeb).size() == 2; })) << Dump();
  ASSERT_TRUE(run->WaitForDrawn(drawn, "✗ harness 2025-01-01-demo/web: i/o timeout")) << run->Screen();
  EXPECT_EQ(PtyInitLines().size(), 1u);

  // The session still takes the keys.
  ASSERT_TRUE(Eventually([&] { return run->Screen().find("❯") == std::string::npos; })) << run->Screen();
  run->SendKeys({"-l", "echo still-$((5+5))"});
  run->SendKeys({"Enter"});
  ASSERT_TRUE(run->WaitForScreen("still-10")) << run->Screen();
  EXPECT_EQ(PtyInitLines().size(), 1u);
}

TEST_F(HarnessViewTmux, ADroppedHarnessStreamReconnectsWhereItsOutputWasConsumed) {
  std::unique_ptr<TmuxRun> run = Start();
  Show(*run, kWeb, "web$ ");
  run->SendKeys({"-l", "echo drop-mark"});
  run->SendKeys({"Enter"});
  ASSERT_TRUE(run->WaitForScreen("\ndrop-mark")) << run->Screen();
  Command(std::string("harness-drop ") + kWeb);
  ASSERT_TRUE(Eventually([&] { return HarnessInits(kWeb).size() == 2; })) << run->Screen() << Dump();
  ASSERT_FALSE(HarnessEnds(kWeb).empty()) << Dump();
  EXPECT_GT(HarnessEnds(kWeb)[0], 0);
  EXPECT_EQ(Offset(HarnessInits(kWeb).back()), HarnessEnds(kWeb)[0]) << Dump();
  EXPECT_FALSE(View(HarnessInits(kWeb).back()));
  EXPECT_EQ(PtyInitLines().size(), 1u);
  // Typing goes to the harness again once the reconnect is through.
  ASSERT_TRUE(Eventually([&] {
    return run->Screen().find("reconnecting\xE2\x80\xA6") == std::string::npos &&
           run->Query("#{pane_title}").starts_with("\xE2\x97\x8F ");  // "● "
  })) << run->Screen();
  run->SendKeys({"-l", "echo after-$((1+1))"});
  run->SendKeys({"Enter"});
  ASSERT_TRUE(run->WaitForScreen("after-2")) << run->Screen() << DumpLog();
}

// A second device holds the session's writer role: this attach views it.
class HarnessViewUnderWriterTmux : public HarnessViewTmux {
 protected:
  std::string Scenario() const override { return harness_view_tmux_test::Scenario(true); }
};

TEST_F(HarnessViewUnderWriterTmux, AHarnessShownFromViewModeGoesBackToViewing) {
  std::unique_ptr<TmuxRun> writer = Attach("", "", {"TZ=UTC"});
  ASSERT_TRUE(writer->WaitForScreen("$ ")) << writer->Screen();
  writer->SendKeys({"-l", "echo writer-mark"});
  writer->SendKeys({"Enter"});
  ASSERT_TRUE(writer->WaitForScreen("\nwriter-mark")) << writer->Screen();

  vantel::testing::TempDir viewer_home;
  const std::string data_dir = viewer_home.Join(std::string(build_channel::Names().UserDir)) + "/" +
                               std::string(build_channel::Names().UserDataDir);
  ASSERT_FALSE(base::MkdirAll(data_dir, 0700));
  ASSERT_FALSE(base::Symlink(daemon_->socket_path(), data_dir + "/local.sock"));
  auto viewer = std::make_unique<TmuxRun>(
      viewer_home.path(), std::vector<std::string>{"local", "-s", "s1"},
      std::vector<std::string>{"USER=dev", "VANTEL_STATE_DIR=" + viewer_home.Join("state"), "SHELL=/bin/sh", "TZ=UTC"},
      verb_kit::testing::TmuxOptions{.cols = 80, .rows = 24});
  ASSERT_TRUE(viewer->started());
  ASSERT_TRUE(viewer->WaitForScreen("writer-mark")) << viewer->Screen();
  ASSERT_TRUE(viewer->WaitForScreen("⏎ take")) << viewer->Screen();
  const std::string viewed = viewer->Screen();

  // The view's draft box runs the command: the harness is shown as writer.
  Submit(*viewer, std::string("/harness ") + kWeb);
  ASSERT_TRUE(Eventually([&] { return HarnessInits(kWeb).size() == 1; })) << viewer->Screen() << Dump();
  EXPECT_FALSE(View(HarnessInits(kWeb).front()));
  ASSERT_TRUE(viewer->WaitForScreen("web$ ")) << viewer->Screen();
  viewer->SendKeys({"-l", "echo viewer-$((7+7))"});
  viewer->SendKeys({"Enter"});
  ASSERT_TRUE(viewer->WaitForScreen("viewer-14")) << viewer->Screen();
  EXPECT_EQ(viewer->Screen().find("⏎ take"), std::string::npos) << viewer->Screen();

  Compose(*viewer, "/back");
  ASSERT_TRUE(Eventually([&] { return PtyInitLines().size() == 3; })) << viewer->Screen() << Dump();
  // Viewed under the same writer again.
  ASSERT_TRUE(viewer->WaitForScreen("⏎ take")) << viewer->Screen() << "\nbefore:\n" << viewed;
  ASSERT_TRUE(viewer->WaitForScreen("writer-mark")) << viewer->Screen();
  // The writer kept the session all along.
  writer->SendKeys({"-l", "echo kept-$((8+8))"});
  writer->SendKeys({"Enter"});
  ASSERT_TRUE(writer->WaitForScreen("kept-16")) << writer->Screen();
  ASSERT_TRUE(viewer->WaitForScreen("kept-16")) << viewer->Screen();
}

}  // namespace
}  // namespace harness_view_tmux_test
}  // namespace vantel::app::harness_view
