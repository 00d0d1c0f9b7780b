#include "headless-term/buffer.h"

#include <gtest/gtest.h>

#include <memory>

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
