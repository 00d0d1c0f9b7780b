/*
 * Checks the base frame format, its size limits and its behaviour under partial reads, failing
 * streams and concurrent writers. Small in-memory readers and writers isolate one condition at a
 * time; the last tests run over a real socket pair, where kernel buffers split large writes.
 * Several tests place another frame behind the one under test, because a reader that consumes too
 * much or too little shows up only there.
 */
#include "core/protocol/frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "base/io.h"
#include "base/unix_socket.h"
#include "core/protocol/chunk_reader_testutil.h"

namespace vantel::protocol {
namespace frame_test {
namespace {

// Builds the big-endian length by hand, separately from the production code. It also lets a test
// announce a length that the following bytes do not match.
std::string Header(std::uint32_t n) {
  return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                     static_cast<char>(n)};
}

// Hands out at most one byte per Read, as a slow socket might.
class TrickleReader : public base::Reader {
 public:
  explicit TrickleReader(std::string data) : inner_(std::move(data)) {}
  // A request for zero bytes stays zero; otherwise each call yields one byte at most, so callers
  // must loop to fill their buffer.
  base::Result<std::size_t> Read(char* buf, std::size_t n) override { return inner_.Read(buf, n > 0 ? 1 : 0); }

 private:
  base::StringReader inner_;
};

// Returns the same stored error from each Read, so a test can check with SameAs that it came
// through unwrapped.
class FailingReader : public base::Reader {
 public:
  explicit FailingReader(base::Error err) : err_(std::move(err)) {}
  base::Result<std::size_t> Read(char*, std::size_t) override { return err_; }

 private:
  base::Error err_;
};

// The writing counterpart: no Write succeeds, and the stored error comes back unchanged.
class FailingWriter : public base::Writer {
 public:
  explicit FailingWriter(base::Error err) : err_(std::move(err)) {}
  base::Error Write(std::string_view) override { return err_; }

