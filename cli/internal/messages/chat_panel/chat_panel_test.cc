// Without a side panel nothing is open and nothing is counted.
#include "cli/internal/messages/chat_panel/chat_panel.h"

#include <gtest/gtest.h>

namespace vantel::chat_panel {
namespace chat_panel_test {
namespace {

TEST(ChatCounters, ReadZeroWithoutASidePanel) {
  const ChatCounts c = Counts();
  EXPECT_FALSE(c.chat_tab_open);
  EXPECT_EQ(c.unread, 0);
  EXPECT_EQ(c.messages, 0);
}

}  // namespace
}  // namespace chat_panel_test
}  // namespace vantel::chat_panel

namespace vantel::chat_panel {
namespace chat_panel_test {
namespace {

TEST(ChatCounters, ReadWhatThePanelPublished) {
  Notices n;
  n.Add();
  n.Add();
  EXPECT_EQ(n.Unread(), 2);
  Publish({false, n.Unread(), 3});
  EXPECT_EQ(Counts(), (ChatCounts{false, 2, 3}));
  n.Clear();
  Publish({true, n.Unread(), 0});
  EXPECT_EQ(Counts(), (ChatCounts{true, 0, 0}));
  Publish({});
}

}  // namespace
}  // namespace chat_panel_test
}  // namespace vantel::chat_panel
