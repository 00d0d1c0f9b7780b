#include "headless-term/buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vantel::term {
namespace buffer_test {
namespace {

void Put(Buffer& b, int row, const std::u32string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) b.At(row, static_cast<int>(i))->Char = text[i];
}

std::string Row(const Buffer& b, int row) { return b.LineContent(row); }

TEST(BufferTest, NewBufferIsBlankWithTabStopsEveryEight) {
  Buffer b(10, 40, nullptr);
  EXPECT_EQ(b.Rows(), 10);
  EXPECT_EQ(b.Cols(), 40);
  for (int c = 0; c < 40; ++c) EXPECT_EQ(b.TabStop(c), c % 8 == 0) << c;
  EXPECT_EQ(*b.At(3, 3), Cell());
  EXPECT_EQ(b.At(3, 3)->Flags & CellFlagDirty, 0) << "a new buffer is not marked";
  EXPECT_FALSE(b.HasDirty());
  EXPECT_EQ(b.At(10, 0), nullptr);
  EXPECT_EQ(b.At(0, -1), nullptr);
}

TEST(BufferTest, DeleteCharsPastTheEndBlanksTheRest) {
  Buffer b(2, 80, nullptr);
  for (int c = 0; c < 80; ++c) b.At(0, c)->Char = U'a' + static_cast<char32_t>(c % 26);
  b.DeleteChars(0, 5, 100);
  EXPECT_EQ(Row(b, 0), "abcde");
  EXPECT_TRUE(b.At(0, 79)->Flags & CellFlagDirty);
  EXPECT_TRUE(b.HasDirty());
}

TEST(BufferTest, InsertAndDeleteShiftWithinTheRow) {
  struct Case {
    const char* name;
    void (*op)(Buffer&);
    const char* want;
  } cases[] = {
      {"insert 2 at 1", [](Buffer& b) { b.InsertBlanks(0, 1, 2); }, "a  bcdefgh"},
      {"insert past end", [](Buffer& b) { b.InsertBlanks(0, 8, 5); }, "abcdefgh"},
      {"insert n=0", [](Buffer& b) { b.InsertBlanks(0, 1, 0); }, "abcdefghij"},
      {"insert bad col", [](Buffer& b) { b.InsertBlanks(0, 10, 1); }, "abcdefghij"},
      {"delete 3 at 2", [](Buffer& b) { b.DeleteChars(0, 2, 3); }, "abfghij"},
      {"delete n=0", [](Buffer& b) { b.DeleteChars(0, 2, 0); }, "abcdefghij"},
  };
  for (const Case& tc : cases) {
    Buffer b(1, 10, nullptr);
    Put(b, 0, U"abcdefghij");
    tc.op(b);
    EXPECT_EQ(Row(b, 0), tc.want) << tc.name;
  }
}

TEST(BufferTest, ScrollUpFeedsTheScrollbackOnlyFromRowZero) {
  auto sb = std::make_shared<MemoryScrollback>(100);
  Buffer b(24, 5, sb);
  for (int r = 0; r < 24; ++r) Put(b, r, std::u32string(1, U'A' + static_cast<char32_t>(r)));
  b.SetWrapped(1, true);
  b.ScrollUp(0, 10, 3);
  ASSERT_EQ(sb->Len(), 3) << "a region that starts at row 0 feeds the scrollback";
  EXPECT_EQ((*sb->Line(0))[0].Char, U'A');
  EXPECT_EQ((*sb->Line(2))[0].Char, U'C');
  EXPECT_TRUE(sb->LineWrapped(1));
  EXPECT_EQ(Row(b, 0), "D");
  EXPECT_EQ(Row(b, 6), "J");
  EXPECT_EQ(Row(b, 7), "");
  EXPECT_EQ(Row(b, 9), "");
  EXPECT_EQ(Row(b, 10), "K") << "rows below the region stay";
  b.ScrollUp(1, 24, 3);
  EXPECT_EQ(sb->Len(), 3) << "a region below row 0 pushes nothing";
}

// Many scrolls from row 0 against a plain model: every row that leaves goes
// to the scrollback once, oldest first, with its wrapped flag and without
// its marks, through a full ring (which hands rows the oldest line's cells)
// and past the point where the screen's window of slots starts over; the
// rows brought in hold nothing of the lines whose cells they were given.
TEST(BufferTest, ScrollsFromRowZeroHandTheScrollbackEveryRowInOrder) {
  struct Case {
    const char* name;
    int rows;
    int bottom;  // the region's end; it starts at row 0
    int n;       // rows per scroll
    bool defer;    // under the writer's hold: the new row's blank is owed
    bool precise;  // text through CellsToWrite (the row knows its blanks), at a column
  } cases[] = {
      {"whole screen, one row", 4, 4, 1, false, false},
      {"whole screen, one row, blank owed", 4, 4, 1, true, false},
      {"whole screen, two rows", 4, 4, 2, false, false},
      {"region from the top, one row", 5, 3, 1, true, false},
      {"region from the top, two rows", 5, 4, 2, false, false},
      {"whole screen, one row, known blanks", 4, 4, 1, false, true},
      {"whole screen, one row, blank owed, known blanks", 4, 4, 1, true, true},
      {"region from the top, two rows, known blanks", 5, 4, 2, false, true},
  };
  constexpr int kCols = 8;
  constexpr int kLimit = 7;
  struct ModelRow {
    std::string text;  // without its mark
    bool marked = false;
    bool wrapped = false;
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto sb = std::make_shared<MemoryScrollback>(kLimit);
    Buffer b(tc.rows, kCols, sb);
    b.DeferBlanks(tc.defer);
    int next = 0;
    std::vector<ModelRow> screen(static_cast<std::size_t>(tc.rows));
    std::vector<ModelRow> pushed;
    // Writes a new label into a row, of a length that varies (so that a
    // row given a longer line's cells shows any of them left), wrapped every
    // third one; with a mark on its last character every other one, or,
    // through CellsToWrite, at a column that varies.
    auto write = [&](int r) {
      const int k = next++;
      const int at = tc.precise ? k % 3 : 0;
      const std::string label = std::string(static_cast<std::size_t>(1 + k % 4), 'a' + static_cast<char>(k % 26)) +
                                std::to_string(k % 10);
      const int len = static_cast<int>(label.size());
      Cell* cells = tc.precise ? b.CellsToWrite(r, at, len) : nullptr;
      for (int i = 0; i < len; ++i) {
        Cell* c = tc.precise ? cells + i : b.At(r, i);
        *c = BlankDirty();
        c->Char = static_cast<char32_t>(label[static_cast<std::size_t>(i)]);
      }
      const bool marked = !tc.precise && k % 2 == 0;
      if (marked) b.AddMark(r, len - 1, U'\u0301');
      b.SetWrapped(r, k % 3 == 0);
      screen[static_cast<std::size_t>(r)] = ModelRow{std::string(static_cast<std::size_t>(at), ' ') + label, marked, k % 3 == 0};
    };
    for (int r = 0; r < tc.rows; ++r) write(r);
    for (int step = 0; step < 5 * tc.rows; ++step) {
      b.ScrollUp(0, tc.bottom, tc.n);
      pushed.insert(pushed.end(), screen.begin(), screen.begin() + tc.n);
      screen.erase(screen.begin(), screen.begin() + tc.n);
      screen.insert(screen.begin() + (tc.bottom - tc.n), static_cast<std::size_t>(tc.n), ModelRow{});
      // Every second step writes into the rows brought in.
      if (step % 2 == 0) {
        for (int r = tc.bottom - tc.n; r < tc.bottom; ++r) write(r);
      }
      b.DeferBlanks(false);  // what any reader is shown
      for (int r = 0; r < tc.rows; ++r) {
        const ModelRow& m = screen[static_cast<std::size_t>(r)];
        ASSERT_EQ(Row(b, r), m.text + (m.marked ? "\u0301" : "")) << "step " << step << " row " << r;
        ASSERT_EQ(b.Wrapped(r), m.wrapped) << "step " << step << " row " << r;
      }
      b.DeferBlanks(tc.defer);
      const std::size_t kept = std::min<std::size_t>(pushed.size(), kLimit);
      ASSERT_EQ(sb->Len(), static_cast<int>(kept));
      for (std::size_t i = 0; i < kept; ++i) {
        const ModelRow& m = pushed[pushed.size() - kept + i];
        const Line* l = sb->Line(static_cast<int>(i));
        ASSERT_NE(l, nullptr);
        ASSERT_EQ(l->size(), static_cast<std::size_t>(kCols));
        std::string got;
        for (const Cell& c : *l) got += static_cast<char>(c.Char);
        while (!got.empty() && got.back() == ' ') got.pop_back();
        EXPECT_EQ(got, m.text) << "step " << step << " line " << i;
        EXPECT_EQ(sb->LineWrapped(static_cast<int>(i)), m.wrapped) << "step " << step << " line " << i;
      }
    }
    b.DeferBlanks(false);
  }
}

TEST(BufferTest, ScrollDownMovesRowsTowardsTheBottom) {
  auto sb = std::make_shared<MemoryScrollback>(100);
  Buffer b(5, 3, sb);
  for (int r = 0; r < 5; ++r) Put(b, r, std::u32string(1, U'1' + static_cast<char32_t>(r)));
  b.SetWrapped(1, true);
  b.ScrollDown(1, 4, 2);
  EXPECT_EQ(Row(b, 0), "1");
  EXPECT_EQ(Row(b, 1), "");
  EXPECT_EQ(Row(b, 2), "");
  EXPECT_EQ(Row(b, 3), "2");
  EXPECT_TRUE(b.Wrapped(3)) << "the wrapped flag travels with its row";
  EXPECT_FALSE(b.Wrapped(1));
  EXPECT_EQ(Row(b, 4), "5");
  EXPECT_EQ(sb->Len(), 0);
  b.ScrollDown(0, 5, 99);  // n is clamped to the region
  for (int r = 0; r < 5; ++r) EXPECT_EQ(Row(b, r), "") << r;
}

TEST(BufferTest, ResizeKeepsTheTopLeftAndExtendsTabStops) {
  Buffer b(3, 83, nullptr);
  b.SetTabStop(3, true);
  Put(b, 0, U"xyz");
  b.SetWrapped(0, true);
  b.Resize(5, 100);
  EXPECT_TRUE(b.TabStop(3)) << "old stops are kept";
  EXPECT_TRUE(b.TabStop(80));
  EXPECT_FALSE(b.TabStop(84));
  EXPECT_TRUE(b.TabStop(88));
  EXPECT_TRUE(b.TabStop(96));
  EXPECT_EQ(Row(b, 0), "xyz");
  EXPECT_TRUE(b.Wrapped(0));
  EXPECT_FALSE(b.Wrapped(4));
  EXPECT_TRUE(b.At(4, 99)->Flags & CellFlagDirty);
  b.Resize(1, 2);
  EXPECT_EQ(Row(b, 0), "xy");
  b.Resize(0, 5);  // ignored
  EXPECT_EQ(b.Rows(), 1);
}

TEST(BufferTest, LineContentSkipsWideSpacersAndTrailingBlanks) {
  Buffer b(1, 10, nullptr);
  Put(b, 0, U"ab");
  b.At(0, 2)->Char = U'中';
  b.At(0, 2)->Flags = CellFlagWide;
  b.At(0, 3)->Flags = CellFlagWideSpacer;
  EXPECT_EQ(Row(b, 0), "ab中");
  b.At(0, 0)->Char = 0;
  EXPECT_EQ(Row(b, 0), " b中") << "a character 0 reads as a space";
  EXPECT_EQ(b.LineContent(5), "");
}

TEST(BufferTest, FillWithEAndClears) {
  Buffer b(2, 3, nullptr);
  b.FillWithE();
  EXPECT_EQ(Row(b, 0), "EEE");
  EXPECT_EQ(Row(b, 1), "EEE");
  b.ClearRowRange(0, -5, 2);
  EXPECT_EQ(Row(b, 0), "  E");
  b.ClearRowRange(1, 1, 99);
  EXPECT_EQ(Row(b, 1), "E");
  b.ClearRow(0);
  EXPECT_EQ(Row(b, 0), "");
  b.ClearRow(7);  // ignored
}

}  // namespace
}  // namespace buffer_test
}  // namespace vantel::term
