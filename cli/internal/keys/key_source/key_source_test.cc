/*
 * Tests the escape helpers and both key sources. PumpTest types into a pipe that a started
 * keyboard source reads, and a fake clock decides when a deadline passes, so no test has to sit
 * out a real delay. Other tests give the pump a queue of their own, or read a descriptor directly.
 * Many checks look at the pending bytes afterwards, since what a call leaves there is what the
 * next screen reads.
 */
#include "cli/internal/keys/key_source/key_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <future>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "cli/internal/keys/terminal_io/stdin_reader.h"

namespace vantel::key_source {
namespace key_source_test {
namespace {

// The strings are what follows an ESC already read. A second ESC starts no sequence, so the first
// one is bare, while "[A" and "]0;t" make it part of a sequence.
TEST(KeySource, EscIsBareWhenNothingStartsASequence) {
  struct Case {
    std::string pending;
    bool bare;
  } cases[] = {
      {"", true},      {"x", true},      {"\x1b", true}, {"[A", false}, {"OP", false},
      {"P1", false},   {"X", false},     {"]0;t", false}, {"^", false}, {"_", false},
  };
  for (const Case& c : cases) EXPECT_EQ(EscIsBareIn(c.pending), c.bare) << c.pending;
}

// Only a complete sequence is dropped; an unfinished one or plain keys give 0.
TEST(KeySource, EscTailDropsOneCompleteSequence) {
  struct Case {
    std::string pending;
    std::size_t dropped;
  } cases[] = {
      {"[1;5Axyz", 5},  // the sequence only, not the keys after it
      {"[12", 0},       // no final byte yet
      {"OP", 2},        {"O", 0}, {"O1", 0}, {"[", 0}, {"", 0}, {"ab", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(EscTailLength(c.pending), c.dropped) << c.pending;
}

// A started keyboard source over a pipe the test writes.
class PumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    rd_ = fds[0];
    wr_ = fds[1];
    (void)keys_.Start(rd_);
  }
  void TearDown() override {
    CloseInput();
    ::close(rd_);
  }
  void Type(std::string_view s) { ASSERT_EQ(::write(wr_, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
  void CloseInput() {
    // Runs again in TearDown after a test has closed the input itself; the -1 prevents a second
    // close of the same descriptor.
    if (wr_ >= 0) ::close(wr_);
    wr_ = -1;
  }

  int rd_ = -1, wr_ = -1;
  terminal_io::KeySource keys_;
  base::FakeClock clock_;
};

TEST_F(PumpTest, NextReadsPendingBytesFirstThenChunks) {
  // Stands for keys that an earlier screen left unread.
  keys_.Pending() = "ab";
  PumpKeySource pump(keys_, clock_);
  Type("c");
  EXPECT_EQ(pump.next(), 'a');
  EXPECT_EQ(pump.next(), 'b');
  EXPECT_EQ(pump.next(), 'c');
  // The end shows as nullopt only after the typed bytes have been read.
  CloseInput();
  EXPECT_EQ(pump.next(), std::nullopt);
}

TEST_F(PumpTest, APassedDeadlineWinsOverPendingBytes) {
  keys_.Pending() = "k";
  PumpKeySource pump(keys_, clock_);
  // A deadline equal to the present time already counts as passed.
  const TimedByte late = pump.nextUntil(clock_.Now());
  EXPECT_TRUE(late.timed_out);
  EXPECT_EQ(late.byte, std::nullopt);
  // The late call must not swallow the key, which the next call then returns.
  EXPECT_EQ(keys_.Pending(), "k");
  const TimedByte early = pump.nextUntil(clock_.Now().Add(base::kSecond));
  EXPECT_FALSE(early.timed_out);
  EXPECT_EQ(early.byte, 'k');
}

TEST_F(PumpTest, AChunkBeforeTheDeadlineGivesItsFirstByteAndKeepsTheRest) {
  PumpKeySource pump(keys_, clock_);
  Type("xyz");
  const TimedByte got = pump.nextUntil(clock_.Now().Add(base::kSecond));
  EXPECT_FALSE(got.timed_out);
  EXPECT_EQ(got.byte, 'x');
  // The chunk's other bytes land in the shared buffer, where another reader finds them.
  EXPECT_EQ(keys_.Pending(), "yz");
}

TEST_F(PumpTest, NoInputUntilTheDeadlineTimesOut) {
  PumpKeySource pump(keys_, clock_);
  const base::Time deadline = clock_.Now().Add(250 * base::kMillisecond);
  // The wait blocks, so it runs on its own thread while this one moves the clock.
  auto waiting = std::async(std::launch::async, [&] { return pump.nextUntil(deadline); });
  // The clock moves only once the timer is set, so that the timer ends the wait. Had it moved
  // first, the time left would have been zero from the start.
  ASSERT_TRUE(clock_.WaitForTimers(1));
  clock_.Advance(250 * base::kMillisecond);
  const TimedByte got = waiting.get();
  EXPECT_TRUE(got.timed_out);
  EXPECT_EQ(got.byte, std::nullopt);
  EXPECT_EQ(clock_.Pending(), 0u) << "the timer is stopped on the way out";
}

TEST_F(PumpTest, AWakeEndsTheWaitBeforeTheDeadlineAndLeavesTheKeys) {
  PumpKeySource pump(keys_, clock_);
  // Room for one pulse, so it can be sent before anyone waits for it.
  base::Chan<std::monostate> wake(1);
  pump.WakeOn(wake);
  ASSERT_TRUE(wake.TrySend(std::monostate{}));
  const TimedByte woke = pump.nextUntil(clock_.Now().Add(base::kSecond));
  EXPECT_TRUE(woke.woke);
  EXPECT_TRUE(woke.timed_out);
  EXPECT_EQ(woke.byte, std::nullopt);
  EXPECT_EQ(clock_.Pending(), 0u) << "the timer is stopped on the way out";
  // The first wait used up the pulse, so the second one ends with the key.
  Type("k");
  const TimedByte key = pump.nextUntil(clock_.Now().Add(base::kSecond));
  EXPECT_FALSE(key.woke);
  EXPECT_EQ(key.byte, 'k');
}

// Callers need this third outcome: neither a byte nor timed_out means that no more keys will come.
TEST_F(PumpTest, TheEndOfInputIsNeitherAByteNorATimeOut) {
  PumpKeySource pump(keys_, clock_);
  CloseInput();
  const TimedByte got = pump.nextUntil(clock_.Now().Add(base::kSecond));
  EXPECT_FALSE(got.timed_out);
  EXPECT_EQ(got.byte, std::nullopt);
}

TEST_F(PumpTest, FlushDropsThePendingBytesAndReturnsWhenNothingIsQueued) {
  keys_.Pending() = "left over";
  PumpKeySource pump(keys_, clock_);
  pump.flush();
  EXPECT_EQ(keys_.Pending(), "");
  // Typed after the flush, since a chunk already queued would be dropped with the rest.
  Type("n");
  EXPECT_EQ(pump.next(), 'n');
}

TEST_F(PumpTest, EscapeTestsLookAtThePendingBytes) {
  PumpKeySource pump(keys_, clock_);
  // The bytes as they stand once the ESC is taken: the five of "[1;5A" go and q stays.
  keys_.Pending() = "[1;5Aq";
  EXPECT_FALSE(pump.escIsBare());
  pump.drainEscTail();
  EXPECT_EQ(keys_.Pending(), "q");
  EXPECT_TRUE(pump.escIsBare());
  EXPECT_NE(AsDeadline(pump), nullptr);
}

TEST(PumpKeySource, FlushDropsEveryQueuedChunkOfAScreensOwnQueue) {
  base::Chan<std::string> chunks(4);
  std::string pending = "rest";
  ASSERT_TRUE(chunks.TrySend("one"));
  ASSERT_TRUE(chunks.TrySend("two"));
  PumpKeySource pump(chunks, &pending);
  pump.flush();
  EXPECT_EQ(pending, "");
  EXPECT_EQ(chunks.Len(), 0u);
  // A flush empties the queue but leaves it usable.
  ASSERT_TRUE(chunks.TrySend("k"));
  EXPECT_EQ(pump.next(), 'k');
  chunks.Close();
  pump.flush();  // a closed queue ends the flush too
  EXPECT_EQ(pump.next(), std::nullopt);
}

// Pending bytes are still served, and then the nil queue gives the end of input instead of a wait
// that nothing could finish.
TEST(PumpKeySource, AQueueThatNeverStartedHasNoInput) {
  std::string pending = "a";
  PumpKeySource pump(base::Chan<std::string>::Nil(), &pending);
  EXPECT_EQ(pump.next(), 'a');
  EXPECT_EQ(pump.next(), std::nullopt);
}

TEST(StdinKeySource, ReadsTheDescriptorAndHasNoDeadline) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  // Four bytes fit into one read of 16, so after the ESC the rest "[Ab" is already buffered for
  // the escape checks.
  const std::string typed = "\x1b[Ab";
  ASSERT_EQ(::write(fds[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  ::close(fds[1]);
  StdinKeySource keys(fds[0]);
  EXPECT_EQ(AsDeadline(keys), nullptr);
  EXPECT_EQ(keys.next(), 0x1b);
  EXPECT_FALSE(keys.escIsBare());
  // Drops "[A" and leaves the b, which is an ordinary key.
  keys.drainEscTail();
  EXPECT_TRUE(keys.escIsBare());
  EXPECT_EQ(keys.next(), 'b');
  // The write end is closed, so the read returns 0 bytes and the source reports the end.
  EXPECT_EQ(keys.next(), std::nullopt);
  ::close(fds[0]);
}

}  // namespace
}  // namespace key_source_test
}  // namespace vantel::key_source
