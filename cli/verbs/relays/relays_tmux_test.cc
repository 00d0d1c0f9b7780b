// The relay list screen on a real terminal: the bare relays verb in a
// private tmux server, in the home of relays_testutil.h; the test types
// keys, reads the screen and the gateway's relay file.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "base/files.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/testing.h"
#include "base/timefmt.h"
#include "cli/internal/verb_support/verb_kit/cmd_run_test.h"
#include "cli/verbs/relays/relays_testutil.h"

namespace vantel::verbs::relays {
namespace relays_tmux_test {
namespace {

using verb_kit::testing::TmuxOptions;
using verb_kit::testing::TmuxRun;

class RelaysScreen : public testing::RelayHome {
 protected:
  void SetUp() override {
    if (!base::LookPath("tmux").ok()) GTEST_SKIP() << "no tmux";
    testing::RelayHome::SetUp();
  }

  // The bare verb on a terminal, its screen up.
  std::unique_ptr<TmuxRun> Open(const TmuxOptions& opts = {}) {
    auto run = std::make_unique<TmuxRun>(
        home_.path(), std::vector<std::string>{"relays"},
        std::vector<std::string>{"QUILLANE_STANDIN_SCENARIO=" + scenario_, "VANTEL_ICONS=text"}, opts);
    EXPECT_TRUE(run->started());
    EXPECT_TRUE(run->WaitForScreen("gateway gw-one (gw1)")) << run->Screen();
    return run;
  }

  // The ids of the gateway's relay file, in its order.
  std::vector<std::string> SavedOrder(const std::string& gw) const {
    std::vector<std::string> ids;
    const std::string text = GatewayText(gw);
    const std::string key = "\"id\": \"";
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
      at += key.size();
      ids.push_back(text.substr(at, text.find('"', at) - at));
    }
    return ids;
  }
};

// The screen's line that shows text, without its trailing blanks.
std::string LineWith(const std::string& screen, const std::string& text) {
  for (const std::string& line : base::strings::Split(screen, "\n")) {
    if (line.find(text) != std::string::npos) return base::strings::TrimRight(line, " ");
  }
  return "";
}

TEST_F(RelaysScreen, ShowsTheRelaysAndMovesOneUp) {
  StartRelay();
  std::unique_ptr<TmuxRun> run = Open();
  const std::string screen = run->Screen();
  // The bar, the message line naming the gateway.
  EXPECT_EQ(screen.rfind("relays    move (↑↓)", 0), 0u) << screen;
  EXPECT_EQ(LineWith(screen, "gateway gw-one"), "  gateway gw-one (gw1)") << screen;
  EXPECT_EQ(run->Query("#{alternate_on}"), "1");
  // The saved order, r2's face below it; the cursor starts on the relay that
  // dials first.
  const std::size_t r1 = screen.find("wss://r1.test"), r2 = screen.find("wss://r2.test"),
                    face = screen.find("wss://127.0.0.1:7443@r2s"), r3 = screen.find("wss://r3.test");
  ASSERT_TRUE(r1 != std::string::npos && r2 != std::string::npos && face != std::string::npos &&
              r3 != std::string::npos)
      << screen;
  EXPECT_LT(r1, r2);
  EXPECT_LT(r2, face);
  EXPECT_LT(face, r3);
  EXPECT_EQ(LineWith(screen, "wss://r2.test").rfind(">  2 wss://r2.test (lan)", 0), 0u) << screen;

  // Down past the face row to r3, then up one place.
  ASSERT_TRUE(run->SendKeys({"j", "j", "K"}));
  ASSERT_TRUE(vantel::testing::Eventually(
      [&] { return SavedOrder("gw1") == std::vector<std::string>{"r1", "r3", "r2"}; }))
      << GatewayText("gw1") << run->Screen();
  EXPECT_TRUE(run->WaitForScreen(">  2 wss://r3.test")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"q"}));
  EXPECT_EQ(run->WaitForExit(), 0) << run->Screen();
  EXPECT_EQ(GatewayText("gw1").find("chosen"), std::string::npos) << GatewayText("gw1");
}

