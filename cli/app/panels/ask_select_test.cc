#include "cli/app/panels/ask_select.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/chan.h"
#include "base/clock.h"
#include "cli/app/panels/room_panel.h"
#include "cli/internal/keys/key_source/key_source.h"

namespace vantel::app::panels {
namespace ask_select_test {
namespace {

// Feeds a whole read to a select as the pump would serve it: the bare-Esc
// test sees the bytes still pending in the read.
PanelStep FeedRead(panelSelect& sel, const std::string& read) {
  PanelStep last;
  for (std::size_t i = 0; i < read.size(); ++i) {
    const std::string rest = read.substr(i + 1);
    last = sel.feed(static_cast<unsigned char>(read[i]), [&] { return key_source::EscIsBareIn(rest); });
    if (last.done) return last;
  }
  return last;
}

panelSelect YesNo(int selected, bool detach = false) {
  panelSelect sel;
  sel.count = detach ? 3 : 2;
  sel.selected = selected;
  sel.detach = detach;
  return sel;
}

TEST(PanelSelect, KeyTable) {
  struct Case {
    std::string read;
    int selected;
    bool detach;
    PanelStep want;
  };
  const Case cases[] = {
      {"y", 1, false, {kPanelYes, true, false}},
      {"N", 0, false, {kPanelNo, true, false}},
      {"\x03", 0, false, {kPanelNo, true, false}},
      // Enter answers the highlighted option.
      {"\r", 1, false, {kPanelNo, true, false}},
      {"\r", 0, false, {kPanelYes, true, false}},
      {"\x1b[D\r", 1, false, {kPanelYes, true, false}},
      {"\n", 2, true, {kPanelDetach, true, false}},
      // d and q only with detach.
      {"d", 0, false, {}},
      {"q", 0, false, {}},
      {"q", 0, true, {kPanelQuit, true, false}},
      {"D", 0, true, {kPanelDetach, true, false}},
      // A lone Esc refuses; an OSC report in the same read is swallowed; Esc
      // ] and a letter was the user's Esc and a key.
      {"\x1b", 0, false, {kPanelNo, true, false}},
      {"\x1b]11;rgb:0000/0000/0000\x07", 0, false, {}},
      {"\x1b]1", 0, false, {}},
      {"\x1b]a", 0, false, {kPanelNo, true, false}},
      // A bracketed paste is not an answer.
      {"\x1b[200~y\r\x1b[201~", 0, false, {}},
      {"z", 0, false, {}},
  };
  for (const Case& c : cases) {
    panelSelect sel = YesNo(c.selected, c.detach);
    EXPECT_EQ(FeedRead(sel, c.read), c.want) << testing::PrintToString(c.read);
  }
}

TEST(PanelSelect, ArrowsClampWithoutWrapping) {
  panelSelect sel = YesNo(1);
  EXPECT_EQ(FeedRead(sel, "\x1b[C"), (PanelStep{kPanelNo, false, false}));
  EXPECT_EQ(sel.selected, 1);
  EXPECT_EQ(FeedRead(sel, "\x1b[D"), (PanelStep{kPanelNo, false, true}));
  EXPECT_EQ(sel.selected, 0);
  EXPECT_EQ(FeedRead(sel, "\x1b[D"), (PanelStep{kPanelNo, false, false}));
}

TEST(PanelSelect, ReadsKeysWithADeadlineFromTheRealPump) {
  base::Chan<std::string> chunks(4);
  std::string pending;
  key_source::PumpKeySource keys(chunks, &pending);
  panelSelect sel = YesNo(1);
  // A deadline already passed: no key, no answer.
  EXPECT_EQ(readPanelKey(keys, base::Time::Now().Add(-base::kSecond), sel, base::DefaultClock()), PanelStep{});
  // An Esc and an introducer alone, then nothing: the user's Esc and a key.
  ASSERT_TRUE(chunks.Send(std::string("\x1b]")));
  EXPECT_EQ(readPanelKey(keys, std::nullopt, sel, base::DefaultClock()), PanelStep{});
  EXPECT_TRUE(sel.afterEsc);
  EXPECT_EQ(readPanelKey(keys, std::nullopt, sel, base::DefaultClock()), PanelStep{});
  EXPECT_EQ(sel.heldIntro, ']');
  EXPECT_EQ(readPanelKey(keys, base::Time::Now().Add(-base::kSecond), sel, base::DefaultClock()),
            (PanelStep{kPanelNo, true, false}));
  // The end of the keys times the question out.
  chunks.Close();
  EXPECT_EQ(readPanelKey(keys, std::nullopt, sel, base::DefaultClock()), (PanelStep{kPanelTimedOut, true, false}));
}

TEST(RoomPanel, JoinAndTakeRequests) {
  protocol::SessionEvent join;
  join.event = "join_request";
  join.from_device = "phone\x1b[31m";
  auto [jm, jok] = roomPanel(30 * base::kSecond, join);
  ASSERT_TRUE(jok);
  EXPECT_EQ(jm.Title.find('\x1b'), std::string::npos) << jm.Title;
  EXPECT_TRUE(jm.Title.ends_with(" (viewer) wants to watch this session")) << jm.Title;
  EXPECT_EQ(jm.Right, "stays pending in 30s");
  EXPECT_TRUE(jm.RightDim);
  EXPECT_EQ(jm.Selected, 1);
  EXPECT_EQ(jm.band, nullptr);
  // Rounded to the nearest second: 29 once less than 29.5 s are left.
  EXPECT_EQ(roomPanel(29500 * base::kMillisecond, join).first.Right, "stays pending in 30s");
  EXPECT_EQ(roomPanel(29499 * base::kMillisecond, join).first.Right, "stays pending in 29s");
  EXPECT_EQ(roomPanel(-base::kSecond, join).first.ShortRight, "0s");

  protocol::SessionEvent take;
  take.event = "take_request";
  take.from_device = "tablet (android)";
  auto [tm, tok] = roomPanel(12 * base::kSecond, take);
  ASSERT_TRUE(tok);
  EXPECT_EQ(tm.Right, "accepts in 12s");
  EXPECT_FALSE(tm.RightDim);
  EXPECT_EQ(tm.Selected, 0);
  ASSERT_NE(tm.band, nullptr);
  EXPECT_NE(tm.band->Render(80).find("⇄ tablet asks"), std::string::npos);
  tm.Width = 80;
  tm.Bottom = 24;
  EXPECT_EQ(prompt_panel::Rows(tm), 1);

  protocol::SessionEvent pending;
  pending.event = "take_pending";
  pending.from_device = "tablet (android)";
  pending.by_kind = "tui";
  prompt_panel::Model gm = giveUpPanel(pending);
  EXPECT_EQ(gm.Selected, 0);
  ASSERT_NE(gm.band, nullptr);
  const std::string band = gm.band->Render(80);
  EXPECT_NE(band.find("⇄ tablet asks"), std::string::npos) << band;
  gm.Width = 80;
  gm.Bottom = 24;
  EXPECT_EQ(prompt_panel::Rows(gm), 1);

  protocol::SessionEvent other;
  other.event = "chat";
  EXPECT_FALSE(roomPanel(base::kSecond, other).second);
}

}  // namespace
}  // namespace ask_select_test
}  // namespace vantel::app::panels
