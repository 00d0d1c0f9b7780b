/*
 * Checks the matcher, escape removal, marking, the local search, ages and result rows, against
 * tables of exact values and against simple searches written out here. Those searches run over
 * texts from a generator with a fixed seed, so a failing text comes back on the next run. Wanted
 * spans count UTF-8 bytes, not characters. Tests that format dates or ages fix both the current
 * time and the time zone.
 */
#include "cli/internal/history/history_search/history_search.h"

#include <utf8proc.h>

#include <gtest/gtest.h>

#include "base/testing.h"
#include "base/utf8.h"

namespace vantel::history_search {
namespace history_search_test {
namespace {

using Spans = std::vector<Span>;
// The length is given because the literal starts with a NUL, where a plain C string would end:
// NUL, 32 characters and the blank make 34.
const std::string kGap = std::string("\0vantel-transcript-discontinuity: ", 34);

TEST(MatcherTest, CaseRuleAndFolding) {
  // Each Greek letter takes two bytes, so in "ΣΟΣ ς" the hits are [0, 2), [4, 6) and, after the
  // one-byte blank, [7, 9). Literals such as "\xff" "A" are split because a hex escape would take
  // the A as another digit.
  const struct {
    std::string query, text;
    Spans want;
  } cases[] = {
      {"", "anything", {}},
      {"abc", "xABCx", {{1, 4}}},
      {"Abc", "abc", {}},
      {"Abc", "xAbc", {{1, 4}}},
      {"error", "ERROR Error error", {{0, 5}, {6, 11}, {12, 17}}},
      {"Error", "ERROR Error error", {{6, 11}}},
      {"aa", "aaaa", {{0, 2}, {2, 4}}},
      {"AA", "AAAA", {{0, 2}, {2, 4}}},
      // The Kelvin sign is three bytes and folds to k.
      {"k", "\u212A", {{0, 3}}},
      {"ok", "O\u212A!", {{0, 4}}},
      {"K", "\u212A", {}},
      // The long s folds to s; the sharp s has no simple upper case.
      {"s", "\u017F", {{0, 2}}},
      {"ß", "SS", {}},
      // Greek final sigma, sigma and capital sigma are one class.
      {"σ", "ΣΟΣ ς", {{0, 2}, {4, 6}, {7, 9}}},
      // An undecodable byte is one character.
      {"a", "\xff" "A", {{1, 2}}},
      {"\xfe", "x\xff", {{1, 2}}},
      {"\xe2", "\xe2\x82", {{0, 1}, {1, 2}}},
      {"a", "\xe2\x82" "A", {{2, 3}}},
      // U+FFFD and an undecodable byte are the same character.
      {"\uFFFD", "a\xff" "b", {{1, 2}}},
      {"\xff", "a\uFFFDb", {{1, 4}}},
      // Folds that change the byte length: spans are the text's own bytes.
      {"k", "\u212Ak\u212AK", {{0, 3}, {3, 4}, {4, 7}, {7, 8}}},
      {"\u2C65" "x", "y\u023A" "X\u023A" "x", {{1, 4}, {4, 7}}},
      {"\u2C65", "\u2C65\u023A", {{0, 3}, {3, 5}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Matcher(c.query).Spans(c.text), c.want) << c.query << " in " << c.text;
  EXPECT_TRUE(Matcher("Ünïcode").CaseSensitive());
  EXPECT_FALSE(Matcher("ünïcode").CaseSensitive());
  EXPECT_TRUE(FoldEqual(U'k', 0x212A));
  // U+0130 has only a full and a Turkic folding, so simple folding leaves it unequal to i.
  EXPECT_FALSE(FoldEqual(U'i', 0x130));
}

// Exact matching, sixteen places at a time, finds what a plain search
// finds, at every place in lines of every length.
TEST(MatcherTest, ExactFindsWhatAPlainSearchFinds) {
  // Each query holds an upper-case letter, which is what selects exact matching.
  for (const std::string q : {"A", "Ab", "AbA", "AbbbbbbbbbbbbbbbbbbA"}) {
    unsigned seed = 7;
    for (int len = 0; len < 90; ++len) {
      for (int round = 0; round < 20; ++round) {
        std::string text;
        for (int i = 0; i < len; ++i) {
          // Unsigned overflow wraps by definition; the letter is taken from the high bits because
          // the low bits of such a generator repeat after short periods.
          seed = seed * 1103515245u + 12345u;
          text += "abA"[(seed >> 16) % 3];
        }
        Spans want;
        // Going on behind the hit keeps hits from overlapping: "AbA" in "AbAbA" is found at 0
        // only, since the search resumes at 3.
        for (std::size_t p = text.find(q); p != std::string::npos; p = text.find(q, p + q.size())) {
          want.push_back({static_cast<std::int64_t>(p), static_cast<std::int64_t>(p + q.size())});
        }
        ASSERT_EQ(Matcher(q).Spans(text), want) << q << " in " << text;
      }
    }
  }
}

// Folded matching finds what comparing character by character finds (the
// leftmost match at a character, then on after it), at every place in
// lines mixing ASCII, folds that change the byte length and undecodable
// bytes, for lower-case queries that nearly match everywhere.
TEST(MatcherTest, FoldedFindsWhatACharacterByCharacterSearchFinds) {
  // U+023A has two bytes and its fold U+2C65 three, while the three-byte Kelvin sign folds to one.
  // No piece begins with a continuation byte, so a truncated sequence stays undecodable whatever
  // follows it.
  const char* const alphabet[] = {"a", "A", "b", "k", "\u212A", "\u023A", "\u2C65", "\xff", "\xe2\x82", "\uFFFD"};
  // The characters of s with where each begins, and the end.
  const auto chars = [](std::string_view s) {
    std::vector<std::pair<char32_t, std::size_t>> out;
    for (std::size_t i = 0; i < s.size();) {
      const base::utf8::Decoded d = base::utf8::DecodeRune(s.substr(i));
      out.push_back({d.rune, i});
      i += d.size;
    }
    // The closing entry gives a match that reaches the end of the text its end offset.
    out.push_back({0, s.size()});
    return out;
  };
  for (const std::string q : {"a", "ab", "kk", "\u2C65" "k", "aaab", "\xff\xff" "a", "ka\u2C65" "a", "\uFFFD" "a", "aba"}) {
    const auto qc = chars(q);
    unsigned seed = 11;
    for (int len = 0; len < 40; ++len) {
      for (int round = 0; round < 20; ++round) {
        std::string text;
        for (int i = 0; i < len; ++i) {
          seed = seed * 1103515245u + 12345u;
          // Even rounds use only a, A and b, which makes near matches frequent; odd rounds draw
          // from the whole alphabet.
          text += alphabet[(seed >> 16) % (round % 2 == 0 ? 3 : std::size(alphabet))];
        }
        ASSERT_FALSE(Matcher(q).CaseSensitive()) << q;
        const auto tc = chars(text);
        Spans want;
        const std::size_t n = qc.size() - 1;
        // Both lists carry the closing entry, so p + n may point at it but not past it: for "ab"
        // in "ab", n is 2, tc has 3 entries and only p = 0 is tried. The queries are not empty, so
        // p += n always moves on.
        for (std::size_t p = 0; p + n < tc.size();) {
          std::size_t k = 0;
          while (k < n && FoldEqual(tc[p + k].first, qc[k].first)) ++k;
          if (k == n) {
            want.push_back({static_cast<std::int64_t>(tc[p].second), static_cast<std::int64_t>(tc[p + n].second)});
            p += n;
          } else {
            ++p;
          }
        }
        ASSERT_EQ(Matcher(q).Spans(text), want) << q << " in " << text;
      }
    }
  }
}

// The folding table and the upper-case test come from one Unicode version.
TEST(MatcherTest, FoldingIsOfTheVersionOfTheLetterClasses) {
  EXPECT_EQ(CaseFoldingVersion(), utf8proc_unicode_version());
}

TEST(StripEscapesTest, Table) {
  // For an OSC only the ESC and the bracket go, so its text and the BEL remain; in the same way
  // ESC ( goes and its B stays.
  const std::pair<std::string, std::string> cases[] = {
      {"\x1b[31mred\x1b[0m", "red"},
      {"x\x1b", "x"},
      {"\x1b]0;t\x07y", "0;t\x07y"},
      {"a\x1b[12", "a"},
      {"a\x1b(Bb", "aBb"},
      {"plain", "plain"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(StripEscapes(in), want) << in;
}

TEST(HighlightTest, MarksTheSpansAcrossStyleChanges) {
  // The span [1, 3) covers b and c, with the escape between them not counted. Reverse video is
  // switched on again after that escape, because a style change may have reset it.
  EXPECT_EQ(Highlight("ab\x1b[1mcd", {{1, 3}}), "a\x1b[7mb\x1b[1m\x1b[7mc\x1b[27md");
  EXPECT_EQ(Highlight("ab\x1b[1mcd", {}), "ab\x1b[1mcd");
  EXPECT_EQ(Highlight("abcd", {{0, 1}, {2, 4}}), "\x1b[7ma\x1b[27mb\x1b[7mcd\x1b[27m");
  // An escape leaving a span ends the marking before it.
  EXPECT_EQ(Highlight("ab\x1b[0mc", {{0, 2}}), "\x1b[7mab\x1b[27m\x1b[0mc");
}

std::vector<std::string> Texts(const std::vector<base::json::Bytes>& lines) {
  return std::vector<std::string>(lines.begin(), lines.end());
}

TEST(LocalTest, NewestFirstWithContext) {
  const std::vector<Line> lines = {{7, "a hit"}, {8, "\x1b[1mmiddle\x1b[0m"}, {9, "hit again"}};
  const std::vector<protocol::SessionSearchMatch> got = Local(lines, "hit");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].line, 9);
  EXPECT_EQ(std::string(got[0].text), "hit again");
  EXPECT_EQ(got[0].spans, (std::vector<std::vector<std::int64_t>>{{0, 3}}));
  EXPECT_EQ(Texts(got[0].before), (std::vector<std::string>{"middle", "a hit"}));
  EXPECT_TRUE(got[0].after.empty());
  EXPECT_EQ(got[1].line, 7);
  EXPECT_EQ(Texts(got[1].after), (std::vector<std::string>{"middle", "hit again"}));
  EXPECT_TRUE(got[1].before.empty());
  EXPECT_EQ(got[1].at, 0);

  // A discontinuity record at 8 cuts both contexts there.
  const std::vector<Line> gap = {{9, "hit again"}, {8, kGap + "3 older lines"}, {7, "a hit"}, {7, "not kept"}};
  const std::vector<protocol::SessionSearchMatch> cut = Local(gap, "hit");
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_TRUE(cut[0].before.empty());
  EXPECT_TRUE(cut[1].after.empty());
  EXPECT_EQ(std::string(cut[1].text), "a hit");
  // The word stands in the discontinuity record, whose own text is not searched.
  EXPECT_TRUE(Local(gap, "older").empty());
}

TEST(LocalTest, AStoppedSearchFindsNothingMore) {
  const std::vector<Line> lines = {{0, "hit"}, {1, "hit"}};
  std::atomic<bool> stop{false};
  EXPECT_EQ(Local(lines, "hit", &stop).size(), 2u);
  stop.store(true);
  EXPECT_TRUE(Local(lines, "hit", &stop).empty());
}

TEST(LocalTest, DedupeKeepsTheFirstOfEachNumber) {
  const std::vector<Line> got = Dedupe({{5, "a"}, {3, "b"}, {5, "c"}, {4, "d"}});
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].abs, 3);
  EXPECT_EQ(got[2].raw, "a");
  const std::vector<Line> from = LinesFrom({"x", "y"}, 40);
  EXPECT_EQ(from[1].abs, 41);
  EXPECT_EQ(from[1].raw, "y");
}

TEST(AgoTest, Table) {
  testing::ScopedEnv utc("TZ", "UTC");
  const base::Time now = base::Time::FromUnix(base::Time::Date(2026, 3, 10, 12, 0).Unix());
  const std::int64_t t = now.Unix();
  // Units round down, so 90 seconds is 1 min and 23 h 59 min is 23 h; a time slightly in the
  // future counts as 0 min. At exactly 24 hours the date takes over.
  const std::pair<std::int64_t, std::string> cases[] = {
      {0, ""},
      {-4, ""},
      {t - 90, "1 min ago"},
      {t + 30, "0 min ago"},
      {t - 3 * 3600, "3 h ago"},
      {t - (23 * 3600 + 59 * 60), "23 h ago"},
      {t - 24 * 3600, "9 Mar"},
      {t - 5 * 24 * 3600, "5 Mar"},
      {base::Time::Date(2024, 3, 5, 8, 0).Unix(), "5 Mar 2024"},
  };
  for (const auto& [at, want] : cases) EXPECT_EQ(Ago(at, now), want) << at;
}

TEST(RowsTest, HeadersContextAndTheMatch) {
  testing::ScopedEnv utc("TZ", "UTC");
  const base::Time now = base::Time::FromUnix(1'700'000'000);
  protocol::SessionSearchMatch selected;
  // Lines count from 0 but are shown from 1, hence 1,234.
  selected.line = 1233;
  EXPECT_EQ(Header(true, now, selected), "▸ line 1,234");
  selected.at = now.Unix() - 7200;
  EXPECT_EQ(Header(false, now, selected), "  line 1,234 · 2 h ago");

  Results r;
  for (const protocol::SessionSearchMatch& m : Local({{1, "one"}, {2, "x two"}, {3, "three\t\x01\x7f"}, {10, "\x01\x02"}},
                                                     "t")) {
    r.Add(m);
  }
  protocol::SessionSearchMatch controls;
  controls.line = 10;
  controls.text = base::json::Bytes(std::string("\x01\x02"));
  r.Add(controls);
  r.Finish();
  EXPECT_FALSE(r.HasMore());
  const std::vector<Row> rows = r.Rows(12, 1, now);
  const std::vector<Row> want = {
      {"  line 4", 0}, {"    one", 0}, {"    x two", 0}, {"  > three ", 0},
      {"▸ line 3", 1}, {"    one", 1}, {"  > x two", 1}, {"    three ", 1},
      {"  line 11", 2}, {"  > ", 2},
  };
  EXPECT_EQ(rows, want);
  EXPECT_EQ(FirstRow(rows, 1), 4);
  EXPECT_EQ(FirstRow(rows, 9), 0);
  // The row "    x two" has 9 columns; at width 6 it keeps 5 and ends in the ellipsis.
  EXPECT_EQ(r.Rows(6, 0, now)[2].text, "    x…");
}

}  // namespace
}  // namespace history_search_test
}  // namespace vantel::history_search
