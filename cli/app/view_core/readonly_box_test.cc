/*
 * Drives readOnlyBoxAnswer with scripted keyboard bytes and walks readOnlyBoxState through its
 * staging calls. AnswerTo sends one chunk through a channel into a PumpKeySource and returns the
 * box's answer, recording the highlight moves on request. The remaining tests cover the highlight,
 * an attach that has already ended and the life of a staged key.
 */
#include "cli/app/view_core/readonly_box.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/chan.h"
#include "base/clock.h"
#include "cli/internal/keys/key_source/key_source.h"

namespace vantel::app::view_core {
using panels::kPanelNo;
using panels::kPanelYes;

namespace readonly_box_test {
namespace {

// The box's answer to keys as one read of the keyboard, then the end of
// input (so an undecided box answers no rather than waiting forever).
int AnswerTo(const std::string& read, std::vector<int>* moves = nullptr) {
  // Send runs before there is a reader, so the channel needs room for the chunk.
  base::Chan<std::string> chunks(4);
  std::string pending;
  if (!read.empty()) (void)chunks.Send(read);
  chunks.Close();
  key_source::PumpKeySource keys(chunks, &pending, base::SystemClock());
  return readOnlyBoxAnswer(keys, base::SystemClock(), nullptr, [&](int sel) {
    if (moves) moves->push_back(sel);
  });
}

TEST(ReadOnlyBox, Answers) {
  struct Case {
    std::string name;
    std::string read;
    int want;
  };
  // The selection starts at 0 (take), with 1 for no and 2 for detach, so three rights stop at 2
  // and Enter detaches. The "y" after Ctrl+] would take write if the chord did not return first.
  const Case cases[] = {
      {"enter alone takes", "\r", kPanelYes},
      {"y takes", "y", kPanelYes},
      {"Y takes", "Y", kPanelYes},
      {"right enter refuses", "\x1b[C\r", kPanelNo},
      {"right right enter detaches", "\x1b[C\x1b[C\r", panels::kPanelDetach},
      {"right past the end still detaches", "\x1b[C\x1b[C\x1b[C\r", panels::kPanelDetach},
      {"left stops at take", "\x1b[D\r", kPanelYes},
      {"q quits", "q", panels::kPanelQuit},
      {"Q quits", "Q", panels::kPanelQuit},
      {"d detaches", "d", panels::kPanelDetach},
      {"n refuses", "n", kPanelNo},
      {"ctrl c refuses", "\x03", kPanelNo},
      {"ctrl ] refuses",
       "\x1d"
       "y",
       kPanelNo},
      {"bare esc refuses", "\x1b", kPanelNo},
      {"up and down move nothing", "\x1b[B\x1b[A\r", kPanelYes},
      {"mouse click changes nothing", "\x1b[<0;5;5M\x1b[<0;5;5m\r", kPanelYes},
      {"ended keys refuse", "", kPanelNo},
      {"other keys wait", "xz", kPanelNo},
  };
  for (const Case& c : cases) EXPECT_EQ(AnswerTo(c.read), c.want) << c.name;
}

TEST(ReadOnlyBox, HighlightFollowsArrows) {
  std::vector<int> moves;
  // Right, right, left moves the highlight to 1, 2 and back to 1, which is no. Enter decides, so
  // it is not reported as a move.
  EXPECT_EQ(AnswerTo("\x1b[C\x1b[C\x1b[D\r", &moves), kPanelNo);
  ASSERT_FALSE(moves.empty());
  EXPECT_EQ(moves.back(), 1);
}

TEST(ReadOnlyBox, EndedAttachRefusesBeforeReading) {
  base::Chan<std::string> chunks(1);
  std::string pending;
  (void)chunks.Send("y");
  key_source::PumpKeySource keys(chunks, &pending, base::SystemClock());
  // The waiting "y" would answer yes, so a no proves that ended() is asked before the read.
  EXPECT_EQ(readOnlyBoxAnswer(keys, base::SystemClock(), [] { return true; }, nullptr), kPanelNo);
}

TEST(ReadOnlyBox, StagedKeyOverOneAsk) {
  readOnlyBoxState box;
  box.setKey("ls");
  EXPECT_FALSE(box.opensWithDraft());
  box.restage("xx");  // not marked to open: nothing changes
  box.answered(true);
  EXPECT_TRUE(box.opensWithDraft());
  EXPECT_EQ(box.takeGrant(), (std::pair<std::string, bool>{"ls", true}));
  // The first call used up the grant, so the same key cannot open the composer twice.
  EXPECT_EQ(box.takeGrant(), (std::pair<std::string, bool>{"", false}));

  box.stage("draft");
  box.restage("draft edited");
  EXPECT_EQ(box.takeGrant(), (std::pair<std::string, bool>{"draft edited", true}));

  box.stage("x");
  box.setKey("");  // a refused take forgets the key
  EXPECT_EQ(box.takeGrant(), (std::pair<std::string, bool>{"", false}));
  EXPECT_EQ(readOnlyBoxRows(3), 1);
  EXPECT_EQ(readOnlyBoxRows(200), 1);
}

}  // namespace
}  // namespace readonly_box_test
}  // namespace vantel::app::view_core
