// The history view without a terminal: its fit and bar, the frame it draws,
// its keys (a lone Esc, the search key, page keys) and its event wait over
// real channels.
#include "cli/app/history_view/history_view.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/internal/history/history_bar/history_bar.h"

namespace vantel::app::history_view {
namespace history_view_test {
namespace {

using ::testing::HasSubstr;

// An unwindowed view over n lines "line <i>".
HistoryView Plain(int n) {
  std::vector<std::string> lines;
  for (int i = 0; i < n; ++i) lines.push_back("line " + std::to_string(i));
  HistoryView v;
  v.name = "shell";
  v.pager = history_pager::Pager::New(std::move(lines), 80, 1);
  return v;
}

TEST(HistoryViewFit, TheBarTakesItsRowsAndOnlyAChangeCounts) {
  HistoryView v = Plain(100);
  EXPECT_TRUE(v.fit(80, 24));
  // One action row at 80 columns: 24 − 1 − 4.
  EXPECT_EQ(v.pager.Height(), 19);
  EXPECT_EQ(historyPagerRows(80, 24, history_bar::Actions()), 19);
  EXPECT_FALSE(v.fit(80, 24)) << "the same size changes nothing";
  EXPECT_TRUE(v.fit(100, 30));
  EXPECT_EQ(v.pager.Height(), 25);
  // An unwindowed view has no jump and no position.
  EXPECT_EQ(v.items(), history_bar::PlainActions());
  const std::vector<std::string> bar = v.bar();
  ASSERT_EQ(bar.size(), 3u);
  EXPECT_THAT(bar[0], HasSubstr("history · shell"));
  EXPECT_THAT(bar[0], ::testing::Not(HasSubstr("line ")));
  EXPECT_THAT(bar[2], HasSubstr("q quit"));
}

TEST(RenderHistoryView, OneFrameWithTheRowsAtTheTopAndTheBarAtTheBottom) {
  HistoryView v = Plain(3);
  v.fit(80, 24);
  const std::string f = renderHistoryView(v);
  EXPECT_THAT(f, ::testing::StartsWith("\x1b[?25l\x1b[2J\x1b[H\x1b[1;1Hline 0\x1b[0m\x1b[2;1Hline 1\x1b[0m"));
  EXPECT_THAT(f, HasSubstr("\x1b[22;1H"));
  EXPECT_THAT(f, HasSubstr("\x1b[24;1H"));
  EXPECT_THAT(f, ::testing::Not(HasSubstr("\x1b[4;1H"))) << "rows past the last line stay blank";
}

// Feeds bytes as one chunk each; the answer of the last.
KeyAnswer Feed(HistoryView& v, key_parse::ArrowReader& arrows, const std::string& bytes) {
  KeyAnswer a;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    a = historyEvent(v, arrows, HistoryEvent{static_cast<unsigned char>(bytes[i])}, i + 1 == bytes.size());
  }
  return a;
}

TEST(HistoryViewKeys, ReadingKeys) {
  struct Case {
    const char* name;
    std::string bytes;
    int top;  // the pager's top row after, from the first row
    KeyAnswer answer;
  };
  const Case cases[] = {
      {"down", "j", 1, {.redraw = true}},
      {"down arrow", "\x1b[B", 1, {.redraw = true}},
      {"page down", "\x1b[6~", 19, {.redraw = true}},
      {"end", "G", 81, {.redraw = true}},
      {"f is the search's key and pages nothing", "f", 0, {}},
      {"a digit in an unwindowed view does nothing", "5", 0, {}},
      {"a lone Esc changes nothing", "\x1b", 0, {}},
      {"q quits", "q", 0, {.quit = true}},
      {"Ctrl+C quits", "\x03", 0, {.quit = true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HistoryView v = Plain(100);
    v.fit(80, 24);
    key_parse::ArrowReader arrows;
    arrows.HasPageKeys = true;
    EXPECT_EQ(Feed(v, arrows, c.bytes), c.answer);
    EXPECT_EQ(v.pager.TopRow(), c.top);
  }
}

TEST(HistoryViewKeys, ALoneEscDoesNotSwallowTheNextKey) {
  HistoryView v = Plain(100);
  v.fit(80, 24);
  key_parse::ArrowReader arrows;
  arrows.HasPageKeys = true;
  Feed(v, arrows, "\x1b");
  EXPECT_EQ(Feed(v, arrows, "j"), KeyAnswer{.redraw = true});
  EXPECT_EQ(v.pager.TopRow(), 1);
  // Esc followed at once by [A in one chunk is the up arrow.
  EXPECT_EQ(Feed(v, arrows, "\x1b[A"), KeyAnswer{.redraw = true});
  EXPECT_EQ(v.pager.TopRow(), 0);
}

TEST(NextHistoryEvent, BytesLeftOverFirstThenAChunkOrAReply) {
  base::Chan<std::string> chunks(1);
  base::Chan<history::HistoryReply> replies(1);
  std::string pending = "ab";
  EXPECT_EQ(std::get<unsigned char>(nextHistoryEvent(pending, chunks, replies, base::Chan<history_find::SearchReply>::Nil()).what), 'a');
  EXPECT_EQ(pending, "b") << "what is not consumed stays for the next reader";
  EXPECT_EQ(std::get<unsigned char>(nextHistoryEvent(pending, chunks, replies, base::Chan<history_find::SearchReply>::Nil()).what), 'b');

  history::HistoryReply r;
  r.req.seq = 7;
  ASSERT_TRUE(replies.Send(r));
  HistoryEvent e = nextHistoryEvent(pending, chunks, replies, base::Chan<history_find::SearchReply>::Nil());
  ASSERT_TRUE(std::holds_alternative<history::HistoryReply>(e.what));
  EXPECT_EQ(std::get<history::HistoryReply>(e.what).req.seq, 7u);

  ASSERT_TRUE(chunks.Send(std::string("xy")));
  EXPECT_EQ(std::get<unsigned char>(nextHistoryEvent(pending, chunks, replies, base::Chan<history_find::SearchReply>::Nil()).what), 'x');
  EXPECT_EQ(pending, "y");
  pending.clear();
  chunks.Close();
  EXPECT_TRUE(nextHistoryEvent(pending, chunks, replies, base::Chan<history_find::SearchReply>::Nil()).closed()) << "the keyboard's end";
}

}  // namespace
}  // namespace history_view_test
}  // namespace vantel::app::history_view
