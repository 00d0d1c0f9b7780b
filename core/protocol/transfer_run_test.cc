// Upload and download runs against the daemon stand-in over a real socket.
#include "core/protocol/transfer_run.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/conn.h"
#include "core/protocol/init_line.h"
#include "standin/harness.h"

namespace vantel::protocol {
namespace transfer_run_test {
namespace {

class MemorySource : public UploadSource {
 public:
  explicit MemorySource(std::string data) : data_(std::move(data)) {}
  base::Error Seek(std::int64_t offset) override {
    pos_ = static_cast<std::size_t>(offset);
    return {};
  }
  base::Result<std::size_t> Read(char* buf, std::size_t n) override {
    if (pos_ >= data_.size()) return base::kEOF;
    const std::size_t k = std::min(n, data_.size() - pos_);
    data_.copy(buf, k, pos_);
    pos_ += k;
    return k;
  }

 private:
  std::string data_;
  std::size_t pos_ = 0;
};

// A sink holding a partial file: it resumes from its size when the meta
// matches what the partial was started for.
class PartialSink : public DownloadSink {
 public:
  PartialSink(std::string held, std::string for_id) : data(std::move(held)), for_id_(std::move(for_id)) {}
  base::Result<std::int64_t> Begin(const DownloadMeta& meta) override {
    if (DownloadID(path, meta.size, meta.mtime) != for_id_) data.clear();
    return static_cast<std::int64_t>(data.size());
  }
  base::Error Write(std::string_view d) override {
    data.append(d);
    return {};
  }
  std::string path = "/srv/f.txt";
  std::string data;