TEST_F(RelaysScreen, TheLastEnabledRelayCannotBeSkipped) {
  ASSERT_FALSE(base::MkdirAll(RelaysDir(), 0700));
  const std::string saved = R"({
  "relays": [
    {
      "id": "r1",
      "skip": true,
      "observed": "untested"
    },
    {
      "id": "r2",
      "observed": "untested"
    },
    {
      "id": "r3",
      "skip": true,
      "observed": "untested"
    }
  ]
})";
  ASSERT_FALSE(base::WriteFile(GatewayFile("gw1"), saved, 0600));
  StartRelay();
  std::unique_ptr<TmuxRun> run = Open();
  ASSERT_TRUE(run->SendKeys({"s"}));
  EXPECT_TRUE(run->WaitForScreen("at least one relay must stay enabled")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"q"}));
  EXPECT_EQ(run->WaitForExit(), 0) << run->Screen();
  EXPECT_EQ(GatewayText("gw1"), saved);
}

TEST_F(RelaysScreen, PinsAFaceByKeyAndARelayByEnter) {
  StartRelay();
  std::unique_ptr<TmuxRun> run = Open();
  ASSERT_TRUE(run->SendKeys({"j", "i"}));
  EXPECT_TRUE(run->WaitForScreen("pinned wss://127.0.0.1:7443@r2s")) << run->Screen();
  EXPECT_NE(GatewayText("gw1").find(R"("pick": "wss://127.0.0.1:7443@r2s")"), std::string::npos)
      << GatewayText("gw1");
  // Enter pins the row under the cursor, r3 on its own address, and ends
  // the screen; r2 keeps the face picked for it.
  ASSERT_TRUE(run->SendKeys({"j", "Enter"}));
  EXPECT_EQ(run->WaitForExit(), 0) << run->Screen();
  EXPECT_EQ(run->Query("#{alternate_on}"), "0");
  EXPECT_EQ(GatewayText("gw1"), R"({
  "relays": [
    {
      "id": "r1",
      "observed": "untested"
    },
    {
      "id": "r2",
      "observed": "untested",
      "pick": "wss://127.0.0.1:7443@r2s"
    },
    {
      "id": "r3",
      "observed": "untested"
    }
  ],
  "chosen": "r3"
})");
}

// Where a line's text starts, counted in characters.
std::size_t ColumnOf(const std::string& line, const std::string& text) {
  const std::size_t at = line.find(text);
  if (at == std::string::npos) return std::string::npos;
  std::size_t column = 0;
  for (std::size_t i = 0; i < at; ++i) column += (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80;
  return column;
}

// Row 1 cooling gives up its turn: the footer names the row the next dial
// tries, the one `relays list` ranks first as preferred, and the cooling
// row's TTL stands in its column with the type after it under TYPE.
TEST_F(RelaysScreen, TheFooterNamesTheRowThatDialsFirst) {
  ASSERT_FALSE(base::MkdirAll(RelaysDir(), 0700));
  ASSERT_FALSE(base::WriteFile(GatewayFile("gw1"), base::Sprintf(R"({"relays": [
    {"id": "r1", "cooldown_until": %s, "observed": "unreachable"},
    {"id": "r2", "observed": "untested"},
    {"id": "r3", "observed": "untested"}]})",
                                                                 base::Quote(base::Time::Now().Add(base::kHour).FormatRFC3339Nano())),
                               0600));
  StartRelay();
  const verb_kit::testing::RunOutcome list = Run({"relays", "list"});
  ASSERT_EQ(list.code, 0) << list.err;
  const std::string preferred = LineWith(list.out, "preferred");
  EXPECT_EQ(preferred.rfind("1", 0), 0u) << list.out;
  EXPECT_NE(preferred.find("r2"), std::string::npos) << list.out;

  std::unique_ptr<TmuxRun> run = Open();
  const std::string screen = run->Screen();
  EXPECT_EQ(LineWith(screen, "dials"), "  row 2 dials first · cooldown clears on a good probe") << screen;
  const std::string header = LineWith(screen, "TTL");
  const std::string cooling = LineWith(screen, "wss://r1.test");
  const std::size_t ttl = ColumnOf(cooling, "cooldown ");
  ASSERT_NE(ttl, std::string::npos) << screen;
  EXPECT_EQ(ttl, ColumnOf(header, "TTL")) << screen;
  // "cooldown 59m59s", or "cooldown 1h0m0s" on the very second; then the
  // type, in its column.
  EXPECT_EQ(ColumnOf(cooling, "system"), ColumnOf(header, "TYPE")) << screen;
  ASSERT_TRUE(run->SendKeys({"q"}));
  EXPECT_EQ(run->WaitForExit(), 0) << run->Screen();
}

