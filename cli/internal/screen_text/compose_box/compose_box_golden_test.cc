// The compose box as the emulator shows it: whole screens and the rows that
// change as the width shrinks, against the golden files in testdata.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/internal/screen_text/compose_box/compose_box.h"
#include "cli/internal/screen_text/compose_box/compose_box_testutil.h"

namespace vantel::compose_box::golden_test {
namespace compose_box_golden_test {
namespace {

using testutil::Screen;

void ExpectGolden(const std::string& golden, const std::string& got) {
  testutil::ExpectGolden("cli/internal/screen_text/compose_box", golden, got);
}

Model Hello() {
  Model m;
  m.Width = 80;
  m.Rows = 24;
  m.Line = "hello";
  m.Cur = 5;
  return m;
}

TEST(ComposeBoxGolden, Hello) {
  const Model m = Hello();
  ASSERT_EQ(Reserved(m), 6);
  const std::string screen = Screen(Render(m), 24, 80);
  EXPECT_NE(screen.find("caret 23,8 shown"), std::string::npos) << screen;
  ExpectGolden("hello.screen", screen);
}

TEST(ComposeBoxGolden, FixedInputRows) {
  Model m = Hello();
  m.InputRows = 3;
  ASSERT_EQ(Reserved(m), 7);
  ExpectGolden("input_rows3.screen", Screen(Render(m), 24, 80));
}

// A terminal exactly as tall as the box gets the one-line fallback on the
// cursor's row; one more row and the whole box is drawn.
TEST(ComposeBoxGolden, FallbackAtTheBoxHeight) {
  Model m = Hello();
  m.Rows = 6;
  ASSERT_EQ(Reserved(m), 0);
  std::string got = "== rows 6\n" + Screen("\x1b[3;1H" + Render(m), 6, 80);
  m.Rows = 7;
  ASSERT_EQ(Reserved(m), 6);
  got += "== rows 7\n" + Screen(Render(m), 7, 80);
  ExpectGolden("fallback.screen", got);
}

TEST(ComposeBoxGolden, TwelveRowsFollowTheCaret) {
  Model m = Hello();
  m.Line.clear();
  for (int i = 0; i < 12; ++i) m.Line += (i > 0 ? "\n" : "") + std::string("wrapped row ") + std::to_string(i);
  m.Cur = static_cast<int>(m.Line.size());
  ASSERT_EQ(TotalLines(m), 12);
  ExpectGolden("twelve_rows.screen", Screen(Render(m), 24, 80));
}

// The standard top border as the width shrinks: the status goes first, then
// the chips from the name to the clock, and a width no larger than the cli
// chip leaves a plain row.
TEST(ComposeBoxGolden, ChipsDropAsTheWidthShrinks) {
  Model m = Hello();
  m.Line = "hi";  // one input row at every width of the sweep
  m.Cur = 2;
  m.Status = "starting…";
  m.Spinner = "⠋";
  m.Name = "build";
  m.ShortID = "a1b2c3d4";
  m.Live = "5m";
  m.Uptime = "3d";
  m.History = "12kb";
  m.Clock = "14:05";
  m.ClientVersion = "0.4.7";
  std::string got;
  for (const int width : {80, 76, 75, 70, 60, 48, 40, 30, 20, 14, 12, 11, 10}) {
    m.Width = width;
    got += "== width " + std::to_string(width) + "\n" + Screen(Render(m), 24, width, 22, 22);
  }
  ExpectGolden("chips_drop.screen", got);
}

// A harness shown in place of the session: the label gives up the cli chip,
// the clock, the age, the state, the status and the unread count in that
// order, and only then shortens the name.
TEST(ComposeBoxGolden, TargetLabelFits) {
  Model m = Hello();
  m.Target = {"work/api-server", false, 0, ""};
  std::string got;
  for (const int width : {27, 26, 25, 24}) {
    m.Width = width;
    got += "== bare, width " + std::to_string(width) + "\n" + Screen(Render(m), 24, width, 22, 22);
  }
  m.Target = {"work/api-server", true, 3, "idle"};
  m.Status = "◉ view mode";
  m.Live = "5m";
  m.Clock = "14:05";
  m.ClientVersion = "0.4.7";
  for (const int width : {100, 80, 78, 70, 64, 58, 50, 45, 40, 33, 30}) {
    m.Width = width;
    got += "== full, width " + std::to_string(width) + "\n" + Screen(Render(m), 24, width, 22, 22);
  }
  m.Target = {"api-server-without-a-project", false, 0, ""};
  m.Width = 30;
  got += "== no slash, width 30\n" + Screen(Render(m), 24, 30, 22, 22);
  ExpectGolden("target_label.screen", got);
}

DraftBox Draft(int width, int rows, DraftPhase phase) {
  DraftBox d;
  d.model.Width = width;
  d.model.Rows = rows;
  d.model.Route = "alice@studio";
  d.model.User = "alice";
  d.model.PtyVersion = "0.4.7";
  d.model.ClientVersion = "0.4.7";
  d.model.Live = "5m";
  d.Draft = U"make test";
  d.DraftCur = 4;
  d.Phase = phase;
  d.Writer = "laptop";
  return d;
}

TEST(ComposeBoxGolden, DraftBox) {
  std::string got;
  for (const int width : {60, 61}) {
    got += "== idle, width " + std::to_string(width) + "\n" +
           Screen(RenderDraft(Draft(width, 24, DraftIdle)), 24, width, 20, 24);
  }
  got += "== asking, width 80\n" + Screen(RenderDraft(Draft(80, 24, DraftAsking)), 24, 80, 20, 24);
  got += "== asking, width 30\n" + Screen(RenderDraft(Draft(30, 24, DraftAsking)), 24, 30, 20, 24);
  got += "== refused, width 80\n" + Screen(RenderDraft(Draft(80, 24, DraftRefused)), 24, 80, 20, 24);
  got += "== rows 4\n" + Screen(RenderDraft(Draft(60, 4, DraftIdle)), 4, 60);
  DraftBox longer = Draft(20, 5, DraftIdle);
  longer.Draft = U"a draft longer than the room";
  longer.DraftCur = static_cast<int>(longer.Draft.size());
  got += "== long draft, caret at the end, width 20\n" + Screen(RenderDraft(longer), 5, 20);
  ExpectGolden("draft_box.screen", got);
}

}  // namespace
}  // namespace compose_box_golden_test
}  // namespace vantel::compose_box::golden_test