 private:
  base::Error err_;
};

TEST(WriteFrame, HeaderAndPayloadInOneWrite) {
  struct Case {
    std::string payload;
    std::string want;
  };
  // Lengths are given explicitly because the headers contain NUL bytes. The last case needs two
  // length bytes: 300 is 0x012c, written as 00 00 01 2c.
  const std::vector<Case> cases = {
      {"", std::string("\0\0\0\0", 4)},
      {"hi", std::string("\0\0\0\2hi", 6)},
      {std::string(300, 'x'), std::string("\0\0\x01\x2c", 4) + std::string(300, 'x')},
  };
  for (const auto& c : cases) {
    base::StringWriter w;
    // An Error converts to true when it holds a failure, so ASSERT_FALSE here means the write
    // succeeded.
    ASSERT_FALSE(WriteFrame(w, c.payload)) << c.payload.size();
    EXPECT_EQ(w.data(), c.want);
    EXPECT_EQ(w.writes(), 1);
  }
}

TEST(WriteFrame, MaxFrameBoundary) {
  // Exactly MaxFrame is still allowed; the byte pushed on below makes it 16777217 and must be
  // refused.
  std::string payload(MaxFrame, 'a');
  base::StringWriter w;
  ASSERT_FALSE(WriteFrame(w, payload));
  EXPECT_EQ(w.writes(), 1);
  ASSERT_EQ(w.data().size(), 4 + std::size_t{MaxFrame});
  EXPECT_EQ(w.data().substr(0, 4), Header(MaxFrame));

  base::StringReader r(w.data());
  auto got = ReadFrameMax(r, MaxFrame);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(got->size(), std::size_t{MaxFrame});

  payload.push_back('a');
  base::StringWriter w2;
  base::Error err = WriteFrame(w2, payload);
  EXPECT_TRUE(base::Is(err, kErrFrameTooLarge));
  EXPECT_EQ(err.Text(), "protocol: frame exceeds MaxFrame: 16777217 bytes");
  // The size is checked before any output, so not even a header may have been written.
  EXPECT_EQ(w2.writes(), 0);
  EXPECT_EQ(w2.data(), "");
}

TEST(WriteFrame, WriterErrorPassesThrough) {
  const base::Error broken = base::Error::New("broken pipe");
  FailingWriter w(broken);
  EXPECT_TRUE(WriteFrame(w, "x").SameAs(broken));
}

TEST(ReadFrameMax, CapsAndLengths) {
  struct Case {
    const char* name;
    std::uint32_t cap;
    std::uint32_t announced;
    const char* want_err;  // null: the frame reads back
  };
  // The effective limit is the smaller of cap and MaxFrame, and the error reports that limit
  // rather than the cap passed in. With cap 100000000 a length of 16777217 is refused with max
  // 16777216. Cap 0 still admits an empty frame.
  const std::vector<Case> cases = {
      {"at the cap", 8192, 8192, nullptr},
      {"one over the cap", 8192, 8193, "protocol: frame exceeds MaxFrame: 8193 bytes (max 8192)"},
      {"large cap acts as MaxFrame", 100000000, MaxFrame + 1,
       "protocol: frame exceeds MaxFrame: 16777217 bytes (max 16777216)"},
      {"large cap admits MaxFrame", 100000000, MaxFrame, nullptr},
      {"largest announced length", 0xFFFFFFFFu, 0xFFFFFFFFu,
       "protocol: frame exceeds MaxFrame: 4294967295 bytes (max 16777216)"},
      {"cap 0, empty frame", 0, 0, nullptr},
      {"cap 0, one byte", 0, 1, "protocol: frame exceeds MaxFrame: 1 bytes (max 0)"},
      {"zero-length frame", MaxFrame, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only lengths that read back get a payload: a refused frame must be
    // refused on its header alone.
    const std::string payload = c.want_err ? std::string("tail") : std::string(c.announced, 'p');
    base::StringReader r(Header(c.announced) + payload);
    auto got = ReadFrameMax(r, c.cap);
    if (c.want_err) {
      ASSERT_FALSE(got.ok());
      EXPECT_TRUE(base::Is(got.error(), kErrFrameTooLarge));
      EXPECT_EQ(got.error().Text(), c.want_err);
      // Only the four header bytes may have been consumed when a length is refused.
      EXPECT_EQ(r.remaining(), payload.size()) << "payload must stay unread";
    } else {
      ASSERT_TRUE(got.ok()) << got.error().Text();
      EXPECT_EQ(*got, payload);
      EXPECT_EQ(r.remaining(), 0u);
    }
  }
}

TEST(ReadFrameMax, EndOfStream) {
  struct Case {
    const char* name;
    std::string data;
    base::Error want;
  };
  // Only an end before the first header byte is a clean kEOF. After a full header the reader's own
  // kEOF must be turned into kUnexpectedEOF, or a cut-off frame would look like a normal close.
  const std::vector<Case> cases = {
      {"nothing at all", "", base::kEOF},
      {"two header bytes", std::string("\0\0", 2), base::kUnexpectedEOF},
      {"header only", Header(5), base::kUnexpectedEOF},
      {"short payload", Header(5) + "abc", base::kUnexpectedEOF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::StringReader r(c.data);
    auto got = ReadFrameMax(r, MaxFrame);
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(got.error().SameAs(c.want)) << got.error().Text();
  }
}

TEST(ReadFrameMax, ReadsFramesBackToBackFromATrickle) {
  base::StringWriter w;
  ASSERT_FALSE(WriteFrame(w, "first"));
  ASSERT_FALSE(WriteFrame(w, ""));
  ASSERT_FALSE(WriteFrame(w, "third frame"));
  // One byte per Read forces both the header and the payload to be assembled over many calls. The
  // empty frame in the middle must consume its header and nothing more.
  TrickleReader r(w.data());
  for (const char* want : {"first", "", "third frame"}) {
    auto got = ReadFrameMax(r, MaxFrame);
    ASSERT_TRUE(got.ok()) << got.error().Text();
    EXPECT_EQ(*got, want);
  }
  auto end = ReadFrameMax(r, MaxFrame);
  ASSERT_FALSE(end.ok());
  EXPECT_TRUE(end.error().SameAs(base::kEOF));
}

using testutil::ChunkReader;

TEST(ReadFrameMax, BufferGrowsOnlyWithArrivingBytes) {
  // A peer that announces the largest frame and then sends three bytes.
  ChunkReader r(Header(MaxFrame) + "abc", 1 << 20);
  auto got = ReadFrameMax(r, MaxFrame);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().SameAs(base::kUnexpectedEOF)) << got.error().Text();
  // The first buffer is 32 KiB, and three bytes do not fill it, so it never grows and the next
  // Read asks for 32765 bytes. The bound leaves room for a larger first step but not for the
  // announced 16 MiB.
  EXPECT_LE(r.largest_ask(), std::size_t{64 * 1024});
}

TEST(ReadFrameMax, GrowingBufferKeepsEveryByte) {
  struct Case {
    std::uint32_t length;
    std::size_t chunk;
  };
  // The buffer starts at 32 KiB and doubles, capped at the frame length. For 65537 it goes 32768,
  // 65536, 65537, so the last step makes room for a single byte; 300001 is likewise no power of
  // two. The chunk sizes make reads end both on and off those steps.
  const std::vector<Case> cases = {
      {1, 1},          {65535, 4096},  {65536, 65536},      {65537, 65536},
      {65537, 1},      {300001, 7919}, {MaxFrame, 1 << 20}, {MaxFrame, 65536 * 3 + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " bytes in chunks of " << c.chunk);
    std::string payload(c.length, '\0');
    // The pattern changes from one 64 KiB block to the next, so a block copied to the wrong place
    // is noticed: byte 0 is 0 while byte 65536 is 13.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>((i * 131 + i / 65536) % 251);
    ChunkReader r(Header(c.length) + payload + Header(2) + "ok", c.chunk);
    auto got = ReadFrameMax(r, MaxFrame);
    ASSERT_TRUE(got.ok()) << got.error().Text();
    EXPECT_TRUE(*got == payload);
    // Asking for more than the frame's own length could swallow the start of the next frame.
    EXPECT_LE(r.largest_ask(), std::max<std::size_t>(c.length, 4));  // 4: the header
    // The next frame starts exactly where this one ended.
    auto next = ReadFrameMax(r, MaxFrame);
    ASSERT_TRUE(next.ok()) << next.error().Text();
    EXPECT_EQ(*next, "ok");
  }
}

TEST(ReadFrameMax, ReaderErrorPassesThrough) {
  // Neither end-of-stream error fits this failure, so it has to reach the caller as the same
  // error.
  const base::Error reset = base::Error::New("connection reset by peer");
  FailingReader r(reset);
  auto got = ReadFrameMax(r, MaxFrame);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().SameAs(reset));
}

TEST(LockedWriter, FramesFromManyThreadsStayWhole) {
  // StringWriter appends without a lock of its own: the LockedWriter is what
  // keeps both the buffer and the frame boundaries intact.
  base::StringWriter sink;
  LockedWriter w(sink);
  constexpr int kThreads = 4;
  constexpr int kFrames = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&w, t] {
      // Length and letter both identify the writer: thread 2 sends 1002 times 'c'. Mixed frames
      // would show as a wrong letter, a wrong length or a broken header.
      const std::string payload(1000 + t, static_cast<char>('a' + t));
      for (int i = 0; i < kFrames; ++i) ASSERT_FALSE(WriteFrame(w, payload));
    });
  }
  // The sink has no lock of its own, so it may be read only after the writers have finished.
  for (auto& th : threads) th.join();

  base::StringReader r(sink.data());
  int count = 0;
  for (;;) {
    auto got = ReadFrameMax(r, MaxFrame);
    if (!got.ok()) {
      // The loop must end on a frame boundary; any other error means the stream lost its framing.
      EXPECT_TRUE(got.error().SameAs(base::kEOF)) << got.error().Text();
      break;
    }
    ASSERT_FALSE(got->empty());
    // The letter gives back the thread number, from which the whole expected payload is rebuilt.
    const int t = (*got)[0] - 'a';
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    EXPECT_EQ(*got, std::string(1000 + t, static_cast<char>('a' + t)));
    ++count;
  }
  EXPECT_EQ(count, kThreads * kFrames);
}

