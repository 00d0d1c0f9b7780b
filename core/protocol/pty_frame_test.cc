#include "core/protocol/pty_frame.h"

#include <sys/socket.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/conn.h"
#include "base/fd.h"
#include "base/io.h"
#include "core/protocol/chunk_reader_testutil.h"
#include "core/protocol/frame.h"

namespace vantel::protocol {
namespace pty_frame_test {
namespace {

using namespace std::string_literals;

std::string Header(std::uint8_t type, std::uint32_t n) {
  std::string h(5, '\0');
  h[0] = static_cast<char>(type);
  h[1] = static_cast<char>(n >> 24);
  h[2] = static_cast<char>(n >> 16);
  h[3] = static_cast<char>(n >> 8);
  h[4] = static_cast<char>(n);
  return h;
}

TEST(PTYFrame, TypesOnWriteAndRead) {
  struct Case {
    std::uint8_t type;
    bool ok;
    std::string msg;
  } cases[] = {
      {0, false, "protocol: unknown PTY frame type: 0x00"},
      {11, false, "protocol: unknown PTY frame type: 0x0b"},
      {15, false, "protocol: unknown PTY frame type: 0x0f"},
      {33, false, "protocol: unknown PTY frame type: 0x21"},
      {255, false, "protocol: unknown PTY frame type: 0xff"},
      {1, true, ""},  {10, true, ""}, {16, true, ""}, {21, true, ""}, {32, true, ""},
  };
  for (const Case& c : cases) {
    base::StringWriter w;
    base::Error err = WritePTYFrame(w, c.type, "ab");
    if (c.ok) {
      ASSERT_TRUE(err.ok()) << err.Text();
      EXPECT_EQ(w.data(), Header(c.type, 2) + "ab");
      EXPECT_EQ(w.writes(), 1);
    } else {
      EXPECT_EQ(err.Text(), c.msg);
      EXPECT_TRUE(base::Is(err, kErrUnknownPTYFrameType));
      EXPECT_EQ(w.writes(), 0);
    }
    base::StringReader r(Header(c.type, 2) + "ab");
    base::Result<PTYFrame> f = ReadPTYFrame(r);
    if (c.ok) {
      ASSERT_TRUE(f.ok()) << f.error().Text();
      EXPECT_EQ(f->type, c.type);
      EXPECT_EQ(f->payload, "ab");
    } else {
      EXPECT_EQ(f.error().Text(), c.msg);
    }
  }
}

TEST(PTYFrame, ReadHeaderErrors) {
  struct Case {
    std::string input;
    base::Error want;
    std::string msg;
  } cases[] = {
      // The type is checked before the length.
      {Header(40, 0xFFFFFFFF), kErrUnknownPTYFrameType, "protocol: unknown PTY frame type: 0x28"},
      {Header(17, MaxFrame + 1), kErrFrameTooLarge, "protocol: frame exceeds MaxFrame: 16777217 bytes"},
      {"", base::kEOF, "EOF"},
      {"\x11\x00"s, base::kUnexpectedEOF, "unexpected EOF"},
      {Header(17, 4) + "ab", base::kUnexpectedEOF, "unexpected EOF"},
  };
  for (const Case& c : cases) {
    base::StringReader r(c.input);
    base::Result<PTYFrame> f = ReadPTYFrame(r);
    ASSERT_FALSE(f.ok());
    EXPECT_TRUE(base::Is(f.error(), c.want)) << f.error().Text();
    EXPECT_EQ(f.error().Text(), c.msg);
  }
  base::StringReader empty(Header(26, 0));
  base::Result<PTYFrame> f = ReadPTYFrame(empty);
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->type, 26);
  EXPECT_TRUE(f->payload.empty());
}

// A header announcing the largest frame followed by a few bytes commits
// room for what arrived, not for what was announced; payloads of every size
// still arrive whole, in any chunking, and the next frame follows in step.
TEST(PTYFrame, PayloadGrowsOnlyWithArrivingBytes) {
  testutil::ChunkReader bare(Header(pty::kLiveOutput, MaxFrame) + "abc", 1 << 20);
  base::Result<PTYFrame> f = ReadPTYFrame(bare);
  ASSERT_FALSE(f.ok());
  EXPECT_TRUE(f.error().SameAs(base::kUnexpectedEOF)) << f.error().Text();
  EXPECT_LE(bare.largest_ask(), std::size_t{64 * 1024});

  struct Case {
    std::uint32_t length;
    std::size_t chunk;
  } cases[] = {{1, 1}, {65537, 4096}, {300001, 7919}, {MaxFrame, 1 << 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.length << " bytes in chunks of " << c.chunk);
    std::string payload(c.length, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>((i * 131 + i / 65536) % 251);
    testutil::ChunkReader r(Header(pty::kReplayOutput, c.length) + payload + Header(pty::kByeAck, 2) + "ok",
                            c.chunk);
    base::Result<PTYFrame> got = ReadPTYFrame(r);
    ASSERT_TRUE(got.ok()) << got.error().Text();
    EXPECT_EQ(got->type, pty::kReplayOutput);
    EXPECT_TRUE(got->payload == payload);
    base::Result<PTYFrame> next = ReadPTYFrame(r);
    ASSERT_TRUE(next.ok()) << next.error().Text();
    EXPECT_EQ(next->type, pty::kByeAck);
    EXPECT_EQ(next->payload, "ok");
  }
}

// One frame read into again and again: each read leaves exactly its own
// type and payload whatever the last one held (a longer one, an empty one),
// in any chunking, the errors are those of ReadPTYFrame, and a stream of
// frames no larger than the first costs no new room.
TEST(PTYFrame, ReadIntoReusesTheFrame) {
  struct Case {
    std::uint8_t type;
    std::string payload;
  };
  const Case cases[] = {{pty::kLiveOutput, std::string(70000, 'a')},
                        {pty::kReplayOutput, "short"},
                        {pty::kPaneRole, ""},
                        {pty::kLiveOutput, std::string(65536, 'b') + "tail"},
                        {pty::kInput, "k"}};
  std::string wire;
  for (const Case& c : cases) wire += Header(c.type, static_cast<std::uint32_t>(c.payload.size())) + c.payload;
  for (std::size_t chunk : {std::size_t{1} << 20, std::size_t{4093}, std::size_t{1}}) {
    SCOPED_TRACE(::testing::Message() << "chunks of " << chunk);
    testutil::ChunkReader r(wire + Header(40, 0), chunk);
    PTYFrame f;
    const char* room = nullptr;
    for (const Case& c : cases) {
      ASSERT_TRUE(ReadPTYFrameInto(r, f).ok());
      EXPECT_EQ(f.type, c.type);
      EXPECT_TRUE(f.payload == c.payload) << f.payload.size() << " bytes, not " << c.payload.size();
      if (room == nullptr) room = f.payload.data();
      EXPECT_EQ(f.payload.data(), room) << "the first frame's room was given up";
    }
    EXPECT_TRUE(base::Is(ReadPTYFrameInto(r, f), kErrUnknownPTYFrameType));
  }
  PTYFrame f;
  f.payload = "left over";
  testutil::ChunkReader empty("", 1);
  EXPECT_TRUE(base::Is(ReadPTYFrameInto(empty, f), base::kEOF));
  testutil::ChunkReader cut(Header(pty::kLiveOutput, 10) + "abc", 1);
  EXPECT_TRUE(ReadPTYFrameInto(cut, f).SameAs(base::kUnexpectedEOF));
}

TEST(PTYFrame, OversizedPayloadWritesNothing) {
  base::StringWriter w;
  const std::string big(MaxFrame + 1, 'x');
  base::Error err = WritePTYFrame(w, pty::kInput, big);
  EXPECT_TRUE(base::Is(err, kErrFrameTooLarge));
  EXPECT_EQ(err.Text(), "protocol: frame exceeds MaxFrame: 16777217 bytes");
  EXPECT_EQ(w.writes(), 0);
}

TEST(PTYFrame, FixedLayouts) {
  base::StringWriter w;
  ASSERT_TRUE(WriteResize(w, 300, 50).ok());
  EXPECT_EQ(w.data(), Header(2, 4) + "\x01\x2C\x00\x32"s);

  base::StringWriter t;
  ASSERT_TRUE(WriteTake(t).ok());
  EXPECT_EQ(t.data(), Header(8, 0));

  base::StringWriter b;
  ASSERT_TRUE(WriteBlobHeader(b, "a.png", 1000).ok());
  EXPECT_EQ(b.data(), Header(3, 12) + "\x01\x00\x05"s + "a.png" + "\x00\x00\x03\xE8"s);

  base::StringWriter c;
  ASSERT_TRUE(WriteBlobChunk(c, "xyz").ok());
  ASSERT_TRUE(WriteBlobEnd(c).ok());
  EXPECT_EQ(c.data(), Header(3, 4) + "\x02xyz" + Header(3, 1) + "\x03");

  base::StringWriter p;
  ASSERT_TRUE(WritePing(p, 0x0102030405060708ull).ok());
  EXPECT_EQ(p.data(), Header(21, 8) + "\x01\x02\x03\x04\x05\x06\x07\x08");

  base::StringWriter n;
  base::Error err = WriteBlobHeader(n, std::string(4097, 'n'), 1);
  EXPECT_TRUE(base::Is(err, kErrInvalidBlobPayload));
  EXPECT_EQ(err.Text(), "protocol: invalid blob payload: filename too long (4097 bytes)");
  EXPECT_EQ(n.writes(), 0);
  EXPECT_TRUE(WriteBlobHeader(n, std::string(4096, 'n'), 1).ok());
}

TEST(PTYFrame, HistorySizeAndRole) {
  auto h = DecodeHistorySize("\x00\x00\x00\x00\x00\x01\x00\x00"s);
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(*h, 65536);
  EXPECT_EQ(DecodeHistorySize("1234567").error().Text(),
            "protocol: invalid history-size payload: payload must be 8 bytes, got 7");

  struct Case {
    std::string payload;
    bool ok;
    bool want;
    std::string msg;
  } cases[] = {
      {"\x01", true, true, ""},
      {"\x00"s, true, false, ""},
      {"\x02", false, false, "protocol: invalid role payload: 02"},
      {"", false, false, "protocol: invalid role payload: "},
      {"\x01\x00"s, false, false, "protocol: invalid role payload: 01 00"},
  };
  for (const Case& c : cases) {
    auto r = DecodeRole(c.payload);
    ASSERT_EQ(r.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*r, c.want);
    } else {
      EXPECT_EQ(r.error().Text(), c.msg);
      EXPECT_TRUE(base::Is(r.error(), kErrInvalidRole));
    }
  }
}

TEST(PTYFrame, ReattachInfo) {
  struct Case {
    std::string payload;
    std::string msg;  // empty: passes
  } cases[] = {
      {R"({"mode":"join","offset":0})", ""},
      {" \t\r\n{\"mode\":\"skip\",\"offset\":5,\"skipped_lines\":3}", ""},
      {R"({"mode":"join","offset":-1})", "protocol: invalid reattach info: negative offset"},
      {R"({"mode":"jump","offset":0})", "protocol: invalid reattach info: unknown mode \"jump\""},
      {R"({"mode":"skip","offset":0,"skipped_lines":-2})", "protocol: invalid reattach info: negative skipped_lines"},
      {R"({"mode":"skip","offset":0,"gap_started_at":-2})", "protocol: invalid reattach info: negative gap_started_at"},
      {R"([{"mode":"join"}])", "protocol: invalid reattach info: not a JSON object"},
      {"", "protocol: invalid reattach info: not a JSON object"},
  };
  for (const Case& c : cases) {
    auto r = DecodeReattachInfo(c.payload);
    if (c.msg.empty()) {
      EXPECT_TRUE(r.ok()) << c.payload << ": " << r.error().Text();
    } else {
      ASSERT_FALSE(r.ok()) << c.payload;
      EXPECT_EQ(r.error().Text(), c.msg);
      EXPECT_TRUE(base::Is(r.error(), kErrInvalidReattachInfo));
    }
  }
  auto bad = DecodeReattachInfo(R"({"mode":"join","offset":"x"})");
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(base::Is(bad.error(), kErrInvalidReattachInfo));
}

TEST(PTYFrame, EncodeAway) {
  struct Case {
    bool away;
    std::int64_t from;
    std::uint16_t cols, rows;
    std::string want;  // payload, or the error text
    bool ok;
  } cases[] = {
      {true, 0, 0, 0, R"({"away":true})", true},
      {false, 0, 80, 24, R"({"away":false,"cols":80,"rows":24})", true},
      {false, 1234, 80, 24, R"({"away":false,"from_offset":1234,"cols":80,"rows":24})", true},
      {true, 0, 80, 0, "protocol: invalid away frame: away carries no from_offset, cols or rows", false},
      {true, 7, 0, 0, "protocol: invalid away frame: away carries no from_offset, cols or rows", false},
      {false, 0, 80, 0, "protocol: invalid away frame: a wake needs cols and rows", false},
      {false, -1, 80, 24, "protocol: invalid away frame: negative from_offset", false},
  };
  for (const Case& c : cases) {
    auto p = EncodeAway(c.away, c.from, c.cols, c.rows);
    if (c.ok) {
      ASSERT_TRUE(p.ok()) << p.error().Text();
      EXPECT_EQ(*p, c.want);
    } else {
      ASSERT_FALSE(p.ok());
      EXPECT_EQ(p.error().Text(), c.want);
      EXPECT_TRUE(base::Is(p.error(), kErrInvalidAwayFrame));
    }
  }
}

TEST(PTYFrame, AwayNotice) {
  // raw "\x07" is "Bw==" in base64.
  struct Case {
    std::string payload;
    std::string msg;
  } cases[] = {
      {R"({"kind":"bel","raw":"Bw==","at":"2026-01-02T03:04:05.000Z"})", ""},
      {R"({"kind":"osc7501","raw":"Bw==","at":"2026-01-02T03:04:05.123+01:00"})", ""},
      {R"({"kind":"bel","raw":"Bw==","at":"2026-01-02T03:04:05Z"})",
       "protocol: invalid away notice: at \"2026-01-02T03:04:05Z\" is not RFC3339 with milliseconds"},
      {R"({"kind":"bel","raw":"Bw==","at":"2026-01-02T03:04:05.000+00:00"})",
       "protocol: invalid away notice: at \"2026-01-02T03:04:05.000+00:00\" is not RFC3339 with milliseconds"},
      {R"({"kind":"osc8","raw":"Bw==","at":"2026-01-02T03:04:05.000Z"})",
       "protocol: invalid away notice: unknown kind \"osc8\""},
      {R"({"kind":"bel","at":"2026-01-02T03:04:05.000Z"})", "protocol: invalid away notice: raw is 0 bytes, want 1..4096"},
      {"7", "protocol: invalid away notice: not a JSON object"},
  };
  for (const Case& c : cases) {
    auto r = DecodeAwayNotice(c.payload);
    if (c.msg.empty()) {
      ASSERT_TRUE(r.ok()) << c.payload << ": " << r.error().Text();
      EXPECT_EQ(r->raw, "\x07");
    } else {
      ASSERT_FALSE(r.ok()) << c.payload;
      EXPECT_EQ(r.error().Text(), c.msg);
    }
  }
  AwayNotice big{"bel", base::json::Bytes(std::string(4097, 'x')), "2026-01-02T03:04:05.000Z"};
  EXPECT_EQ(big.Validate().Text(), "protocol: invalid away notice: raw is 4097 bytes, want 1..4096");
  big.raw.resize(4096);
  EXPECT_TRUE(big.Validate().ok());
}

TEST(PTYFrame, LastActive) {
  auto f = DecodeLastActive(R"({"last":false})");
  ASSERT_TRUE(f.ok());
  EXPECT_FALSE(*f);
  EXPECT_TRUE(*DecodeLastActive(R"({"LAST":true})"));
  for (std::string p : {"{}", R"({"last":null})"}) {
    auto r = DecodeLastActive(p);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), "protocol: invalid last-active frame: missing last");
  }
}

