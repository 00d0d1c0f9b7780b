/*
 * Exercises the chat state through a whole life of the panel (arrival, load, more arrivals,
 * forget, selection moves), then the display form of a line and the paste rules. The first test is
 * one running sequence on a single ChatSplit, so each expectation depends on the calls before it.
 * No lock is taken, as each object stays within one thread.
 */
#include "cli/app/messages/chat_split.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vantel::app::messages {
namespace chat_split_test {
namespace {

// The fixed time is noon UTC, and the fixed sender "phone" reappears in the last paste check.
protocol::ChatMessage Line(int64_t seq, std::string text, bool paste = false) {
  return protocol::ChatMessage{seq, 1777636800, "phone", std::move(text), paste};
}

TEST(ChatSplit, KeepsLoadedLinesOnceAndCountsUnseen) {
  ChatSplit c;
  c.ArrivedLocked(Line(1, "before the load"), false);
  EXPECT_TRUE(c.msgs.empty()) << "nothing is stored before the history is loaded";
  EXPECT_EQ(c.notices.Unread(), 1);
  // The load brings the line that was only counted before, so the count returns to 0 and the one
  // line has index 0.
  c.LoadedLocked({Line(1, "before the load")}, "");
  EXPECT_EQ(c.notices.Unread(), 0);
  EXPECT_EQ(c.sel, 0);
  c.ArrivedLocked(Line(1, "before the load"), true);  // the same seq again
  c.ArrivedLocked(Line(0, "a"), true);
  c.ArrivedLocked(Line(0, "b"), true);  // seq 0: both kept
  EXPECT_EQ(c.msgs.size(), 3u);
  EXPECT_EQ(c.notices.Unread(), 0) << "the chat tab is open";
  // A fourth line is stored as well as counted, so the last index is now 3.
  c.ArrivedLocked(Line(5, "c"), false);
  EXPECT_EQ(c.notices.Unread(), 1) << "open on the inbox tab";
  c.ForgetLocked();
  EXPECT_FALSE(c.loaded);
  // ForgetLocked left the four lines in place. From -1 the move first takes index 3, then steps
  // back to 2.
  c.sel = -1;
  EXPECT_TRUE(c.MoveLocked(-1)) << "no selection starts from the newest line";
  EXPECT_EQ(c.sel, 2);
  EXPECT_TRUE(c.MoveLocked(+1));
  EXPECT_FALSE(c.MoveLocked(+1)) << "an arrow on the last line moves nothing";
  EXPECT_EQ(c.sel, 3);
}

TEST(ChatSplit, PanelLine) {
  // LocalClock depends on the process's zone; noon plus 5 h 7 min reads 17:07 only in UTC.
  setenv("TZ", "UTC", 1);
  const PanelLine l = PanelMsg({1, 1777636800 + 5 * 3600 + 7 * 60, "ph\x1bone", "hi\x07", true});
  EXPECT_EQ(l.clock, "17:07");
  EXPECT_EQ(l.sender, "ph?one");
  EXPECT_EQ(l.text, "hi?");
  EXPECT_TRUE(l.paste);
}

TEST(ChatSplit, Pastes) {
  // Each refused row passes the checks that PasteLine makes earlier, so its refusal comes from the
  // check it names. U+009B appears both encoded and as a raw byte because HoldsControls detects
  // the two separately. The literals are split before "31m" because a hex escape would otherwise
  // swallow the digits.
  const struct {
    protocol::ChatMessage m;
    bool connected, admits, bracketed;
    std::string refusal, bytes;
  } cases[] = {
      {Line(1, "ls", false), true, true, false, "not a paste message (the sender marks one with --paste)", ""},
      {Line(1, "ls", true), false, true, false, "not connected", ""},
      {Line(1, "ls", true), true, false, false, "view mode — take write to paste", ""},
      {Line(1, "ls\x1b[201~; rm -rf ~", true), true, true, true, "not pasted: the line holds control bytes", ""},
      {Line(1, "echo \xc2\x9b" "31m", true), true, true, false, "not pasted: the line holds control bytes", ""},
      {Line(1, "echo \x9b" "31m", true), true, true, false, "not pasted: the line holds control bytes", ""},
      {Line(1, "a\x7f", true), true, true, false, "not pasted: the line holds control bytes", ""},
      {Line(1, "for i in 1 2\tdo\r\n  echo 界\n", true), true, true, false, "",
       "for i in 1 2\tdo\r\n  echo 界\n"},
      {Line(1, "make test", true), true, true, true, "", "\x1b[200~make test\x1b[201~"},
  };
  for (const auto& c : cases) {
    const Paste p = PasteLine(c.m, c.connected, c.admits, c.bracketed);
    EXPECT_EQ(p.refusal, c.refusal) << c.m.text;
    EXPECT_EQ(p.bytes, c.bytes) << c.m.text;
  }
  EXPECT_EQ(PasteLine(Line(1, "make test", true), true, true, false).done, "pasted 9 bytes from phone");
}

}  // namespace
}  // namespace chat_split_test
}  // namespace vantel::app::messages
