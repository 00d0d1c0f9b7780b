#include "cli/internal/keys/terminal_io/stdin_reader.h"

#include <poll.h>

#include <gtest/gtest.h>

#include <string>

#include "base/wait_testutil.h"

#include "cli/internal/keys/terminal_io/probe.h"
#include "cli/internal/keys/terminal_io/terminal_io.h"
#include "cli/internal/keys/terminal_io/terminal_io_testutil.h"

namespace vantel::terminal_io {
namespace stdin_reader_test {
namespace {

using testutil::Pty;
using testutil::WriteAll;

std::string NextBytes(KeySource& k, std::size_t n) {
  std::string got;
  for (std::size_t i = 0; i < n; ++i) {
    std::optional<unsigned char> b = k.NextByte();
    if (!b) break;
    got.push_back(static_cast<char>(*b));
  }
  return got;
}

TEST(KeySource, StrayProbeBytesComeFirst) {
  Pty p;
  ASSERT_TRUE(MakeRaw(p.slave).ok());
  KeySource keys;
  {
    testutil::FakeTerminal term(p.master, "\x1b[6n", [](int m) { WriteAll(m, "qx\x1b[3;1R"); });
    CursorRowProbe row = detectCursorRow(p.slave, p.slave);
    ASSERT_EQ(row.row, 3);
    keys.Pending() = row.stray + keys.Pending();
  }
  keys.Start(p.slave);
  WriteAll(p.master, "later");
  EXPECT_EQ(NextBytes(keys, 2), "qx");
  EXPECT_EQ(NextBytes(keys, 5), "later");
}

TEST(KeySource, HandsChunksOverAndEnds) {
  Pty p;
  ASSERT_TRUE(MakeRaw(p.slave).ok());
  KeySource keys;
  EXPECT_TRUE(keys.Chunks().IsNil());
  EXPECT_FALSE(keys.NextByte().has_value());  // never started, nothing pending
  base::Chan<std::string> q = keys.Start(p.slave);
  EXPECT_EQ(q.Cap(), 0u);
  EXPECT_EQ(keys.Start(p.slave), q);  // once
  WriteAll(p.master, "abc");
  std::optional<std::string> chunk = q.RecvFor(30 * base::kSecond);
  ASSERT_TRUE(chunk.has_value());
  EXPECT_EQ(*chunk, "abc");

  WriteAll(p.master, "z");
  p.CloseMaster();  // the reader's next read fails: the end of input
  std::string rest;
  while (std::optional<unsigned char> b = keys.NextByte()) rest.push_back(static_cast<char>(*b));
  EXPECT_EQ(rest.find_first_not_of('z'), std::string::npos);  // "z" when it was read before the hang-up
  EXPECT_TRUE(keys.Ended());
  EXPECT_FALSE(keys.NextByte().has_value());
  EXPECT_TRUE(q.Closed());
}

TEST(KeySource, ProcessWideSourceHasPendingBeforeStart) {
  pendingKeys() = "xy";
  EXPECT_FALSE(stdinEnded());
  EXPECT_EQ(nextKeyByte(), 'x');
  EXPECT_EQ(nextKeyByte(), 'y');
  EXPECT_TRUE(pendingKeys().empty());
}

// What a lent descriptor holds once poll says it is readable.
std::string ReadLentOnce(KeySource& k, int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 30000) != 1) return "(not readable)";
  return k.ReadLent();
}

bool SlaveDrained(const Pty& p) {
  pollfd q{p.slave, POLLIN, 0};
  return ::poll(&q, 1, 0) == 0;
}

// While the descriptor is lent its holder reads the keys and the reader
// thread reads nothing; taken back, the keys go through the queue again.
TEST(KeySource, LentDescriptorIsReadByItsHolderUntilTakenBack) {
  Pty p;
  ASSERT_TRUE(MakeRaw(p.slave).ok());
  KeySource keys;
  EXPECT_EQ(keys.Lend(), -1);  // not started
  const base::Chan<std::string> q = keys.Start(p.slave);
  const int fd = keys.Lend();
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(keys.Lent());
  keys.Polling(true);
  WriteAll(p.master, "ab");
  EXPECT_EQ(ReadLentOnce(keys, fd), "ab");
  EXPECT_FALSE(q.TryRecv().has_value());

  keys.TakeBack();
  EXPECT_FALSE(keys.Lent());
  EXPECT_EQ(keys.ReadLent(), "");  // not lent: the thread reads
  WriteAll(p.master, "cd");
  std::optional<std::string> chunk = q.RecvFor(30 * base::kSecond);
  ASSERT_TRUE(chunk.has_value());
  EXPECT_EQ(*chunk, "cd");

  // Keys the thread read before a lease began wait in Pending.
  WriteAll(p.master, "ef");
  ASSERT_TRUE(testing::Eventually([&] { return SlaveDrained(p); }));
  EXPECT_EQ(keys.Lend(), fd);
  EXPECT_EQ(keys.Pending(), "ef");
  keys.Pending().clear();

  // Asking for the queue takes the descriptor back.
  const base::Chan<std::string> again = keys.Chunks();
  EXPECT_FALSE(keys.Lent());
  WriteAll(p.master, "g");
  chunk = again.RecvFor(30 * base::kSecond);
  ASSERT_TRUE(chunk.has_value());
  EXPECT_EQ(*chunk, "g");
}

// A holder busy elsewhere while keys wait loses the lease to the thread,
// which hands the keys over through the queue.
TEST(KeySource, IdleHolderLosesTheLease) {
  Pty p;
  ASSERT_TRUE(MakeRaw(p.slave).ok());
  KeySource keys;
  const base::Chan<std::string> q = keys.Start(p.slave);
  ASSERT_GE(keys.Lend(), 0);
  keys.Polling(false);
  WriteAll(p.master, "k");
  std::optional<std::string> chunk = keys.ChunksLeaseKept().RecvFor(30 * base::kSecond);
  ASSERT_TRUE(chunk.has_value());
  EXPECT_EQ(*chunk, "k");
  EXPECT_FALSE(keys.Lent());
  EXPECT_EQ(keys.ChunksLeaseKept(), q);
}

// The end of input met by the holder: nothing more is lent and the queue
// ends.
TEST(KeySource, HolderMeetsTheEndOfInput) {
  Pty p;
  ASSERT_TRUE(MakeRaw(p.slave).ok());
  KeySource keys;
  const base::Chan<std::string> q = keys.Start(p.slave);
  const int fd = keys.Lend();
  ASSERT_GE(fd, 0);
  keys.Polling(true);
  p.CloseMaster();
  EXPECT_EQ(ReadLentOnce(keys, fd), "");
  EXPECT_EQ(keys.Lend(), -1);
  EXPECT_FALSE(keys.Lent());
  ASSERT_TRUE(testing::Eventually([&] { return keys.Ended(); }));
  EXPECT_FALSE(q.RecvFor(30 * base::kSecond).has_value());
}

}  // namespace
}  // namespace stdin_reader_test
}  // namespace vantel::terminal_io
