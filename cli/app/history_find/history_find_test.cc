// The search's own rules without a terminal: the query line's bytes, the
// list's placing, steps past the loaded matches, stale replies, and the
// marks of an unwindowed view and where they put it.
#include "cli/app/history_find/history_find.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/internal/keys/key_parse/arrow_reader.h"

namespace vantel::app::history_find {
namespace history_find_test {
namespace {

// Goes with each byte that is not part of an arrow sequence; Esc() passes ArrowNone instead.
constexpr int kPlain = key_parse::ArrowPlain;

// An unwindowed view of 200 lines, "error" on lines 1 and 100.
class FindTest : public ::testing::Test {
 protected:
  FindTest() : pager_(history_pager::Pager::New(Lines(), 80, 10)), search_(false, false, "v0.4.6", nullptr, nullptr) {}
  static std::vector<std::string> Lines() {
    std::vector<std::string> out;
    // Lines count from 0, and "line N" never holds "error", so a search for it has exactly two
    // matches.
    for (int i = 0; i < 200; ++i) out.push_back(i == 1 || i == 100 ? "an error" : "line " + std::to_string(i));
    return out;
  }
  ViewParts V() { return ViewParts{.pager = pager_, .lazy = nullptr, .name = "shell", .cols = 80}; }
  // Feeds one key call per byte and returns only the last call's result, so "é" is two calls. The
  // cast matters where char is signed: 0xc3 must arrive as 195, not as -61.
  SearchKey Type(const std::string& bytes) {
    SearchKey k;
    for (char c : bytes) k = search_.key(V(), kPlain, static_cast<unsigned char>(c), false);
    return k;
  }
  SearchKey Esc() { return search_.key(V(), key_parse::ArrowNone, 0x1b, true); }

  history_pager::Pager pager_;
  HistorySearch search_;
};

TEST_F(FindTest, TheQueryLineKeepsAtMost256BytesAndBackspaceTakesACharacter) {
  pager_.SetTopLine(50);
  search_.begin(V());
  Type(std::string(256, 'a'));
  // The dropped byte still reports a change; only the draft's size shows that it was not kept.
  EXPECT_EQ(Type("b"), SearchKey{.changed = true});
  EXPECT_EQ(search_.draft().size(), 256u) << "the 257th byte is dropped";
  // Whatever draft this begin leaves is emptied by backspaces, so the next checks start from an
  // empty line.
  search_.begin(V());
  while (!search_.draft().empty()) Type("\x7f");
  Type("é");
  EXPECT_EQ(search_.draft(), "é");
  Type("\x7f");
  EXPECT_EQ(search_.draft(), "") << "both bytes of the character";
  // Ctrl+C and arrows do nothing; q is typed; Enter on an empty line stays.
  EXPECT_EQ(Type("\x03"), SearchKey{});
  // 'A' comes with ArrowUp here, so it must not land in the draft as a letter.
  EXPECT_EQ(search_.key(V(), key_parse::ArrowUp, 'A', false), SearchKey{});
  Type("\r");
  EXPECT_EQ(search_.mode(), kInput);
  // 0xc3 opens a two-byte UTF-8 character, and its second byte never comes.
  Type("\xc3");
  Type("\r");
  EXPECT_EQ(search_.mode(), kInput) << "a draft cut inside a character is not run";
  // Backspace takes the lone lead byte too, which leaves "q" as the whole draft below.
  Type("\x7f");
  Type("q");
  EXPECT_EQ(search_.draft(), "q");
  EXPECT_EQ(Esc(), SearchKey{.changed = true});
  EXPECT_EQ(search_.mode(), kIdle);
  EXPECT_EQ(pager_.TopLine(), 50) << "back where the search was opened";
}

TEST_F(FindTest, MatchesAreShownMarkedAndTheRecordsRestored) {
  // Neither match puts the top at 150, so finding it there at the end proves that it was restored.
  pager_.SetTopLine(150);
  search_.begin(V());
  Type("error\r");
  ASSERT_EQ(search_.mode(), kList);
  EXPECT_EQ(search_.count(), "1 of 2 matches");
  EXPECT_EQ(search_.notice(), "searching loaded history only — ravudid v0.4.6 has no search");
  Type("\r");
  ASSERT_EQ(search_.mode(), kMatch);
  EXPECT_EQ(pager_.TopLine(), 98) << "two lines above a match at line 100";
  EXPECT_NE(pager_.Records()[100].find("\x1b[7m"), std::string::npos);
  Type("n");
  EXPECT_EQ(pager_.TopLine(), 0) << "a match at line 1 puts the top on line 0";
  // The whole record is compared, so the step to the next match must have put the exact old text
  // back.
  EXPECT_EQ(pager_.Records()[100], "an error") << "only the shown match is marked";
  EXPECT_NE(pager_.Records()[1].find("\x1b[7m"), std::string::npos);
  EXPECT_EQ(Type("n"), SearchKey{.changed = true});
  // The selection counts from 0, so 1 is the second and last match.
  EXPECT_EQ(search_.selected(), 1) << "n past the last match of a local query does nothing";
  // Esc goes back one level at a time: from the match to the list, then from the list out of the
  // search.
  Esc();
  EXPECT_EQ(search_.mode(), kList);
  Esc();
  EXPECT_EQ(search_.mode(), kIdle);
  EXPECT_EQ(pager_.Records(), Lines()) << "no mark is left";
  EXPECT_EQ(pager_.TopLine(), 150);
}

TEST_F(FindTest, AStaleReplyIsDropped) {
  search_.begin(V());
  // Only the query line is open and no query has run, so no request carries seq 7.
  EXPECT_EQ(search_.apply(V(), SearchReply{.seq = 7}), (std::pair<bool, bool>{false, false}));
}

// An unwindowed view holding more than a search runs between two keys:
// 1,100 lines of 1 KiB, "error" on lines 1 and 1,000.
class LongFindTest : public ::testing::Test {
 protected:
  LongFindTest() : pager_(history_pager::Pager::New(Lines(), 80, 10)), search_(false, false, "v0.4.6", nullptr, nullptr) {}
  static std::vector<std::string> Lines() {
    std::vector<std::string> out;
    for (int i = 0; i < 1100; ++i) {
      std::string l = i == 1 || i == 1000 ? "an error " : "line " + std::to_string(i) + " ";
      l.resize(1024, 'x');
      out.push_back(std::move(l));
    }
    return out;
  }
  ViewParts V() { return ViewParts{.pager = pager_, .lazy = nullptr, .name = "shell", .cols = 80}; }
  SearchKey Type(const std::string& bytes) {
    SearchKey k;
    for (char c : bytes) k = search_.key(V(), kPlain, static_cast<unsigned char>(c), false);
    return k;
  }

