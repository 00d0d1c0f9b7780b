/*
 * Checks the panel at three levels: single rows from KeyLine, LabelLine, InputLine and Wrap, whole
 * frames from Layout, and a sequence of arrow presses through Step and Enter. Plain strips the
 * styling so that texts and widths can be compared, while Screen replays a frame on a terminal
 * emulator for the golden files. Inbox is the common model, which tests copy and alter. Setting
 * VANTEL_UPDATE_GOLDENS to 1 turns the golden comparisons into writes, so such a run proves
 * nothing about the screens.
 */
#include "cli/internal/messages/msg_panel/msg_panel.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/files.h"
#include "base/testing.h"
#include "cli/internal/screen_text/text_width/text_width.h"
#include "headless-term/screen_text_testutil.h"

namespace vantel::msg_panel {
namespace msg_panel_test {
namespace {

// The text of a row without its SGR sequences.
std::string Plain(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
      // Steps over the escape and the bracket first, because the bracket itself lies in the range
      // of final bytes. The inner loop stops on the final byte, and the outer increment passes it.
      i += 2;
      while (i < s.size() && !(s[i] >= 0x40 && s[i] <= 0x7e)) ++i;
      continue;
    }
    out += s[i];
  }
  return out;
}

// Counts terminal cells, not bytes: the box characters take three bytes each and a wide character
// takes two cells.
int Cells(std::string_view row) { return text_width::String(Plain(row)); }

// The rows drawn on an emulator of that size, one row per line.
std::string Screen(const Frame& f, int width, int height, bool colours) {
  std::string bytes;
  // Each row is placed by its own cursor position, counted from 1, so no line feed is needed after
  // a row that fills the width.
  for (size_t i = 0; i < f.rows.size(); ++i) bytes += "\x1b[" + std::to_string(i + 1) + ";1H" + f.rows[i];
  return term::testutil::ScreenText(bytes, height, width, colours);
}

void ExpectGolden(const std::string& name, const std::string& got) {
  const std::string path = testing::SourceDir() + "/cli/internal/messages/msg_panel/testdata/" + name;
  const char* update = std::getenv("VANTEL_UPDATE_GOLDENS");
  if (update != nullptr && std::string(update) == "1") {
    // A fatal assertion needs a function that returns void, and it ends this helper only, not the
    // test that called it.
    ASSERT_TRUE(base::WriteFile(path, got, 0644).ok()) << path;
    return;
  }
  EXPECT_EQ(testing::ReadFileOrEmpty(path), got) << "golden " << path << " (rewrite with VANTEL_UPDATE_GOLDENS=1)";
}

// The drops are 0, 0, 1, 2, 1, 1, 3, so they include both a tie and keys that stay until the pane
// keys are gone; KeyDropOrder depends on these values.
std::vector<Key> MessageKeys() {
  return {{"↑↓", "select", 0}, {"a", "ack", 0},  {"h", "hide", 1},        {"m", "mark read", 2},
          {"r", "reply", 1},   {"c", "copy", 1}, {"k", "ask harness", 3}};
}
std::vector<Key> PaneKeys() { return {{"tab", "chat", 0}, {"ctrl+]", "compose", 0}, {"q/esc", "close", 0}}; }

Model Inbox() {
  Model m;
  m.tab = 0;
  m.inbox_count = 2;
  m.chat_count = 0;
  m.spaced = true;
  m.empty = "no messages to this session";
  m.focus = true;
  m.groups = {
      {"DRAFTS · 1 open",
       {{Mark::kDraft, "", "draft → s:w2", "as you · harness wants to send · 9m 58s left", "on it", false}}},
      {"UNREAD · 1", {{Mark::kUnread, "", "w2", "now · thread 01HZX4ABCDEF", "hello there", false}}},
      {"READ · 0", {}},
  };
  // The running index counts across groups: the draft is 0, so 1 is the message from w2. The READ
  // group has no items and so adds neither rows nor indices.
  m.selected = 1;
  m.keys = MessageKeys();
  // Removes "ask harness", which leaves six item keys.
  m.keys.pop_back();
  m.pane_keys = PaneKeys();
  return m;
}

TEST(MsgPanelTest, EveryRowIsAsWideAsAsked) {
  // 20 is the smallest width that is drawn. With four tail rows, heights 1, 3 and 5 cut into the
  // box, 8 leaves no body row, and 24 leaves 15 with a gap.
  for (int width : {20, 21, 33, 80, 200}) {
    for (int height : {1, 3, 5, 8, 24}) {
      Model m = Inbox();
      m.status = "✓ acked";
      m.has_input = true;
      // The wide character makes cells, code points and bytes differ, so counting the wrong one
      // would show in the row width.
      m.input = {"reply to ", "w2", "  as you", U"thanks a lot 界", 5};
      const Frame f = Layout(width, height, m);
      ASSERT_EQ(static_cast<int>(f.rows.size()), height) << width << "x" << height;
      for (const auto& row : f.rows) EXPECT_EQ(Cells(row), width) << width << "x" << height << ": " << Plain(row);
    }
  }
}

TEST(MsgPanelTest, NarrowAndEmptyPanes) {
  EXPECT_TRUE(Layout(19, 24, Inbox()).rows.empty());
  EXPECT_TRUE(Layout(80, 0, Inbox()).rows.empty());
  Model m = Inbox();
  // A pane too small to draw must hand the offset back, so that the scroll position is still there
  // when it grows again.
  m.offset = 7;
  EXPECT_EQ(Layout(19, 24, m).offset, 7);
  ExpectGolden("width20.screen", Screen(Layout(20, 14, Inbox()), 20, 14, false));

  Model empty;
  empty.empty = "no messages to this session";
  empty.pane_keys = PaneKeys();
  empty.focus = true;
  const Frame f = Layout(80, 10, empty);
  // Row 4 is the first body row, after the four rows of the box. The assertion ends the test
  // before an index past the end.
  ASSERT_GE(f.rows.size(), 5u);
  EXPECT_EQ(Plain(f.rows[4]).rfind("no messages to this session", 0), 0u);
  EXPECT_NE(f.rows[4].find("\x1b[38;2;107;112;122m"), std::string::npos) << "the empty text is dim";
  // The double blanks come from the badge and the tab label each bringing a blank of their own.
  EXPECT_NE(Plain(f.rows[1]).find(" 0  inbox  │  0  chat "), std::string::npos) << Plain(f.rows[1]);
}

TEST(MsgPanelTest, InboxScreen) {
  const Frame f = Layout(80, 24, Inbox());
  ExpectGolden("inbox80.screen", Screen(f, 80, 24, true));
  // With reply still shown the left side is 36 cells, and 36 + 39 + 8 = 83 does not fit in 80.
  // Dropping it leaves 26, and the rule gets the remaining 7 cells.
  EXPECT_EQ(Plain(f.rows.back()),
            "── ↑↓ select · a ack · h hide " + std::string() + [] {
              std::string s;
              for (int i = 0; i < 80 - 26 - 39 - 8; ++i) s += "─";
              return s;
            }() + " tab chat · ctrl+] compose · q/esc close ──");
}

TEST(MsgPanelTest, TooShortForBoxAndTail) {
  Model m = Inbox();
  m.status = "✓ acked";
  m.has_input = true;
  m.input = {"reply to ", "w2", "  as you", U"thanks", 6};
  // Tail rows: status, label, input, keys = 4; the box is 4 rows.
  const Frame f = Layout(40, 6, m);
  ASSERT_EQ(f.rows.size(), 6u);
  // Eight rows are cut to the last six, so the first one left is the bottom border of the box. The
  // 3 is the byte length of that corner character.
  EXPECT_EQ(Plain(f.rows[0]).substr(0, 3), "╰");
  // Row 1 is the blank under the box, so the status comes at 2. Its text is 7 cells wide and is
  // padded with 33.
  EXPECT_EQ(Plain(f.rows[2]), "✓ acked" + std::string(33, ' '));
  ExpectGolden("short40x6.screen", Screen(f, 40, 6, false));
  // Room for the box and the tail but no body: no body rows at all.
  EXPECT_EQ(Layout(40, 8, m).rows.size(), 8u);
}

TEST(MsgPanelTest, ChatShowsTheNewestWithoutSelection) {
  Model m;
  m.tab = 1;
  m.chat_count = 3;
  m.focus = true;
  Group g;
  // Each item gives a header row and a text row, and without spaced there are no blanks between
  // items: 60 body rows, of which 43 are hidden and 17 shown below the marker.
  for (int i = 0; i < 30; ++i) g.items.push_back({Mark::kNone, "12:0" + std::to_string(i % 10), "dev", "", "line " + std::to_string(i), false});
  m.groups = {g};
  m.keys = {{"↑↓", "scroll", 0}, {"p", "paste", 0}};
  m.pane_keys = {{"tab", "inbox", 0}, {"ctrl+]", "compose", 0}, {"q/esc", "close", 0}};
  const Frame f = Layout(60, 24, m);
  ExpectGolden("chat60.screen", Screen(f, 60, 24, false));
  // Body rows are 4..21 (18 rows, two a line): "↑ 43 more", then the
  // newest 17 rows, the newest line last.
  EXPECT_EQ(Plain(f.rows[4]).rfind("↑ 43 more", 0), 0u) << Plain(f.rows[4]);
  EXPECT_NE(Plain(f.rows[21]).find("line 29"), std::string::npos);
}

// An item taller than the window: the down arrow scrolls through it a row
// at a time and moves on once its last row shows; coming back up shows its
// bottom first.
TEST(MsgPanelTest, TallItemSteppedBothWays) {
  Model m;
  m.focus = true;
  m.spaced = true;
  std::string body;
  for (int i = 0; i < 40; ++i) body += "w" + std::to_string(i) + " ";
  m.groups = {{"UNREAD · 3",
               {{Mark::kUnread, "", "a", "now", "first", false},
                {Mark::kUnread, "", "b", "now", body, false},
                {Mark::kUnread, "", "c", "now", "last", false}}}};
  m.keys = {{"↑↓", "select", 0}};
  const int w = 24, h = 16;
  m.selected = 0;
  std::string trace;
  // Stores the offset Layout settled, as a caller must, so that the next press starts from what
  // was on the screen.
  auto snap = [&](const std::string& what) {
    const Frame f = Layout(w, h, m);
    m.offset = f.offset;
    trace += "== " + what + " sel " + std::to_string(m.selected) + " off " + std::to_string(m.offset) + "\n";
    trace += Screen(f, w, h, false);
  };
  // Follows the order Step and Enter require: Enter is asked only after the model holds the new
  // selection. At either end of the list the clamp leaves the selection as it was, and nothing is
  // traced.
  auto press = [&](int delta) {
    const StepResult s = Step(w, h, delta, m);
    if (s.move) {
      const int next = std::clamp(m.selected + delta, 0, 2);
      if (next == m.selected) return;
      m.selected = next;
      m.offset = s.offset;
      m.offset = Enter(w, h, delta, m);
    } else {
      m.offset = s.offset;
    }
    snap(delta > 0 ? "down" : "up");
  };
  snap("start");
  int scrolled = 0;
  press(+1);
  ASSERT_EQ(m.selected, 1);
  // The limit of 40 ends the loop if a press neither scrolls nor moves on; the check of the
  // selection below then fails.
  while (m.selected == 1 && scrolled < 40) {
    press(+1);
    ++scrolled;
  }
  EXPECT_EQ(m.selected, 2);
  EXPECT_GT(scrolled, 3) << "the tall item was scrolled through before moving on";
  press(-1);
  ASSERT_EQ(m.selected, 1);
  const Frame back = Layout(w, h, m);
  bool bottom = false;
  // w39 is the last word of the tall text, so a row that holds it is the bottom of the item.
  for (const auto& row : back.rows) bottom = bottom || Plain(row).find("w39") != std::string::npos;
  EXPECT_TRUE(bottom) << "coming back up shows the item's bottom first\n" << Screen(back, w, h, false);
  int up = 0;
  while (m.selected == 1 && up < 40) {
    press(-1);
    ++up;
  }
  EXPECT_EQ(m.selected, 0);
  EXPECT_GT(up, 1) << "the way up scrolled to the item's head before moving on";
  ExpectGolden("tall24x16.trace", trace);
}

TEST(MsgPanelTest, KeyDropOrder) {
  // Narrowing the row drops, in order: ask harness, mark read, copy, reply,
  // hide; then the pane keys from the end; then the item keys from the end.
  std::vector<std::string> order;
  std::vector<std::string> last;
  // Goes down one cell at a time and notes what vanished since the wider row. Keys that vanish at
  // the same width are noted in the order they were shown.
  for (int width = 140; width >= 1; --width) {
    const std::string row = Plain(KeyLine(MessageKeys(), PaneKeys(), width, true));
    ASSERT_EQ(text_width::String(row), width) << row;
    std::vector<std::string> shown;
    for (const auto& k : MessageKeys())
      if (row.find(" " + k.key + " " + k.action) != std::string::npos || row.find("── " + k.key + " ") == 0)
        shown.push_back(k.action);
    // Pane keys are noted by their key and item keys by their action, which is why the expected
    // list mixes the two.
    for (const auto& k : PaneKeys())
      if (row.find(k.key + " " + k.action) != std::string::npos) shown.push_back(k.key);
    for (const auto& was : last)
      if (std::find(shown.begin(), shown.end(), was) == shown.end()) order.push_back(was);
    last = shown;
  }
  // Keys still shown at width 1 would be added here and make the list differ from the expected
  // one.
  for (const auto& was : last) order.push_back(was);
  const std::vector<std::string> want = {"ask harness", "mark read", "copy", "reply", "hide",
                                         "q/esc", "ctrl+]", "tab", "ack", "select"};
  EXPECT_EQ(order, want);
  EXPECT_EQ(Plain(KeyLine({}, {}, 5, false)), "─────");
  // The left side takes 19 cells and the fixed parts 4, which leaves 7 of 30 for the rule.
  EXPECT_EQ(Plain(KeyLine({{"⏎", "send", 0}, {"esc", "cancel", 0}}, {}, 30, true)),
            "── ⏎ send · esc cancel ───────");
}

TEST(MsgPanelTest, Wrap) {
  // Runs of blanks, tabs and line feeds all count as one word break, so the empty line gives no
  // row. Width 11 holds "hello there" exactly and 10 does not. An overlong word starts on a fresh
  // line, and four cells hold two wide characters.
  const struct {
    std::string text;
    int width;
    std::vector<std::string> want;
  } cases[] = {
      {"", 10, {}},
      {"hello there", 0, {}},
      {"  hello \t there\n\nfriend ", 11, {"hello there", "friend"}},
      {"hello there", 10, {"hello", "there"}},
      {"abcdefghijklmnopqrstuvwxyz", 10, {"abcdefghij", "klmnopqrst", "uvwxyz"}},
      {"ab abcdefghijklmnop cd", 8, {"ab", "abcdefgh", "ijklmnop", "cd"}},
      {"界界界界界", 4, {"界界", "界界", "界"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Wrap(c.text, c.width), c.want) << c.text << " @" << c.width;
}

TEST(MsgPanelTest, HeaderWrapsAtWordsWithoutLeadingSpaces) {
  Model m;
  m.groups = {{"", {{Mark::kUnread, "12:34", "someone-long", "class · 5m · thread 01HZX4ABCDEFGH · ref p", "x", false}}}};
  const Frame f = Layout(24, 12, m);
  // Cuts off the box and the key row. The gap row stays in and is passed over below as all blanks.
  std::vector<std::string> body(f.rows.begin() + 4, f.rows.end() - 1);
  ExpectGolden("header24.screen", Screen(f, 24, 12, false));
  for (size_t i = 1; i < body.size(); ++i) {
    const std::string p = Plain(body[i]);
    if (p.find_first_not_of(' ') == std::string::npos) continue;
    // Later header rows begin with two cells of prefix and two of indent, so a fifth blank would
    // be one left over from the wrap.
    EXPECT_NE(p.substr(0, 5), "     ") << "row " << i << " begins with spaces past the indent: " << p;
  }
}

TEST(MsgPanelTest, InputLineScrollsToTheCursor) {
  Input in{"reply to ", "w2", "  as you", U"", 0};
  // The prompt takes 2 cells and the cursor, drawn on a blank, takes 1; the other 17 are padding.
  EXPECT_EQ(InputLine(in, 20, true), "\x1b[1;38;2;99;165;230m❯ \x1b[0m\x1b[7m \x1b[27m" + std::string(17, ' '));
  in.text = U"abcdefghijklmnopqrstuvwxyz";
  // Past the last letter: the text then starts at k, with 16 letters, the cursor blank and one
  // cell of padding after the prompt.
  in.cur = 26;
  const std::string row = InputLine(in, 20, true);
  EXPECT_EQ(Cells(row), 20);
  EXPECT_NE(Plain(row).find("uvwxyz "), std::string::npos) << Plain(row);
  EXPECT_EQ(Plain(row).find("abc"), std::string::npos);
  in.cur = 2;
  EXPECT_NE(Plain(InputLine(in, 20, true)).find("abcdefg"), std::string::npos);
  // Without focus there is no cursor cell: 18 cells are left after the prompt, 17 for letters and
  // one for the ellipsis.
  EXPECT_EQ(Plain(InputLine(in, 20, false)), "❯ abcdefghijklmnopq…");
  // The 19-cell label is cut to 15, ellipsis included, so that one cell of rule still closes the
  // line.
  EXPECT_EQ(Plain(LabelLine(in, 20, true)), "── reply to w2  a… ─");
}

}  // namespace
}  // namespace msg_panel_test
}  // namespace vantel::msg_panel
