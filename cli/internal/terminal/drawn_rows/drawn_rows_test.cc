/*
 * Checks how the log turns recorded output and size changes into rows, and how it stays within its
 * byte budget. The tests drive a Fixture whose clock stands still until told to move, so the test
 * alone decides whether output follows a size change at once or later. RowsOf flattens the replay
 * into comparable values, while the budget tests read Held and use lengths at or just over the
 * cap.
 */
#include "cli/internal/terminal/drawn_rows/drawn_rows.h"

#include <gtest/gtest.h>

#include "base/duration.h"

namespace vantel::drawn_rows {
namespace drawn_rows_test {
namespace {

// A log on a clock that only moves when told.
struct Fixture {
  base::Time now = base::Time::FromUnix(1'800'000'000);
  // The clock reads now through this, so now is declared first, to hold a value before log can
  // ask, and a Fixture must stay where it was built.
  Log log{[this] { return now; }};
  void Wait(base::Duration d) { now = now.Add(d); }
  // The table expects a trusted width once this second has passed after a width change, and width
  // 0 for output at the same instant as the change.
  void Settle() { Wait(base::kSecond); }
};

// Trailing spaces are cut, so expected text needs no padding and a blank row becomes the empty
// string.
std::string Text(const Row& r) {
  std::string out;
  for (const screen::Cell& c : r.Cells) out += c.Text();
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

struct Got {
  std::string text;
  int width;
  bool continues = false;
  bool operator==(const Got&) const = default;
};

void PrintTo(const Got& g, std::ostream* os) { *os << "{" << g.text << "," << g.width << "," << g.continues << "}"; }

std::vector<Got> RowsOf(const Log& log) {
  std::vector<Got> out;
  for (const Row& r : log.Rows()) out.push_back({Text(r), r.Width, r.Continues});
  return out;
}

TEST(DrawnRows, Segments) {
  struct Step {
    char what;  // 'o' live output, 'p' replay output, 'n' nested, 's' size, 'w' wait a second
    std::string data;
    int cols = 0, rows = 0;
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
    std::vector<Got> want;
  };
  // Rows are expected only where a segment changed the screen. In the case where taint spreads, z
  // is drawn on row 1 at the instant of the change to 50 columns, then again on row 3 a second
  // later with y below it. Both z rows get width 0 because their text matches, y keeps 50, and the
  // untouched b is not reported again.
  const Case cases[] = {
      {"two live chunks at one width", {{'s', "", 40, 5}, {'w'}, {'o', "hello\r\n"}, {'o', "world\r\n"}},
       {{"hello", 40}, {"world", 40}}},
      {"a soft-wrapped line",
       {{'s', "", 10, 5}, {'w'}, {'o', "0123456789abc\r\n"}},
       {{"0123456789", 10, true}, {"abc", 10}}},
      {"a height change stays in the segment",
       {{'s', "", 40, 5}, {'w'}, {'o', "a\r\n"}, {'s', "", 40, 3}, {'o', "b\r\n"}},
       {{"a", 40}, {"b", 40}}},
      {"a width change starts a segment seeded with the screen",
       {{'s', "", 40, 5}, {'w'}, {'o', "a\r\n"}, {'s', "", 60, 5}, {'w'}, {'o', "b\r\n"}},
       {{"a", 40}, {"b", 60}}},
      {"output right after the width change is tainted",
       {{'s', "", 40, 5}, {'w'}, {'o', "a\r\n"}, {'s', "", 60, 5}, {'o', "b\r\n"}},
       {{"a", 40}, {"b", 0}}},
      {"taint reaches every row of the same text",
       {{'s', "", 40, 5}, {'w'}, {'o', "a\r\nb\r\n"}, {'s', "", 50, 5}, {'o', "\x1b[Hz"}, {'w'},
        {'o', "\x1b[3;1Hz\r\ny\r\n"}},
       {{"a", 40}, {"b", 40}, {"z", 0}, {"z", 0}, {"y", 50}}},
      {"a replay opens a segment of its own, and the live chunk after it another",
       {{'s', "", 40, 5}, {'w'}, {'o', "a\r\n"}, {'p', "\x1b[H\x1b[2Ja\r\nb\r\n"}, {'w'}, {'o', "c\r\n"}},
       {{"a", 40}, {"b", 0}, {"c", 40}}},
      {"a repaint of the previous screen yields only the changed rows",
       {{'s', "", 40, 5}, {'w'}, {'o', "a\r\nb\r\n"}, {'s', "", 50, 5}, {'w'}, {'o', "\x1b[Ha\r\nB\r\n"}},
       {{"a", 40}, {"b", 40}, {"B", 50}}},
      {"a size that is not this terminal's",
       {{'s', "", 0, 5}, {'w'}, {'o', "a\r\n"}}, {{"a", 0}}},
      {"nested output is not trusted",
       {{'s', "", 40, 5}, {'w'}, {'n', "a\r\n"}}, {{"a", 0}}},
      {"no size yet: 80 columns, width unknown",
       {{'o', "a\r\n"}}, {{"a", 0}}},
      {"after a scrollback erase rows are matched by content",
       {{'s', "", 40, 5}, {'w'}, {'o', "a\r\nb\r\n"}, {'s', "", 50, 5}, {'w'}, {'o', "\x1b[3Jc\r\n"}},
       {{"a", 40}, {"b", 40}, {"a", 0}, {"b", 0}, {"c", 50}}},
      {"after a two-number scroll region rows are matched by content",
       {{'s', "", 40, 5}, {'w'}, {'o', "a\r\n"}, {'s', "", 50, 5}, {'w'}, {'o', "\x1b[1;5r\x1b[3Hc\r\n"}},
       {{"a", 40}, {"a", 0}, {"", 50}, {"c", 50}}},
      {"a size change without output after it is dropped",
       {{'s', "", 40, 5}, {'w'}, {'o', "a\r\n"}, {'s', "", 70, 5}}, {{"a", 40}}},
  };
  for (const Case& c : cases) {
    Fixture f;
    for (const Step& s : c.steps) {
      switch (s.what) {
        case 'o': f.log.Output(s.data, ChunkLive); break;
        case 'p': f.log.Output(s.data, ChunkReplay); break;
        case 'n': f.log.Output(s.data, ChunkNested); break;
        case 's': f.log.Size(s.cols, s.rows); break;
        case 'w': f.Settle(); break;
      }
    }
    EXPECT_EQ(RowsOf(f.log), c.want) << c.name;
  }
}

TEST(DrawnRows, EmptyAndReset) {
  Fixture f;
  EXPECT_TRUE(f.log.Rows().empty());
  f.log.Output("", ChunkLive);
  EXPECT_EQ(f.log.Held().Chunks, 0);
  f.log.Size(40, 5);
  f.log.Output("a\r\n", ChunkLive);
  // The mark costs 16 and the chunk its 3 bytes plus 64, 83 in all.
  EXPECT_EQ(f.log.Held().Size, 16 + 3 + 64);
  f.log.Reset();
  EXPECT_EQ(f.log.Held().Size, 0);
  EXPECT_TRUE(f.log.Rows().empty());
}

TEST(DrawnRows, OversizedOutputKeepsItsTail) {
  Fixture f;
  std::string big(5 * 1024 * 1024, 'x');
  big.replace(big.size() - 4, 4, "tail");
  f.log.Output(big, ChunkLive);
  Held h = f.log.Held();
  EXPECT_EQ(h.Chunks, 1);
  // The cap of 4,194,304 less the chunk's 64 leaves 4,194,240 bytes of text; no mark takes a
  // share.
  EXPECT_EQ(h.LastChunk.size(), 4'194'240u);
  EXPECT_TRUE(h.LastChunk.ends_with("tail"));
  EXPECT_TRUE(h.Truncated);
  EXPECT_EQ(h.Size, kCap);
}

TEST(DrawnRows, TrimDropsOldestFirst) {
  // With its 64 of overhead this costs exactly 2 MiB, so two of them fill the cap.
  const std::string half(2 * 1024 * 1024 - 64, 'x');
  {
    // The oldest chunk goes when it precedes the oldest mark.
    Fixture f;
    f.log.Output(half, ChunkLive);
    f.log.Size(40, 5);
    // The mark's 16 bytes now put the total over the cap, so the first half has to go; the later
    // single byte then fits.
    f.log.Output(half, ChunkLive);
    f.log.Output("a", ChunkLive);
    Held h = f.log.Held();
    EXPECT_EQ(h.Chunks, 2);
    EXPECT_EQ(h.Marks, 1);
    EXPECT_TRUE(h.Truncated);
    EXPECT_FALSE(h.HeadMark);
    EXPECT_LE(h.Size, kCap);
  }
  {
    // A mark before the oldest chunk goes first and becomes the head mark, so
    // the replay still starts at its size; then the lone chunk is shortened.
    Fixture f;
    f.log.Size(10, 5);
    // Keeps the size change from tainting the output, so that the width 0 expected below comes
    // from the cut alone.
    f.Settle();
    // The text is 40 short of the cap; with 64 for the chunk and 16 for the mark the total is 40
    // over. Dropping the mark leaves 24 over, which is what the chunk then loses from its front.
    std::string body(kCap - 64 - 16 + 40, ' ');
    body.replace(body.size() - 15, 15, "\r\n0123456789abc");
    f.log.Output(body, ChunkLive);
    Held h = f.log.Held();
    EXPECT_TRUE(h.HeadMark);
    EXPECT_EQ(h.Marks, 0);
    EXPECT_EQ(h.Chunks, 1);
    EXPECT_EQ(h.Size, kCap);
    EXPECT_EQ(h.LastChunk.size(), body.size() - 24);
    EXPECT_TRUE(h.Truncated);
    std::vector<Got> rows = RowsOf(f.log);
    ASSERT_FALSE(rows.empty());
    // Cut output makes the first segment untrusted, at the head mark's width.
    EXPECT_EQ(rows.back(), (Got{"abc", 0, false}));
    EXPECT_EQ(rows[rows.size() - 2], (Got{"0123456789", 0, true}));
  }
}

TEST(DrawnRows, TwoNumberRegion) {
  // Both numbers must be there, and no third. An ESC inside an unfinished sequence starts the
  // match again, as in the case with two ESC [ in a row.
  const std::pair<std::string_view, bool> cases[] = {
      {"\x1b[1;24r", true},   {"ab\x1b[12;3rcd", true}, {"\x1b[r", false},   {"\x1b[5r", false},
      {"\x1b[;5r", false},    {"\x1b[5;r", false},      {"\x1b[1;2;3r", false}, {"\x1b[1;2H", false},
      {"\x1b[\x1b[1;2r", true}, {"\x1b[1;2", false},    {"", false},
  };
  for (const auto& [s, want] : cases) EXPECT_EQ(HasTwoNumberRegion(s), want) << s.substr(1);
}

}  // namespace
}  // namespace drawn_rows_test
}  // namespace vantel::drawn_rows