  history_pager::Pager pager_;
  HistorySearch search_;
};

TEST_F(LongFindTest, ASearchOfMuchHistoryLeavesTheKeysToTheViewAndEscStopsIt) {
  search_.begin(V());
  Type("error\r");
  ASSERT_EQ(search_.mode(), kList);
  EXPECT_FALSE(search_.results().is_done) << "Enter came back before the search ended";
  // The + says that more matches may still come.
  EXPECT_EQ(search_.count(), "0 of 0+ matches");
  // n while it runs waits for the matches, then steps.
  EXPECT_EQ(Type("n"), SearchKey{});
  // The test stands in for the view's loop: matches wait in this queue until apply takes them. The
  // time limit turns a lost reply into a failure instead of a hang.
  std::optional<SearchReply> r = search_.found().RecvFor(10 * base::kSecond);
  ASSERT_TRUE(r) << "the search's matches arrive as a reply";
  EXPECT_EQ(search_.apply(V(), *r), (std::pair<bool, bool>{true, true}));
  // The n typed earlier took effect with the reply, so the second match is selected, not the
  // first.
  EXPECT_EQ(search_.count(), "2 of 2 matches");
  EXPECT_EQ(search_.results().matches[0].line, 1000);

  // Esc while a search runs stops it, and nothing it found lands later.
  Type("/\r");
  // No text was typed after the slash, and Enter on an empty line stays in input, so reaching the
  // list shows that the earlier query was still in the draft.
  ASSERT_EQ(search_.mode(), kList);
  ASSERT_FALSE(search_.results().is_done);
  EXPECT_EQ(search_.key(V(), key_parse::ArrowNone, 0x1b, true), SearchKey{.changed = true});
  EXPECT_EQ(search_.mode(), kIdle);
  // A reply may have been queued before Esc took effect, or none at all; each one found must
  // change nothing.
  while (std::optional<SearchReply> late = search_.found().TryRecv()) {
    EXPECT_EQ(search_.apply(V(), *late), (std::pair<bool, bool>{false, false}));
  }
  EXPECT_TRUE(search_.results().matches.empty());
}

TEST(PlaceList, KeepsTheSelectedRowAndOneBelowInView) {
  struct Case {
    int selected, top, height, rows, want;
  };
  // With height 10, selected 9 needs row 10 in view as well, so the top becomes 9 + 2 - 10 = 1;
  // selected 20 gives 12 in the same way. A selection above the top becomes the top (3). The last
  // row of 40 also keeps a row below it, hence 31. Three rows fit whole, so the top stays 0.
  const Case cases[] = {
      {0, 0, 10, 40, 0}, {9, 0, 10, 40, 1}, {20, 5, 10, 40, 12}, {3, 12, 10, 40, 3}, {39, 0, 10, 40, 31}, {2, 0, 10, 3, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(placeList(c.selected, c.top, c.height, c.rows), c.want)
        << c.selected << " " << c.top << " " << c.height << " " << c.rows;
  }
}

}  // namespace
}  // namespace history_find_test
}  // namespace vantel::app::history_find
