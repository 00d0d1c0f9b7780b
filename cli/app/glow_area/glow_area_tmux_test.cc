// The arrival bar on a real terminal: the program in a private tmux server,
// attached to a shell of the daemon stand-in, which pushes a message card
// to the session. The bar shows on the last row over its amber background,
// holds the shell's output back until it goes, goes by itself after its
// time or at once on a key, which still reaches the shell.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "base/strings.h"
#include "base/testing.h"
#include "base/wait_testutil.h"
#include "cli/internal/verb_support/tmux_rig/attach_tmux_testutil.h"

namespace vantel::app::glow_area {
namespace glow_area_tmux_test {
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

std::string Message(const std::string& id) {
  return R"({"v":1,"id":")" + id +
         R"(","kind":"text","from":{"address":"s:w2"},"to":{"address":"s:s1"},"body":"hello there","at":")" +
         base::Time::Now().FormatRFC3339() + R"("})";
}

class GlowTmux : public tmux_rig::LocalShellTmux {
 protected:
  std::string Scenario() const override { return kScenario; }

  // The attach, and what it draws copied to out_ from then on: the bar is
  // read from those bytes, since on a loaded machine its 5 s may pass
  // between two reads of the screen.
  std::unique_ptr<TmuxRun> Start() {
    // No 24-bit colour: the bar keeps its first background.
    std::unique_ptr<TmuxRun> run = Attach("", "", {"COLORTERM=none"});
    EXPECT_TRUE(run->WaitForScreen("$ ")) << run->Screen();
    EXPECT_TRUE(Eventually([&] { return Noted("stream message.watch for s:s1"); }));
    out_ = home_.Join("out.bytes");
    EXPECT_TRUE(run->PipeOutput(out_));
    return run;
  }
  std::string Drawn() const { return testing::ReadFileOrEmpty(out_); }
  // The bar on the last row of a screen.
  static bool BarOn(const std::string& screen) {
    std::vector<std::string> rows = base::strings::Split(screen, "\n");
    while (rows.size() > 24) rows.pop_back();
    if (rows.size() != 24) return false;
    const std::string& last = rows.back();
    return last.rfind(" ● message  w2", 0) == 0 && last.find("/inbox") != std::string::npos;
  }
  static bool BarUp(TmuxRun& run) { return BarOn(run.Screen()); }
  // The row the last paint of a bar beginning with bar was drawn on, 0 when
  // none was.
  static int DrawnBarRow(const std::string& drawn, std::string_view bar) {
    const std::size_t at = drawn.rfind(bar);
    return at == std::string::npos ? 0 : TmuxRun::DrawnRowAt(drawn, at);
  }

  std::string out_;
};

// The message bar as painted without 24-bit colour: its first background,
// the text's colour, the kind and the sender.
constexpr std::string_view kMessageBar = "\x1b[48;2;255;215;70m\x1b[1;38;2;20;20;20m ● message  w2";

TEST_F(GlowTmux, AnArrivalShowsTheBarHoldsOutputBackAndGoesByItself) {
  std::unique_ptr<TmuxRun> run = Start();
  // Output that comes while the bar is up.
  run->SendKeys({"-l", "sleep 1; echo la''te-line"});
  run->SendKeys({"Enter"});
  ASSERT_FALSE(daemon_->Command("push-message " + Message("01HZX4ABCDEFGHJKMNPQRSTVW1")));
  ASSERT_TRUE(Eventually([&] { return DrawnBarRow(Drawn(), kMessageBar) == 24; })) << base::Quote(Drawn());
  // Untouched, it goes; what the shell printed under it is drawn then, and
  // never beside it.
  bool both = false;
  ASSERT_TRUE(Eventually([&] {
    const std::string screen = run->Screen();
    const bool late = screen.find("\nlate-line") != std::string::npos;
    const bool up = BarOn(screen);
    both = both || (late && up);
    return !up && late;
  })) << run->Screen();
  EXPECT_FALSE(both);
  // Nor between the bar's paint and the erase of its row in what was drawn.
  const std::string drawn = Drawn();
  const std::size_t bar = drawn.find(kMessageBar);
  const std::size_t erased = drawn.find("\x1b" "7\x1b[24;1H\x1b[2K\x1b" "8", bar);
  ASSERT_NE(erased, std::string::npos) << base::Quote(drawn);
  EXPECT_EQ(drawn.substr(bar, erased - bar).find("late-line"), std::string::npos) << base::Quote(drawn);
}