TEST(PTYFrame, Mode) {
  struct Case {
    std::string payload;
    std::string msg;
  } cases[] = {
      {R"({"mode":"write","bound":true,"writer":null,"writer_input_at":""})", ""},
      {R"({"mode":"view","bound":false,"writer":{"device":"d1","mode":"auto write"},"writer_input_at":"2026-01-02T03:04:05.123456789Z"})", ""},
      {R"({"mode":"view","writer":{"device":"d1"}})", ""},
      {R"({"mode":"read"})", "protocol: invalid mode frame: mode \"read\""},
      {R"({"mode":"view","writer":{"mode":"view"}})", "protocol: invalid mode frame: writer mode \"view\""},
      {R"({"mode":"view","writer_input_at":"yesterday"})", "protocol: invalid mode frame: writer_input_at \"yesterday\""},
  };
  for (const Case& c : cases) {
    auto r = DecodeMode(c.payload);
    if (c.msg.empty()) {
      EXPECT_TRUE(r.ok()) << c.payload << ": " << r.error().Text();
    } else {
      ASSERT_FALSE(r.ok()) << c.payload;
      EXPECT_EQ(r.error().Text(), c.msg);
    }
  }
  EXPECT_FALSE(DecodeMode(R"({"mode":"write","writer":null})")->has_writer());
  EXPECT_TRUE(DecodeMode(R"({"mode":"write","writer":{}})")->has_writer());
  auto bad = DecodeMode("[");
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(base::Is(bad.error(), kErrInvalidModeFrame));
}

