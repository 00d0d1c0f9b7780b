/*
 * Runs KeySource over pseudo-terminals to check the order in which bytes come out, the hand-off of
 * chunks and the end of input; the last test uses the process-wide source with pending bytes
 * alone.
 */
#include "cli/internal/terminal_io/stdin_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "cli/internal/terminal_io/probe.h"
#include "cli/internal/terminal_io/terminal_io.h"
#include "cli/internal/terminal_io/terminal_io_testutil.h"

namespace vantel::terminal_io {
namespace {

using testutil::Pty;
using testutil::WriteAll;

// Stops early when the source ends, so the result may be shorter than n.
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
    // The row reply ESC [3;1R is taken out and "qx" is left as stray; it goes in front of
    // Pending() before Start, while the probe is still the one consumer.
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
  // An empty rest passes too, since find_first_not_of gives npos for it.
  EXPECT_EQ(rest.find_first_not_of('z'), std::string::npos);  // "z" when it was read before the hang-up
  EXPECT_TRUE(keys.Ended());
  EXPECT_FALSE(keys.NextByte().has_value());
  EXPECT_TRUE(q.Closed());
}

TEST(KeySource, ProcessWideSourceHasPendingBeforeStart) {
  // Two pending bytes serve both nextKeyByte calls, so neither needs the reader or waits for
  // standard input.
  pendingKeys() = "xy";
  EXPECT_FALSE(stdinEnded());
  EXPECT_EQ(nextKeyByte(), 'x');
  EXPECT_EQ(nextKeyByte(), 'y');
  EXPECT_TRUE(pendingKeys().empty());
}

}  // namespace
}  // namespace vantel::terminal_io