// Frames far larger than the socket buffers go out in many partial kernel
// writes; written from several threads at once, each must still arrive whole
// and unmixed, through both the gathered (Conn) and the copying (Writer) path.
TEST(FrameOverSocketPair, ConcurrentLargeFramesArriveWhole) {
  auto pair = base::SocketPair();
  ASSERT_TRUE(pair.ok()) << pair.error().Text();
  std::shared_ptr<base::Conn> a = pair->first;
  std::shared_ptr<base::Conn> b = pair->second;
  constexpr int kThreads = 4;
  constexpr int kFrames = 24;
  // 16 * 1024 is where the Conn path switches from copying to a gathered write, so the sizes sit
  // on both sides of it. The largest are there to overrun the socket buffers.
  const std::vector<std::size_t> sizes = {0, 1, 16 * 1024 - 1, 16 * 1024, 300 * 1024, 1024 * 1024};
  auto payload_of = [&](int t, int i) {
    std::string p(sizes[i % sizes.size()], static_cast<char>('a' + t));
    // Each writer sends every size four times (24 frames, 6 sizes), so the first byte carries the
    // frame number to tell equal sizes apart. A one-byte frame has room for the writer mark only.
    if (p.size() >= 2) p[0] = static_cast<char>(i);  // the last byte stays the writer mark
    return p;
  };

  std::vector<std::string> got;
  base::Error read_err;
  // The reader has to run while the writers do: nothing else drains the socket, and large writes
  // would block once its buffers are full. It alone touches got and read_err until it is joined.
  std::thread reader([&] {
    for (;;) {
      auto frame = ReadFrameMax(*b, MaxFrame);
      if (!frame.ok()) {
        read_err = frame.error();
        return;
      }
      got.push_back(std::move(*frame));
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kFrames; ++i) {
        const std::string p = payload_of(t, i);
        // The cast picks the overload that copies into one buffer. Even threads take the Conn path
        // and odd ones the Writer path, so both compete for the same socket.
        base::Error err = (t % 2 == 0) ? WriteFrame(*a, p) : WriteFrame(static_cast<base::Writer&>(*a), p);
        ASSERT_FALSE(err) << err.Text();
      }
    });
  }
  for (auto& w : writers) w.join();
  // Closing the write side gives the reader its end of stream; without it the join below would
  // wait forever.
  ASSERT_FALSE(a->CloseWrite());
  reader.join();
  EXPECT_TRUE(read_err.SameAs(base::kEOF)) << read_err.Text();

  ASSERT_EQ(got.size(), std::size_t{kThreads * kFrames});
  // The order between writers is left open, so each has its own position. Positions of size 0
  // (frames 0, 6, 12 and 18) are skipped before comparing, since those frames cannot be assigned
  // to a writer.
  std::vector<int> next(kThreads, 0);  // frames of one writer arrive in its order
  for (const std::string& frame : got) {
    if (frame.empty()) {
      continue;  // size 0 frames carry no writer mark
    }
    const int t = frame.back() - 'a';
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    while (sizes[next[t] % sizes.size()] == 0) ++next[t];
    ASSERT_EQ(frame, payload_of(t, next[t])) << "writer " << t << " frame " << next[t];
    ++next[t];
  }
}

TEST(FrameOverSocketPair, OversizedFrameWritesNothing) {
  auto pair = base::SocketPair();
  ASSERT_TRUE(pair.ok()) << pair.error().Text();
  std::shared_ptr<base::Conn> a = pair->first;
  std::shared_ptr<base::Conn> b = pair->second;
  base::Error err = WriteFrame(*a, std::string(std::size_t{MaxFrame} + 1, 'x'));
  EXPECT_TRUE(base::Is(err, kErrFrameTooLarge));
  // If the refused frame had left even a header behind, the reader would take that for the start
  // of this one and "next" would not come back.
  ASSERT_FALSE(WriteFrame(*a, "next"));
  auto frame = ReadFrameMax(*b, MaxFrame);
  ASSERT_TRUE(frame.ok()) << frame.error().Text();
  EXPECT_EQ(*frame, "next");
}

}  // namespace
}  // namespace frame_test
}  // namespace vantel::protocol