TEST(PTYFrame, Shell) {
  auto s = DecodeShell(R"({"kind":"shell","name":"bash","version":"5.2.15","path":"/bin/bash"})");
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->name, "bash");
  auto other = DecodeShell(R"( {"kind":"editor","name":"vi"})");
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(other->kind, "");
  EXPECT_EQ(other->name, "vi");
  auto bad = DecodeShell(R"({"kind":"shell","name":"usr/bin/bash"})");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text(), "protocol: invalid shell payload: shell: invalid identity: name holds a path separator");
  EXPECT_TRUE(base::Is(bad.error(), kErrInvalidShellPayload));
  EXPECT_TRUE(base::Is(bad.error(), shell::kErrInvalidIdentity));
}

TEST(PTYFrame, SimpleDecoders) {
  EXPECT_EQ(*DecodeClosed(R"({"reason":"shell exited"})"), "shell exited");
  auto ack = DecodeBlobAck(R"({"ok":false,"error":"disk full"})");
  ASSERT_TRUE(ack.ok());
  EXPECT_FALSE(ack->ok);
  EXPECT_EQ(ack->error, "disk full");
  auto hist = DecodeCmdHistory(R"(["ls","echo hi"])");
  ASSERT_TRUE(hist.ok());
  EXPECT_EQ(*hist, (std::vector<std::string>{"ls", "echo hi"}));
  EXPECT_FALSE(DecodeCmdHistory("{}").ok());
}

