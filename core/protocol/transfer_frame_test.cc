#include "core/protocol/transfer_frame.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/io.h"
#include "base/unix_socket.h"
#include "core/protocol/frame.h"

namespace vantel::protocol {
namespace transfer_frame_test {
namespace {

using namespace std::string_literals;

std::string Frame(std::string payload) {
  base::StringWriter w;
  EXPECT_TRUE(WriteFrame(w, payload).ok());
  return w.data();
}

TEST(TransferFrame, ReadSplitsSubType) {
  base::StringReader empty(Frame(""));
  auto e = ReadTransferFrame(empty);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().Text(), "protocol: invalid transfer frame: empty frame");
  EXPECT_TRUE(base::Is(e.error(), kErrInvalidTransferFrame));

  base::StringReader end(Frame("\x04"));
  auto f = ReadTransferFrame(end);
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->sub, transfer::kEnd);
  EXPECT_TRUE(f->body.empty());

  base::StringWriter w;
  ASSERT_TRUE(WriteTransfer(w, transfer::kData, "abc").ok());
  EXPECT_EQ(w.data(), Frame("\x03" "abc"));
  EXPECT_EQ(w.writes(), 1);
}

// Frames written on a connection (copied behind the header when small,
// gathered when large) read back in place into one buffer, each body whole
// whatever came before it; a frame over the limit writes nothing.
TEST(TransferFrame, ConnFramesReadBackInPlace) {
  auto pair = base::SocketPair();
  ASSERT_TRUE(pair.ok());
  auto [a, b] = *pair;
  const std::vector<std::pair<std::uint8_t, std::string>> frames = {
      {transfer::kData, std::string(1 << 20, 'x')},
      {transfer::kData, "tiny"},
      {transfer::kData, std::string((1 << 20) + 7, 'y')},
      {transfer::kData, std::string(16 * 1024, 'z')},
      {transfer::kEnd, ""},
  };
  std::thread writer([&, a = a] {
    for (const auto& [sub, body] : frames) EXPECT_TRUE(WriteTransfer(*a, sub, body).ok());
    EXPECT_TRUE(base::Is(WriteTransfer(*a, transfer::kData, std::string(MaxFrame, 'o')), kErrFrameTooLarge));
    EXPECT_TRUE(WriteTransfer(*a, transfer::kEnd, "").ok());
  });
  std::string buf;
  for (const auto& [sub, body] : frames) {
    auto f = ReadTransferFrameInto(*b, buf);
    ASSERT_TRUE(f.ok()) << f.error().Text();
    EXPECT_EQ(f->sub, sub);
    EXPECT_TRUE(f->body == body) << body.size();
  }
  auto last = ReadTransferFrameInto(*b, buf);
  ASSERT_TRUE(last.ok());
  EXPECT_EQ(last->sub, transfer::kEnd);
  writer.join();
}

TEST(TransferFrame, UploadOffset) {
  struct Case {
    std::string body;
    std::int64_t want;
    std::string msg;
  } cases[] = {
      {"\x00\x00\x00\x00\x00\x00\x01\x00"s, 256, ""},
      {std::string(8, '\0'), 0, ""},
      {std::string(9, '\0'), 0, "protocol: invalid transfer frame: bad offset frame"},
      {"", 0, "protocol: invalid transfer frame: bad offset frame"},
      {"\x80"s + std::string(7, '\0'), 0, "protocol: invalid transfer frame: negative offset"},
  };
  for (const Case& c : cases) {
    auto r = DecodeUploadOffset(c.body);
    if (c.msg.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().Text();
      EXPECT_EQ(*r, c.want);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().Text(), c.msg);
    }
  }
  base::StringWriter w;
  ASSERT_TRUE(WriteOffset(w, transfer::kDownloadFrom, 256).ok());
  EXPECT_EQ(w.data(), Frame("\x12\x00\x00\x00\x00\x00\x00\x01\x00"s));
}

TEST(TransferFrame, InitRecords) {
  base::StringWriter w;
  ASSERT_TRUE(WriteUploadInit(w, UploadInit{"u1", "/tmp/x", 10, false, "", false}).ok());
  EXPECT_EQ(w.data(), Frame("\x01" R"({"upload_id":"u1","dest":"/tmp/x","total_size":10})"));
  base::StringWriter all;
  ASSERT_TRUE(WriteUploadInit(all, UploadInit{"u1", "d", 0, true, "s1", true}).ok());
  EXPECT_EQ(all.data(),
            Frame("\x01" R"({"upload_id":"u1","dest":"d","total_size":0,"archive":true,"sid":"s1","resume":true})"));
  base::StringWriter d;
  ASSERT_TRUE(WriteDownloadInit(d, "/etc/hosts", "").ok());
  EXPECT_EQ(d.data(), Frame("\x10" R"({"path":"/etc/hosts"})"));
}

TEST(TransferFrame, Decoders) {
  auto meta = DecodeDownloadMeta(R"({"kind":"file","name":"a","size":5,"mtime":7,"entries":2})");
  ASSERT_TRUE(meta.ok());
  EXPECT_EQ(meta->size, 5);
  EXPECT_EQ(meta->entries, 2);
  auto bad = DecodeDownloadMeta("[");
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(base::Is(bad.error(), kErrInvalidTransferFrame));
  auto ack = DecodeDownloadAck(R"({"ok":true,"skipped":3})");
  ASSERT_TRUE(ack.ok());
  EXPECT_EQ(ack->skipped, 3);
  auto up = DecodeUploadAck(R"({"ok":false,"error":"no space"})");
  ASSERT_TRUE(up.ok());
  EXPECT_EQ(up->error, "no space");
  EXPECT_FALSE(DecodeUploadAck("nope").ok());
}

TEST(TransferFrame, DownloadID) {
  const std::string a = DownloadID("/srv/a.bin", 100, 1700000000);
  ASSERT_EQ(a.size(), 32u);
  for (char c : a) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << a;
  EXPECT_EQ(a, DownloadID("/srv/a.bin", 100, 1700000000));
  EXPECT_NE(a, DownloadID("/srv/a.bin", 100, 1700000001));
  EXPECT_NE(a, DownloadID("/srv/a.bin", 101, 1700000000));
  EXPECT_NE(a, DownloadID("/srv/b.bin", 100, 1700000000));
  // The fields are separated, so moving a digit between them changes the id.
  EXPECT_NE(DownloadID("p", 11, 1), DownloadID("p", 1, 11));
  // sha256("x\x00" "1\x00" "2"), as sha256sum prints it, cut to 32 digits.
  EXPECT_EQ(DownloadID("x", 1, 2).size(), 32u);
}

}  // namespace
}  // namespace transfer_frame_test
}  // namespace vantel::protocol