 private:
  std::string for_id_;
};

class DecliningSink : public DownloadSink {
 public:
  base::Result<std::int64_t> Begin(const DownloadMeta&) override { return kErrDownloadCancelled; }
  base::Error Write(std::string_view) override { return {}; }
};

struct Stream {
  std::unique_ptr<standin::DaemonStandin> daemon;
  std::shared_ptr<base::Conn> conn;
};

Stream Open(const std::string& scenario, const std::string& kind) {
  standin::Options opts;
  opts.scenario_json = scenario;
  auto d = standin::DaemonStandin::Start(opts);
  EXPECT_TRUE(d.ok()) << d.error().Text();
  if (!d.ok()) return {};
  auto c = (*d)->Dial();
  EXPECT_TRUE(c.ok());
  InitLine line;
  line.kind = kind;
  EXPECT_TRUE(EncodeInitLine(**c, line).ok());
  return Stream{std::move(*d), *c};
}

// Data bytes the client sent, from the stand-in's frame log.
std::int64_t DataFramesIn(standin::DaemonStandin& d, int* frames) {
  auto log = d.FrameLog();
  EXPECT_TRUE(log.ok());
  std::int64_t bytes = 0;
  *frames = 0;
  for (const auto& l : *log) {
    if (l.dir == "in" && l.kind == "frame" && !l.payload().empty() && l.payload()[0] == 3) {
      ++*frames;
      bytes += l.len - 1;
    }
  }
  return bytes;
}

TEST(TransferRun, UploadResumesSendingOnlyTheMissingBytes) {
  struct Case {
    std::int64_t offset;
    int want_frames;
  } cases[] = {{0, 4}, {40000, 2}, {100000, 0}};
  for (const Case& c : cases) {
    Stream s = Open(R"({"upload":{"resume_offset":)" + std::to_string(c.offset) + "}}", "upload");
    ASSERT_TRUE(s.conn);
    MemorySource src(std::string(100000, 'u'));
    UploadInit init{"u1", "/tmp/dest", 100000, false, "", true};
    auto r = RunUpload(*s.conn, *s.conn, init, src, 32768);
    ASSERT_TRUE(r.ok()) << r.error().Text();
    EXPECT_EQ(r->offset, c.offset);
    EXPECT_EQ(r->sent, 100000 - c.offset);
    s.conn->Close();
    ASSERT_TRUE(s.daemon->Stop().ok());
    int frames = 0;
    EXPECT_EQ(DataFramesIn(*s.daemon, &frames), 100000 - c.offset);
    EXPECT_EQ(frames, c.want_frames) << c.offset;
  }
}

TEST(TransferRun, UploadHooksSeeTheResumeEveryFrameAndTheEnd) {
  Stream s = Open(R"({"upload":{"resume_offset":40000}})", "upload");
  ASSERT_TRUE(s.conn);
  MemorySource src(std::string(100000, 'u'));
  UploadInit init{"u1", "/tmp/dest", 100000, false, "", true};
  std::vector<std::int64_t> seen;
  int acks_awaited = 0;
  UploadHooks hooks{.progress = [&](std::int64_t done, std::int64_t total) {
                      EXPECT_EQ(total, 100000);
                      seen.push_back(done);
                    },
                    .before_ack = [&] { ++acks_awaited; }};
  auto r = RunUpload(*s.conn, *s.conn, init, src, 32768, hooks);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(seen, (std::vector<std::int64_t>{40000, 72768, 100000}));
  EXPECT_EQ(acks_awaited, 1);
}

TEST(TransferRun, AGateStopsBeforeTheNextDataFrameWithTheCallersError) {
  Stream s = Open("{}", "upload");
  ASSERT_TRUE(s.conn);
  MemorySource src(std::string(100000, 'u'));
  UploadInit init{"u1", "/tmp/dest", 100000, false, "", true};
  const base::Error stop = base::MakeError("stopped here");
  int asked = 0;
  UploadHooks hooks{.gate = [&]() -> base::Error { return ++asked == 3 ? stop : base::Error(); }};
  auto r = RunUpload(*s.conn, *s.conn, init, src, 32768, hooks);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.error(), stop)) << r.error().Text();
  s.conn->Close();
  ASSERT_TRUE(s.daemon->Stop().ok());
  int frames = 0;
  EXPECT_EQ(DataFramesIn(*s.daemon, &frames), 2 * 32768);
  EXPECT_EQ(frames, 2);
}

TEST(TransferRun, UploadErrors) {
  struct Case {
    std::string scenario;
    bool resume;
    std::int64_t source_size;
    std::string msg;
  } cases[] = {
      {R"({"upload":{"resume_offset":100}})", false, 10, "upload: daemon reported resume offset 100, only 0 is supported"},
      {R"({"upload":{"resume_offset":101}})", true, 100, "upload: daemon reported resume offset 101 past the size 100"},
      {R"({"upload":{"refuse":"quota exceeded"}})", false, 10, "quota exceeded"},
      {R"({"upload":{"reject":"checksum mismatch"}})", false, 10, "checksum mismatch"},
      {R"({})", false, 7, "upload: sent 7 bytes, expected 10 (source truncated?)"},
  };
  for (const Case& c : cases) {
    Stream s = Open(c.scenario, "upload");
    ASSERT_TRUE(s.conn);
    MemorySource src(std::string(static_cast<std::size_t>(c.source_size), 'x'));
    UploadInit init{"u2", "/tmp/d", c.resume ? 100 : 10, false, "", c.resume};
    auto r = RunUpload(*s.conn, *s.conn, init, src);
    ASSERT_FALSE(r.ok()) << c.scenario;
    EXPECT_EQ(r.error().Text(), c.msg);
    if (c.scenario.find("refuse") != std::string::npos || c.scenario.find("reject") != std::string::npos) {
      ASSERT_NE(base::As<TransferRejected>(r.error()), nullptr);
    }
  }
}

TEST(TransferRun, DownloadContinuesAMatchingPartialFile) {
  const std::string scenario =
      R"({"download":{"files":{"/srv/f.txt":{"data":"0123456789","mtime":5}},"skipped":1}})";
  {
    Stream s = Open(scenario, "download");
    ASSERT_TRUE(s.conn);
    PartialSink sink("012345", DownloadID("/srv/f.txt", 10, 5));
    auto r = RunDownload(*s.conn, *s.conn, "/srv/f.txt", "", sink);
    ASSERT_TRUE(r.ok()) << r.error().Text();
    EXPECT_EQ(r->offset, 6);
    EXPECT_EQ(r->received, 4);
    EXPECT_EQ(r->skipped, 1);
    EXPECT_EQ(sink.data, "0123456789");
  }
  {
    // A partial started for another modification time is not reused.
    Stream s = Open(scenario, "download");
    ASSERT_TRUE(s.conn);
    PartialSink sink("xxxx", DownloadID("/srv/f.txt", 10, 4));
    auto r = RunDownload(*s.conn, *s.conn, "/srv/f.txt", "", sink);
    ASSERT_TRUE(r.ok()) << r.error().Text();
    EXPECT_EQ(r->offset, 0);
    EXPECT_EQ(sink.data, "0123456789");
  }
}

TEST(TransferRun, DownloadErrors) {
  struct Case {
    std::string scenario;
    std::string msg;
  } cases[] = {
      {R"({"download":{"files":{}}})", "download: no such file: /srv/f.txt"},
      {R"({"download":{"files":{"/srv/f.txt":{"data":"ab"}},"meta":{"size":-1}}})", "download: negative meta size -1"},
      {R"({"download":{"files":{"/srv/f.txt":{"data":"ab"}},"reject":"read error"}})", "download rejected: read error"},
  };
  for (const Case& c : cases) {
    Stream s = Open(c.scenario, "download");
    ASSERT_TRUE(s.conn);
    PartialSink sink("", "");
    auto r = RunDownload(*s.conn, *s.conn, "/srv/f.txt", "", sink);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), c.msg);
  }
  Stream s = Open(R"({"download":{"files":{"/srv/f.txt":{"data":"ab"}}}})", "download");
  ASSERT_TRUE(s.conn);
  DecliningSink no;
  auto r = RunDownload(*s.conn, *s.conn, "/srv/f.txt", "", no);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.error(), kErrDownloadCancelled));
  EXPECT_EQ(r.error().Text(), "download: cancelled by user");
  s.conn->Close();
  ASSERT_TRUE(s.daemon->Stop().ok());
  auto log = s.daemon->FrameLog();
  ASSERT_TRUE(log.ok());
  bool cancelled = false;
  for (const auto& l : *log) cancelled = cancelled || l.note == "download cancelled";
  EXPECT_TRUE(cancelled);
}

}  // namespace
// A sink that answers a fixed offset and counts its closes.
struct CountingSink final : DownloadSink {
  explicit CountingSink(std::int64_t from) : from(from) {}
  base::Result<std::int64_t> Begin(const DownloadMeta&) override { return from; }
  base::Error Write(std::string_view d) override {
    data += d;
    return {};
  }
  base::Error Close() override {
    ++closes;
    return {};
  }
  std::int64_t from;
  std::string data;
  int closes = 0;
};

TEST(TransferRun, DownloadClosesItsSinkOnceAndRefusesANegativeOffset) {
  const std::string scenario = R"({"download":{"files":{"/srv/f.txt":{"data":"0123456789"}}}})";
  struct Case {
    std::int64_t from;
    std::string err;
    std::string data;
  } cases[] = {{0, "", "0123456789"}, {4, "", "456789"}, {-1, "download: negative resume offset -1", ""}};
  for (const Case& c : cases) {
    Stream s = Open(scenario, "download");
    ASSERT_TRUE(s.conn);
    CountingSink sink(c.from);
    auto r = RunDownload(*s.conn, *s.conn, "/srv/f.txt", "", sink);
    EXPECT_EQ(r.ok() ? std::string() : r.error().Text(), c.err);
    EXPECT_EQ(sink.data, c.data);
    EXPECT_EQ(sink.closes, 1) << c.from;
  }
}

}  // namespace transfer_run_test
}  // namespace vantel::protocol