TEST_F(RelaysScreen, ALoneEscapeEndsWithoutAPin) {
  StartRelay();
  std::unique_ptr<TmuxRun> run = Open();
  ASSERT_TRUE(run->SendKeys({"Escape"}));
  EXPECT_EQ(run->WaitForExit(), 0) << run->Screen();
  EXPECT_EQ(GatewayText("gw1").find("chosen"), std::string::npos) << GatewayText("gw1");
}

TEST_F(RelaysScreen, AProbeSaysSoWhileItRuns) {
  // The probe answers once the test has seen the screen say it is probing.
  const std::string hold = home_.Join("probe-may-answer");
  StartRelay(base::Sprintf(R"({"hold_until": %s, "report": {"relays": [
      {"id": "gw1/r1", "state": "ok", "latency": "12ms"},
      {"id": "gw1/r2", "state": "ok", "latency": "3ms"},
      {"id": "gw1/r3", "state": "ok", "latency": "40ms"}]}})",
                           base::Quote(hold)));
  std::unique_ptr<TmuxRun> run = Open();
  ASSERT_TRUE(run->SendKeys({"p"}));
  EXPECT_TRUE(run->WaitForScreen("probing 3 relay(s)…")) << run->Screen();
  ASSERT_FALSE(base::WriteFile(hold, "", 0600));
  EXPECT_TRUE(run->WaitForScreen("probed 3 relay(s)")) << run->Screen();
  EXPECT_NE(LineWith(run->Screen(), "wss://r2.test").find("3ms"), std::string::npos) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"q"}));
  EXPECT_EQ(run->WaitForExit(), 0) << run->Screen();
}

TEST_F(RelaysScreen, SIGTERMRestoresTheTerminalAndEndsWith130) {
  StartRelay();
  const std::string stty = home_.Join("stty.txt");
  std::unique_ptr<TmuxRun> run = Open({.then = "stty -a > " + base::strings::ShellQuote(stty)});
  const std::string pane = run->Query("#{pane_pid}");
  const std::vector<std::string> children = base::strings::Fields(
      vantel::testing::ReadFileOrEmpty("/proc/" + pane + "/task/" + pane + "/children"));
  ASSERT_EQ(children.size(), 1u) << pane;
  ASSERT_EQ(::kill(std::stoi(children[0]), SIGTERM), 0);
  EXPECT_EQ(run->WaitForExit(), 130) << run->Screen();
  const std::string modes = vantel::testing::ReadFileOrEmpty(stty);
  EXPECT_NE(modes.find(" icanon"), std::string::npos) << modes;
  EXPECT_NE(modes.find(" echo"), std::string::npos) << modes;
  EXPECT_EQ(run->Query("#{alternate_on}"), "0");
  EXPECT_EQ(run->Query("#{cursor_flag}"), "1");
}

}  // namespace
}  // namespace relays_tmux_test
}  // namespace vantel::verbs::relays
