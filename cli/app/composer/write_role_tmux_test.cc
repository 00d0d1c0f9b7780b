// Whole-process tests of taking write: two copies of the program, each with
// its own HOME (so its own key), on terminals of private tmux servers,
// attached to one shell session of the daemon stand-in, which keeps one
// writer among the streams and runs the take handshake.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/format.h"
#include "base/json.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "base/testing.h"
#include "cli/internal/verb_support/tmux_rig/attach_tmux_testutil.h"

namespace vantel::app::composer {
namespace write_role_tmux_test {
namespace {

using vantel::testing::Eventually;
using verb_kit::testing::TmuxRun;

// A v0.5.0 daemon keeping one writer among session s1's streams; enrolled
// are key lines whose comments name the devices.
std::string WritersScenario(const std::string& writers, const std::vector<std::string>& enrolled) {
  std::string keys;
  for (const std::string& line : enrolled) {
    if (!keys.empty()) keys += ", ";
    base::json::AppendQuoted(keys, line);
  }
  return R"({
  "daemon_version": "v0.5.0",
  "auth": "required",
  "login": {"unknown_keys": "accept", "users": {"dev": {"enrolled": [)" +
         keys + R"(]}}},
  "control": {"session.*": {"reply": {"sessions": [
    {"sid": "s1", "name": "shell", "shell": "sh", "cols": 80, "rows": 24, "state": "running", "alive": true}
  ]}}},
  "pty": {"program": ["/bin/sh"], "env": {"PS1": "$ "}, "writers": )" +
         writers + R"(}
})";
}

class TakeTmux : public tmux_rig::LocalShellTmux {
 protected:
  // A's key is enrolled as laptop, B's as phone, before the stand-in starts.
  void SetUp() override {
    if (!base::LookPath("ssh-keygen").ok()) GTEST_SKIP() << "no ssh-keygen";
    laptop_ = KeyIn(home_.path(), "laptop");
    phone_ = KeyIn(home2_.path(), "phone");
    ASSERT_FALSE(laptop_.empty());
    ASSERT_FALSE(phone_.empty());
    LocalShellTmux::SetUp();
  }

  std::string Scenario() const override { return WritersScenario(Writers(), {laptop_, phone_}); }
  virtual std::string Writers() const { return R"({"take": "request"})"; }

  // The default key of home, commented with device; its public line.
  static std::string KeyIn(const std::string& home, const std::string& device) {
    const std::string dir = home + "/" + std::string(build_channel::Names().UserDir);
    if (base::MkdirAll(dir, 0700)) return {};
    base::ProcessSpec keygen;
    keygen.argv = {"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", device, "-f", dir + "/id_ed25519"};
    if (!base::Run(keygen, std::chrono::steady_clock::now() + std::chrono::seconds(60)).status.success()) return {};
    return std::string(base::strings::TrimSpace(vantel::testing::ReadFileOrEmpty(dir + "/id_ed25519.pub")));
  }

  std::string laptop_;
  std::string phone_;

  // A second HOME whose local socket leads to the same stand-in.
  void SetUpSecondHome() {
    const std::string user_dir = home2_.Join(std::string(build_channel::Names().UserDir));
    const std::string data_dir = user_dir + "/" + std::string(build_channel::Names().UserDataDir);
    ASSERT_FALSE(base::MkdirAll(data_dir, 0700));
    ASSERT_FALSE(base::Symlink(daemon_->socket_path(), data_dir + "/local.sock"));
  }

  // Every note of the stand-in, for a failure's message.
  std::string Notes() {
    std::string out;
    auto log = daemon_->FrameLog();
    if (!log.ok()) return out;
    for (const standin::FrameLogLine& l : *log) {
      if (l.kind == "note") out += l.note + "\n";
      if (l.kind == "frame" && l.dir == "out" && !l.payload().empty() &&
          (l.payload()[0] == protocol::pty::kPaneRole || l.payload()[0] == protocol::pty::kPaneMode)) {
        out += "frame " + std::to_string(static_cast<int>(l.payload()[0])) + " " +
               std::to_string(l.payload().size() > 1 ? static_cast<int>(l.payload()[1]) : -1) + "\n";
      }
    }
    return out;
  }

  int CountNotes(const std::string& note) {
    int n = 0;
    auto log = daemon_->FrameLog();
    if (!log.ok()) return 0;
    for (const standin::FrameLogLine& l : *log) {
      if (l.kind == "note" && l.note == note) ++n;
    }
    return n;
  }

  bool Sent(const std::string& verb) {
    auto log = daemon_->FrameLog();
    if (!log.ok()) return false;
    for (const standin::FrameLogLine& l : *log) {
      if (l.kind == "control" && l.dir == "in" && l.verb == verb) return true;
    }
    return false;
  }

  // The payload of the first request of verb the client sent; empty when none.
  std::string SentRaw(const std::string& verb) {
    auto log = daemon_->FrameLog();
    if (!log.ok()) return {};
    for (const standin::FrameLogLine& l : *log) {
      if (l.kind == "control" && l.dir == "in" && l.verb == verb) return l.raw;
    }
    return {};
  }

  // How many repaint requests the client sent.
  int RepaintRequests() { return static_cast<int>(daemon_->FramesIn(protocol::pty::kRepaintRequest).size()); }

  // The line the cursor is on ends in text, the cursor just after it.
  static bool ComposerHolds(TmuxRun& run, const std::string& text) {
    const int y = std::atoi(run.Query("#{cursor_y}").c_str());
    const int x = std::atoi(run.Query("#{cursor_x}").c_str());
    const std::vector<std::string> rows = base::strings::Split(run.Screen(), "\n");
    if (y < 0 || static_cast<std::size_t>(y) >= rows.size()) return false;
    const std::string& row = rows[static_cast<std::size_t>(y)];
    const std::size_t at = row.rfind(text);
    if (at == std::string::npos) return false;
    // Columns count cells: the row's text before the cursor, in code points.
    return static_cast<int>(base::utf8::RuneCount(row.substr(0, at + text.size()))) == x;
  }

  // The writer on A, the viewer on B, both attached.
  void BothAttached(int a_cols = 100, int a_rows = 30, int b_cols = 90, int b_rows = 24) {
    a_ = AttachFrom(home_.path(), StateDir(), a_cols, a_rows, "", writer_env_);
    ASSERT_TRUE(a_->WaitForScreen("$ ")) << a_->Screen();
    ASSERT_TRUE(Eventually([&] { return CountNotes("watch started") >= 1; }));
    SetUpSecondHome();
    b_ = AttachFrom(home2_.path(), home2_.Join("state"), b_cols, b_rows);
    ASSERT_TRUE(Eventually([&] { return CountNotes("pty attach sid s1 from_offset 0") >= 2; }));
    ASSERT_TRUE(Eventually([&] { return CountNotes("watch started") >= 2; }));
    // B knows the writer (its band offers the take) before any key of B's
    // is read: a key read earlier finds no writer to ask.
    ASSERT_TRUE(Eventually([&] { return ViewBandReady(b_->Screen()); })) << b_->Screen() << Notes();
  }

  // B's view band offers the take once it has learnt who writes.
  virtual bool ViewBandReady(const std::string& screen) const { return screen.find("⏎ take") != std::string::npos; }

  vantel::testing::TempDir home2_;
  std::vector<std::string> writer_env_;  // added to A's environment
  std::unique_ptr<TmuxRun> a_;
  std::unique_ptr<TmuxRun> b_;
};

TEST_F(TakeTmux, AViewerAsksTheBusyWriterAndTheWriterHandsOver) {
  // The band that says who took write stands 3 s here, not its 10 s.
  writer_env_ = {"VANTEL_TEST_LOST_BAND_MS=3000"};
  BothAttached();
  ASSERT_TRUE(b_->WaitForScreen("laptop (tui)")) << b_->Screen();
  // A typed just now: the take is not instant.
  a_->SendKeys({"echo bu''sy", "Enter"});
  ASSERT_TRUE(a_->WaitForScreen("\nbusy")) << a_->Screen();
  // The stamp of A's input reaches B before the output it caused.
  ASSERT_TRUE(b_->WaitForScreen("\nbusy")) << b_->Screen();
  // B's keys reach nobody: they make a draft, and Ctrl+] asks for write
  // with it.
  b_->SendKeys({"ls"});
  ASSERT_TRUE(b_->WaitForScreen("view mode · draft")) << b_->Screen() << Notes();
  b_->SendKeys({"C-]"});
  ASSERT_TRUE(b_->WaitForScreen("⇄ take over")) << b_->Screen() << Notes();
  ASSERT_TRUE(b_->WaitForScreen("⏎ take · esc watch · d detach · q quit")) << b_->Screen();
  EXPECT_NE(b_->Screen().find("laptop (tui) · idle "), std::string::npos) << b_->Screen();
  // Output in A while B decides: B's view stays frozen and counts it.
  a_->SendKeys({"echo fro''zen", "Enter"});
  ASSERT_TRUE(b_->WaitForScreen(" new")) << b_->Screen();
  EXPECT_EQ(b_->Screen().find("\nfrozen"), std::string::npos) << b_->Screen();
  b_->SendKeys({"y"});
  ASSERT_TRUE(Eventually([&] { return Sent("session.take"); }));
  ASSERT_TRUE(Eventually([&] { return Noted("take request req 1"); }));
  // A's question: the take-request panel, Enter hands over.
  ASSERT_TRUE(a_->WaitForScreen("for write")) << a_->Screen() << Notes();
  ASSERT_TRUE(a_->WaitForScreen("⇄ phone asks")) << a_->Screen();
  ASSERT_TRUE(a_->WaitForScreen("⏎ hand over · esc keep")) << a_->Screen();
  // The band that says who took write stands for a few seconds only: it is
  // read from what A draws from here on.
  const std::string a_drawn = home_.Join("a-drawn.bytes");
  ASSERT_TRUE(a_->PipeOutput(a_drawn));
  a_->SendKeys({"Enter"});
  ASSERT_TRUE(Eventually([&] { return Sent("session.take.accept"); }));
  ASSERT_TRUE(Eventually([&] { return Noted("take accept req 1"); }));
  // B writes now: the pty takes B's size, and B's keys reach the shell.
  ASSERT_TRUE(Eventually([&] { return Noted("resize 90x24 on take"); }));
  // A views now, and its first row says who took write: the band's chip,
  // then the device.
  ASSERT_TRUE(a_->WaitForDrawn(a_drawn, "phone (tui) took write")) << base::Quote(testing::ReadFileOrEmpty(a_drawn));
  {
    const std::string drawn = testing::ReadFileOrEmpty(a_drawn);
    const std::size_t took = drawn.find("phone (tui) took write");
    const std::size_t chip = drawn.rfind("⇄ view mode", took);
    ASSERT_NE(chip, std::string::npos) << base::Quote(drawn);
    EXPECT_EQ(TmuxRun::DrawnRowAt(drawn, chip), 1) << base::Quote(drawn);
    EXPECT_EQ(TmuxRun::DrawnRowAt(drawn, took), 1) << base::Quote(drawn);
  }
  // B's composer holds what B typed, the cursor after it.
  ASSERT_TRUE(Eventually([&] { return ComposerHolds(*b_, "ls"); })) << b_->Screen();
  b_->SendKeys({"Escape"});
  b_->SendKeys({"C-u", "echo ta''ken", "Enter"});
  ASSERT_TRUE(a_->WaitForScreen("\ntaken") || b_->WaitForScreen("\ntaken")) << a_->Screen() << b_->Screen();
  // After its time the band gives way to A's view band.
  ASSERT_TRUE(Eventually([&] {
    const std::string screen = a_->Screen();
    return screen.starts_with("◉ view mode") && screen.find("took write") == std::string::npos;
  })) << a_->Screen();
  EXPECT_NE(a_->Screen().find("phone (tui)"), std::string::npos) << a_->Screen();
}

TEST_F(TakeTmux, AViewersDraftKeepsWhatNeedsWriteAndRunsWhatDoesNot) {
  BothAttached();
  a_->SendKeys({"echo bu''sy", "Enter"});
  ASSERT_TRUE(b_->WaitForScreen("\nbusy")) << b_->Screen();
  // A command that needs write: the notice on row 1, the draft kept. The
  // view's next paint (each output of the session makes one) covers that
  // row, so the notice is read from what B drew.
  b_->SendKeys({"/upload x"});
  ASSERT_TRUE(b_->WaitForScreen("❯ /upload x")) << b_->Screen();
  const std::string b_drawn = home2_.Join("b-drawn.bytes");
  ASSERT_TRUE(b_->PipeOutput(b_drawn));
  b_->SendKeys({"Enter"});
  const std::string notice = " view mode: /upload needs write mode · ^] take";
  ASSERT_TRUE(b_->WaitForDrawn(b_drawn, notice)) << base::Quote(testing::ReadFileOrEmpty(b_drawn));
  {
    const std::string drawn = testing::ReadFileOrEmpty(b_drawn);
    EXPECT_EQ(TmuxRun::DrawnRowAt(drawn, drawn.find(notice)), 1) << base::Quote(drawn);
  }
  EXPECT_NE(b_->Screen().find("❯ /upload x"), std::string::npos) << b_->Screen();
  EXPECT_FALSE(Sent("session.take"));
  // One that a viewer may run: sent, and the draft goes.
  b_->SendKeys({"C-u", "/chat hi", "Enter"});
  ASSERT_TRUE(Eventually([&] { return Sent("session.chat.send"); })) << Notes();
  const std::string raw = SentRaw("session.chat.send");
  EXPECT_NE(raw.find(R"("sid":"s1")"), std::string::npos) << raw;
  EXPECT_NE(raw.find(R"("text":"hi")"), std::string::npos) << raw;
  ASSERT_TRUE(Eventually([&] { return b_->Screen().find("view mode · draft") == std::string::npos; })) << b_->Screen();
  EXPECT_FALSE(Sent("session.take"));
  // Esc hides a draft; the next key brings it back and is not typed into it.
  b_->SendKeys({"abc"});
  ASSERT_TRUE(b_->WaitForScreen("❯ abc")) << b_->Screen();
  b_->SendKeys({"Escape"});
  ASSERT_TRUE(Eventually([&] { return b_->Screen().find("view mode · draft") == std::string::npos; })) << b_->Screen();
  b_->SendKeys({"z"});
  ASSERT_TRUE(b_->WaitForScreen("view mode · draft")) << b_->Screen();
  ASSERT_TRUE(b_->WaitForScreen("❯ abc")) << b_->Screen();
  EXPECT_EQ(b_->Screen().find("abcz"), std::string::npos) << b_->Screen();
  EXPECT_FALSE(Sent("session.take"));
}

TEST_F(TakeTmux, TheWriterAnswersAJoinAndReleasesWrite) {
  BothAttached();
  // A pushed join request asks the writer, counting down dimmed.
  ASSERT_FALSE(daemon_->Command("join-request s1 phone"));
  ASSERT_TRUE(a_->WaitForScreen("phone (viewer) wants to watch this session")) << a_->Screen();
  // Dimmed, counting down from 30 s; a loaded machine may first see it a
  // few seconds in, so any second of the count is the countdown.
  ASSERT_TRUE(Eventually([&] {
    const std::string screen = a_->Capture({"-e"});
    const std::string mark = "\x1b[2mstays pending in ";
    const std::size_t at = screen.find(mark);
    if (at == std::string::npos) return false;
    std::size_t end = at + mark.size();
    int secs = 0;
    while (end < screen.size() && screen[end] >= '0' && screen[end] <= '9') secs = secs * 10 + (screen[end++] - '0');
    return end > at + mark.size() && end < screen.size() && screen[end] == 's' && secs >= 1 && secs <= 30;
  })) << a_->Capture({"-e"});
  a_->SendKeys({"Enter"});
  ASSERT_TRUE(Eventually([&] { return Sent("session.join.refuse"); }));
  ASSERT_TRUE(Eventually([&] { return a_->Screen().find("wants to watch") == std::string::npos; })) << a_->Screen();
  // /release from the writer's composer gives write up; a second finds
  // this device no longer writing.
  ASSERT_TRUE(Eventually([&] { return a_->Screen().find("❯") == std::string::npos; })) << a_->Screen();
  a_->SendKeys({"C-]"});
  ASSERT_TRUE(a_->WaitForScreen("❯")) << a_->Screen();
  // The answers are one-off statuses, which a later paint of their row
  // takes away: they are read from what A drew.
  const std::string a_drawn = home_.Join("a-drawn.bytes");
  ASSERT_TRUE(a_->PipeOutput(a_drawn));
  a_->SendKeys({"-l", "/release"});
  a_->SendKeys({"Enter"});
  ASSERT_TRUE(a_->WaitForDrawn(
      a_drawn, "write mode released — the session is free; keys still reach it until someone takes it"))
      << a_->Screen();
  ASSERT_TRUE(Eventually([&] { return Noted("take release"); })) << Notes();
  ASSERT_TRUE(Eventually([&] { return a_->Screen().find("❯") == std::string::npos; })) << a_->Screen();
  a_->SendKeys({"C-]"});
  ASSERT_TRUE(a_->WaitForScreen("❯")) << a_->Screen();
  const std::size_t before_second = TmuxRun::DrawnSize(a_drawn);
  a_->SendKeys({"-l", "/release"});
  a_->SendKeys({"Enter"});
  ASSERT_TRUE(a_->WaitForDrawn(a_drawn, "this device is not in write mode", before_second)) << a_->Screen();
}

// Frames of type t the stand-in sent, as their one payload byte after the type.
int RoleFramesOut(standin::DaemonStandin& d, std::uint8_t t, int value) {
  int n = 0;
  auto log = d.FrameLog();
  if (!log.ok()) return 0;
  for (const standin::FrameLogLine& l : *log) {
    const std::string& p = l.payload();
    n += l.kind == "frame" && l.dir == "out" && p.size() == 2 && static_cast<std::uint8_t>(p[0]) == t &&
         static_cast<unsigned char>(p[1]) == value;
  }
  return n;
}

TEST_F(TakeTmux, TwoPanesOfOneDeviceSwapWriteWithAPaneTake) {
  a_ = AttachFrom(home_.path(), StateDir(), 100, 30);
  ASSERT_TRUE(a_->WaitForScreen("$ ")) << a_->Screen();
  ASSERT_TRUE(Eventually([&] { return CountNotes("watch started") >= 1; }));
  b_ = AttachFrom(home_.path(), home_.Join("state2"), 90, 24);
  ASSERT_TRUE(Eventually([&] { return CountNotes("pty attach sid s1 from_offset 0") >= 2; }));
  ASSERT_TRUE(Eventually([&] { return CountNotes("watch started") >= 2; }));
  ASSERT_TRUE(Eventually([&] { return RoleFramesOut(*daemon_, protocol::pty::kPaneRole, 0) >= 1; })) << Notes();
  a_->SendKeys({"echo bu''sy", "Enter"});
  ASSERT_TRUE(b_->WaitForScreen("\nbusy")) << b_->Screen() << "A:\n" << a_->Screen() << Notes();
  b_->SendKeys({"C-]"});
  ASSERT_TRUE(b_->WaitForScreen("⇄ take over")) << b_->Screen();
  b_->SendKeys({"y"});
  // The take stays on the stream: frame 8, no session take.
  ASSERT_TRUE(Eventually([&] {
    auto log = daemon_->FrameLog();
    if (!log.ok()) return false;
    for (const standin::FrameLogLine& l : *log) {
      const std::string& p = l.payload();
      if (l.kind == "frame" && l.dir == "in" && !p.empty() && p[0] == protocol::pty::kPaneTake) return true;
    }
    return false;
  })) << Notes();
  // The roles swap: each pane gets the other's role frame.
  ASSERT_TRUE(Eventually([&] {
    return RoleFramesOut(*daemon_, protocol::pty::kPaneRole, 1) >= 2 && RoleFramesOut(*daemon_, protocol::pty::kPaneRole, 0) >= 2;
  })) << Notes();
  ASSERT_TRUE(a_->WaitForScreen("view mode")) << a_->Screen();
  b_->SendKeys({"echo pa''ne", "Enter"});
  ASSERT_TRUE(a_->WaitForScreen("\npane")) << a_->Screen();
  EXPECT_FALSE(Sent("session.take"));
}

class PendingTakeTmux : public TakeTmux {
 protected:
  std::string Writers() const override { return R"({"take": "pending"})"; }

  // A writes and B asks to take write over: the daemon has the ask.
  void BAsksToTake() {
    BothAttached();
    a_->SendKeys({"echo bu''sy", "Enter"});
    ASSERT_TRUE(b_->WaitForScreen("\nbusy")) << b_->Screen();
    b_->SendKeys({"C-]"});
    ASSERT_TRUE(b_->WaitForScreen("⇄ take over")) << b_->Screen();
    b_->SendKeys({"y"});
    ASSERT_TRUE(Eventually([&] { return Sent("session.take"); }));
  }
};

TEST_F(PendingTakeTmux, TheTakerWaitsTheWriterMayGiveUpAndEscWithdraws) {
  ASSERT_NO_FATAL_FAILURE(BAsksToTake());
  // B waits on the asking band, A is asked to give write up.
  ASSERT_TRUE(b_->WaitForScreen("laptop typed ")) << b_->Screen() << Notes();
  ASSERT_TRUE(b_->WaitForScreen("asking it")) << b_->Screen();
  ASSERT_TRUE(a_->WaitForScreen("⇄ phone asks")) << a_->Screen() << Notes();
  // The daemon withdraws the ask: A's question goes, nothing answered.
  ASSERT_FALSE(daemon_->Command(R"(watch-event {"sid":"s1","event":"take_cancelled","req_id":99})"));
  ASSERT_TRUE(Eventually([&] { return a_->Screen().find("⇄ phone asks") == std::string::npos; })) << a_->Screen();
  EXPECT_FALSE(Sent("session.take.accept"));
  EXPECT_FALSE(Sent("session.take.refuse"));
  // Esc in B withdraws its own take; the band goes.
  b_->SendKeys({"Escape"});
  ASSERT_TRUE(Eventually([&] { return Sent("session.take.cancel"); })) << Notes();
  ASSERT_TRUE(Eventually([&] { return b_->Screen().find("asking it") == std::string::npos; })) << b_->Screen();
  // The next ask goes out again.
  b_->SendKeys({"C-]"});
  ASSERT_TRUE(b_->WaitForScreen("⇄ take over")) << b_->Screen();
  EXPECT_FALSE(Sent("session.take.accept"));
}

// The writer asked to give write up sees the one-row ask band with the
// hand-over chosen: Enter alone gives write to the device that asks.
TEST_F(PendingTakeTmux, EnterOnTheGiveUpBandHandsWriteOver) {
  ASSERT_NO_FATAL_FAILURE(BAsksToTake());
  ASSERT_TRUE(a_->WaitForScreen("⇄ phone asks")) << a_->Screen() << Notes();
  const std::vector<std::string> rows = base::strings::Split(a_->Screen(), "\n");
  ASSERT_GE(rows.size(), 30u) << a_->Screen();
  // One row, the last, is the question; no bordered panel stands above it.
  EXPECT_TRUE(rows[29].starts_with("⇄ phone asks")) << a_->Screen();
  EXPECT_NE(rows[29].find("⏎ hand over · esc keep"), std::string::npos) << a_->Screen();
  for (std::size_t i = 0; i < 29; ++i) {
    EXPECT_EQ(rows[i].find("keep writing"), std::string::npos) << i << ": " << a_->Screen();
    EXPECT_EQ(rows[i].find("give it up"), std::string::npos) << i << ": " << a_->Screen();
  }
  a_->SendKeys({"Enter"});
  ASSERT_TRUE(Eventually([&] { return Sent("session.take.accept"); })) << a_->Screen() << Notes();
  EXPECT_FALSE(Sent("session.take.refuse"));
}

class InstantTakeTmux : public TakeTmux {
 protected:
  std::string Writers() const override { return R"({"take": "request", "idle_after": 0})"; }
};

TEST_F(InstantTakeTmux, AnIdleWriterIsTakenAtOnceWithoutTheBox) {
  BothAttached();
  b_->SendKeys({"x"});
  ASSERT_TRUE(b_->WaitForScreen("draft")) << b_->Screen();
  b_->SendKeys({"C-]"});
  ASSERT_TRUE(Eventually([&] { return Sent("session.take"); }));
  ASSERT_TRUE(Eventually([&] { return Noted("take instant"); }));
  EXPECT_EQ(b_->Screen().find("⇄ take over"), std::string::npos) << b_->Screen();
  ASSERT_TRUE(Eventually([&] { return Noted("resize 90x24 on take"); }));
}

}  // namespace
}  // namespace write_role_tmux_test
}  // namespace vantel::app::composer

namespace vantel::app::composer {
namespace write_role_tmux_test {
namespace {

using vantel::testing::Eventually;

// At 80 columns the band has no room for "older phone-width output cleared".
constexpr char kWipeNotice[] = "⇄ write mode     width 40 → 80";
constexpr char kWipeKeys[] = "/history reprints it";

// Taking write from a 40-column writer on an 80-column terminal: the narrow
// output goes, screen and scrollback, once, and one notice row stays.
class WideningTakeTmux : public TakeTmux, public ::testing::WithParamInterface<const char*> {
 protected:
  std::string Scenario() const override {
    std::string sc = WritersScenario(R"({"take": "request", "idle_after": 0})", {laptop_, phone_});
    const std::string from = R"("daemon_version": "v0.5.0")";
    return sc.replace(sc.find(from), from.size(), std::string(R"("daemon_version": ")") + Version() + "\"");
  }