TEST(PTYFrame, ReplayPrefix) {
  const std::string p = "\x00\x00\x00\x00\x00\x00\x01\x00"s + "out";
  Replay r = SplitReplay(p, true);
  ASSERT_TRUE(r.offset.has_value());
  EXPECT_EQ(*r.offset, 256);
  EXPECT_EQ(r.output, "out");
  EXPECT_EQ(SplitReplay(p, false).output, p);
  Replay shortp = SplitReplay("1234567", true);
  EXPECT_FALSE(shortp.offset.has_value());
  EXPECT_EQ(shortp.output, "1234567");
  Replay exact = SplitReplay(std::string(8, '\0'), true);
  EXPECT_EQ(exact.offset.value_or(-1), 0);
  EXPECT_TRUE(exact.output.empty());
}

TEST(PTYFrame, HostStats) {
  std::string disks;
  for (int i = 0; i < 10; ++i) {
    if (i) disks += ",";
    disks += R"({"mount":"/m)" + std::to_string(i) + R"(","used":1,"total":)" + (i == 1 ? "0" : "10") + "}";
  }
  auto s = DecodeHostStats(R"({"thermal":2,"cpu_percent":12.5,"disks":[)" + disks +
                           R"(],"server_unix_nano":5,"server_zone":"UTC"})");
  ASSERT_TRUE(s.ok()) << s.error().Text();
  EXPECT_EQ(ThermalLevelString(static_cast<ThermalLevel>(s->thermal)), "moderate");
  const auto kept = s->ReportedDisks();
  ASSERT_EQ(kept.size(), 8u);
  EXPECT_EQ(kept[0].mount, "/m0");
  EXPECT_EQ(kept[1].mount, "/m2");  // total 0 is skipped and not counted
  EXPECT_EQ(kept[7].mount, "/m8");

  HostStats h;
  h.disks = {{"", 1, 10, ""}, {std::string(257, 'm'), 1, 10, ""}, {"/neg", -1, 10, ""},
             {"/a", 1, 10, std::string(129, 'n')}, {"/b", 1, 10, "bad\xff"}, {"/c", 0, 1, "ok"}};
  const auto rows = h.ReportedDisks();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].name, "");
  EXPECT_EQ(rows[1].name, "");
  EXPECT_EQ(rows[2].name, "ok");
  EXPECT_EQ(ThermalLevelString(ThermalLevel{0}), "unknown");
  EXPECT_EQ(ThermalLevelString(ThermalLevel{6}), "unknown");
}

TEST(PTYFrame, OverSocketpair) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  auto a = base::Conn::FromFd(base::Fd(sv[0]));
  auto b = base::Conn::FromFd(base::Fd(sv[1]));
  ASSERT_TRUE(a.ok() && b.ok());
  const std::string big(100000, 'z');
  std::thread writer([&] {
    EXPECT_TRUE(WritePTYFrame(**a, pty::kLiveOutput, big).ok());
    EXPECT_TRUE(WritePTYFrame(**a, pty::kInput, "k").ok());
    (*a)->Close();
  });
  auto f1 = ReadPTYFrame(**b);
  ASSERT_TRUE(f1.ok());
  EXPECT_EQ(f1->type, pty::kLiveOutput);
  EXPECT_EQ(f1->payload, big);
  auto f2 = ReadPTYFrame(**b);
  ASSERT_TRUE(f2.ok());
  EXPECT_EQ(f2->payload, "k");
  EXPECT_TRUE(base::Is(ReadPTYFrame(**b).error(), base::kEOF));
  writer.join();
}

}  // namespace
}  // namespace pty_frame_test
}  // namespace vantel::protocol