TEST_F(GlowTmux, AKeyTakesTheBarDownAndStillReachesTheShell) {
  std::unique_ptr<TmuxRun> run = Start();
  ASSERT_FALSE(daemon_->Command("push-message " + Message("01HZX4ABCDEFGHJKMNPQRSTVW2")));
  ASSERT_TRUE(Eventually([&] { return DrawnBarRow(Drawn(), kMessageBar) == 24; })) << base::Quote(Drawn());
  run->SendKeys({"-l", "echo ke''y-went-through"});
  run->SendKeys({"Enter"});
  ASSERT_TRUE(run->WaitForScreen("\nkey-went-through")) << run->Screen();
  EXPECT_FALSE(BarUp(*run)) << run->Screen();
}

TEST_F(GlowTmux, OverTheOpenComposerTheBarTakesTheBoxsTopRowAndAKeyEditsTheLine) {
  std::unique_ptr<TmuxRun> run = Start();
  run->SendKeys({"C-]"});
  ASSERT_TRUE(run->WaitForScreen("❯")) << run->Screen();
  ASSERT_FALSE(daemon_->Command("push-message " + Message("01HZX4ABCDEFGHJKMNPQRSTVW3")));
  ASSERT_TRUE(Eventually([&] { return DrawnBarRow(Drawn(), kMessageBar) != 0; })) << base::Quote(Drawn());
  // Not the last row: the box's top.
  const int row = DrawnBarRow(Drawn(), kMessageBar);
  EXPECT_GT(row, 1);
  EXPECT_LT(row, 24);
  run->SendKeys({"-l", "typed"});
  ASSERT_TRUE(run->WaitForScreen("❯ typed")) << run->Screen();
  EXPECT_TRUE(Eventually([&] { return run->Screen().find(" ● message  w2") == std::string::npos; })) << run->Screen();
}

TEST_F(GlowTmux, OnATrueColourTerminalTheBackgroundFadesThroughItsStepsAndBack) {
  std::unique_ptr<TmuxRun> run = Attach("", "", {"COLORTERM=truecolor"});
  ASSERT_TRUE(run->WaitForScreen("$ ")) << run->Screen();
  ASSERT_TRUE(Eventually([&] { return Noted("stream message.watch for s:s1"); }));
  const std::string out = home_.Join("out.bytes");
  ASSERT_TRUE(run->PipeOutput(out));
  ASSERT_FALSE(daemon_->Command("push-message " + Message("01HZX4ABCDEFGHJKMNPQRSTVW4")));
  const char* steps[] = {"\x1b[48;2;255;215;70m", "\x1b[48;2;241;202;65m", "\x1b[48;2;227;189;60m",
                         "\x1b[48;2;212;175;56m", "\x1b[48;2;198;162;51m", "\x1b[48;2;184;149;46m",
                         "\x1b[48;2;198;162;51m", "\x1b[48;2;255;215;70m"};
  // Each step after the one before it: up to 5, then back down to 0.
  ASSERT_TRUE(Eventually([&] {
    const std::string got = testing::ReadFileOrEmpty(out);
    std::size_t at = 0;
    for (const char* step : steps) {
      at = got.find(step, at);
      if (at == std::string::npos) return false;
      ++at;
    }
    return true;
  })) << base::Quote(testing::ReadFileOrEmpty(out));
}

TEST_F(GlowTmux, AChatLineShowsItsSenderAndALaterOneCountsTheFirst) {
  std::unique_ptr<TmuxRun> run = Start();
  ASSERT_TRUE(Eventually([&] { return Noted("watch started"); }));
  ASSERT_FALSE(daemon_->Command("push-chat s1 phone hi"));
  ASSERT_TRUE(run->WaitForDrawn(out_, " ● chat  phone")) << base::Quote(Drawn());
  const std::size_t first = Drawn().find(" ● chat  phone");
  ASSERT_TRUE(run->WaitForDrawn(out_, "/chat", first)) << base::Quote(Drawn());
  // Within the first bar's 5 s, counted from its paint.
  ASSERT_FALSE(daemon_->Command("push-chat s1 tablet again"));
  ASSERT_TRUE(run->WaitForDrawn(out_, " ● chat  tablet  +1 more", first)) << base::Quote(Drawn());
}

}  // namespace
}  // namespace glow_area_tmux_test
}  // namespace vantel::app::glow_area