  // "v0.5.0", "v0.1.52", or "v0.5.0 draft": the take asked from a draft,
  // so the composer opens holding it.
  std::string Version() const { return base::strings::Fields(GetParam()).front(); }
  bool FromDraft() const { return std::string(GetParam()).ends_with(" draft"); }
  int NoticeRows() {
    int n = 0;
    for (const std::string& row : base::strings::Split(b_->History(), "\n")) {
      n += row.starts_with(kWipeNotice) && row.find(kWipeKeys) != std::string::npos;
    }
    return n;
  }
};

TEST_P(WideningTakeTmux, TheNarrowOutputIsWipedOnceWithANotice) {
  const bool repaints = Version() != "v0.1.52";
  BothAttached(40, 24, 80, 24);
  // More than the repaint answer's 4 KiB after the mark: the answer does not
  // bring it back.
  a_->SendKeys({"echo nar''row-mark; seq 1 1500", "Enter"});
  ASSERT_TRUE(a_->WaitForScreen("\n1500\n")) << a_->Screen();
  ASSERT_TRUE(b_->WaitForScreen("1500")) << b_->Screen();
  const int asked_before = RepaintRequests();
  if (FromDraft()) {
    b_->SendKeys({"x"});
    ASSERT_TRUE(b_->WaitForScreen("draft")) << b_->Screen();
  }
  b_->SendKeys({"C-]"});
  // A typed just now: the box asks (the stand-in then grants at once).
  ASSERT_TRUE(b_->WaitForScreen("⇄ take over")) << b_->Screen();
  b_->SendKeys({"y"});
  ASSERT_TRUE(Eventually([&] { return NoticeRows() >= 1; })) << b_->History() << Notes();
  ASSERT_TRUE(Eventually([&] { return Noted("resize 80x24 on take"); })) << Notes();
  if (repaints) {
    // The repaint request follows the resize: it may be read after the note.
    EXPECT_TRUE(Eventually([&] { return RepaintRequests() > asked_before; })) << Notes();
  } else {
    EXPECT_EQ(RepaintRequests(), asked_before);
  }
  // Output after the take lands below the notice; the wipe is not repeated.
  b_->SendKeys({"C-u", "echo af''ter", "Enter"});
  ASSERT_TRUE(b_->WaitForScreen("\nafter")) << b_->Screen();
  const std::string history = b_->History();
  EXPECT_EQ(NoticeRows(), 1) << history;
  EXPECT_EQ(history.find("narrow-mark"), std::string::npos) << history;
}

INSTANTIATE_TEST_SUITE_P(Daemons, WideningTakeTmux, ::testing::Values("v0.5.0", "v0.1.52", "v0.5.0 draft"));

}  // namespace
}  // namespace write_role_tmux_test
}  // namespace vantel::app::composer
