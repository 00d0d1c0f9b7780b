/*
 * Checks that BufferedReader hands on the same bytes as its source while asking it less often.
 * ChunkSource plays the source: it limits each read, ends with a chosen error and records the
 * sizes asked for. The tests compare that record with the reads that buffering should cost.
 */
#include "base/io.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantel::base {
namespace io_test {
namespace {

const Error& kBroken = Sentinel("test: broken");

// Hands out data at most `step` bytes a call, then ends with `end`; notes
// how much each call asked for.
class ChunkSource : public Reader {
 public:
  ChunkSource(std::string data, std::size_t step, const Error& end = kEOF)
      : data_(std::move(data)), step_(step), end_(end) {}
  Result<std::size_t> Read(char* buf, std::size_t n) override {
    asked.push_back(n);
    // Checked before any copy, so the end error comes on a call of its own, never with data, and
    // again on every later call.
    if (pos_ == data_.size()) return end_;
    const std::size_t k = std::min({n, step_, data_.size() - pos_});
    data_.copy(buf, k, pos_);
    pos_ += k;
    return k;
  }
  std::vector<std::size_t> asked;

 private:
  std::string data_;
  std::size_t pos_ = 0;
  std::size_t step_;
  Error end_;
};

std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  // The period of 23 does not divide the buffer sizes used here, so a buffer repeated or skipped
  // changes the text.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 23);
  return s;
}

TEST(BufferedReader, SmallRecordsTakeFewReadsOfTheSource) {
  struct Case {
    std::size_t total, step, record;
  };
  // Covers a source that fills the buffer, one that gives less than it asks for, and records that
  // straddle two fills.
  for (const Case c : {Case{1000, 1000, 5}, Case{1000, 7, 5}, Case{5000, 4096, 13}, Case{300, 64, 1}}) {
    SCOPED_TRACE(testing::Message() << c.total << "/" << c.step << "/" << c.record);
    ChunkSource src(Pattern(c.total), c.step);
    BufferedReader r(src, 256);
    std::string got(c.total, '\0');
    for (std::size_t at = 0; at < c.total; at += c.record) {
      ASSERT_FALSE(ReadFull(r, got.data() + at, std::min(c.record, c.total - at)));
    }
    EXPECT_EQ(got, Pattern(c.total));
    EXPECT_EQ(r.Buffered(), 0u);
    // Each read of the source filled what it could of the buffer.
    EXPECT_LE(src.asked.size(), c.total / std::min<std::size_t>(c.step, 256) + 1);
    char one;
    EXPECT_TRUE(Is(r.Read(&one, 1).error(), kEOF));
  }
}

TEST(BufferedReader, TellsWhatWasReadAhead) {
  ChunkSource src("headerpayload", 100);
  BufferedReader r(src, 64);
  char head[6];
  ASSERT_FALSE(ReadFull(r, head, sizeof head));
  EXPECT_EQ(std::string(head, sizeof head), "header");
  // One read brought all 13 bytes, and the header took 6 of them.
  EXPECT_EQ(r.Buffered(), 7u);
  EXPECT_EQ(src.asked, std::vector<std::size_t>{64});
}

TEST(BufferedReader, ALargeReadGoesStraightToTheSource) {
  ChunkSource src(Pattern(200), 1000);
  BufferedReader r(src, 64);
  std::string got(200, '\0');
  ASSERT_FALSE(ReadFull(r, got.data(), 3));     // fills the buffer: 64 read
  ASSERT_FALSE(ReadFull(r, got.data() + 3, 100));  // the 61 buffered, then 39 direct
  ASSERT_FALSE(ReadFull(r, got.data() + 103, 97));
  EXPECT_EQ(got, Pattern(200));
  // Both 39 and 97 are at least 32, half the buffer, so they reach the source as asked.
  EXPECT_EQ(src.asked, (std::vector<std::size_t>{64, 39, 97}));
}

TEST(BufferedReader, AnErrorComesAfterTheBufferedBytes) {
  ChunkSource src("abc", 100, kBroken);
  BufferedReader r(src, 64);
  char c;
  ASSERT_FALSE(ReadFull(r, &c, 1));
  char rest[2];
  // Served from the buffer alone; the source's error waits for the next read of it.
  ASSERT_FALSE(ReadFull(r, rest, 2));
  EXPECT_EQ(std::string(rest, 2), "bc");
  EXPECT_TRUE(Is(r.Read(&c, 1).error(), kBroken));
}

}  // namespace
}  // namespace io_test
}  // namespace vantel::base
