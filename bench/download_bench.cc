// A download of 1 GiB over a socketpair from a peer thread that plays the
// daemon (meta, 1 MiB data frames, end, ack): the client's frame loop with
// the per-chunk caps, into a part file on the temporary folder's disk
// (target: 800 MB/s or more).
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <string>
#include <thread>

#include "base/fd.h"
#include "base/json.h"
#include "base/testing.h"
#include "base/unix_socket.h"
#include "cli/internal/transfers/transfer/download_parts.h"
#include "cli/internal/transfers/transfer/upload_dest.h"
#include "core/protocol/transfer_frame.h"
#include "core/protocol/transfer_run.h"
#include "bench/target.h"

namespace {

using namespace vantel;

constexpr std::int64_t kTotal = std::int64_t{1} << 30;
constexpr std::size_t kFrame = 1 << 20;

// The daemon's side of one download of kTotal bytes.
void Serve(base::Conn& c) {
  (void)protocol::ReadTransferFrame(c);  // init
  protocol::DownloadMeta meta{.kind = "file", .name = "big.bin", .size = kTotal, .mtime = 1};
  (void)protocol::WriteTransfer(c, protocol::transfer::kDownloadMeta, *base::json::Marshal(meta));
  (void)protocol::ReadTransferFrame(c);  // offset
  const std::string chunk(kFrame, 'd');
  for (std::int64_t sent = 0; sent < kTotal; sent += static_cast<std::int64_t>(kFrame)) {
    if (protocol::WriteTransfer(c, protocol::transfer::kData, chunk)) return;
  }
  (void)protocol::WriteTransfer(c, protocol::transfer::kEnd, "");
  (void)protocol::WriteTransfer(c, protocol::transfer::kDownloadAck, R"({"ok":true})");
}

class PartFile final : public protocol::DownloadSink {
 public:
  explicit PartFile(const std::string& path)
      : fd_(::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600)) {}
  base::Result<std::int64_t> Begin(const protocol::DownloadMeta& meta) override {
    meta_ = meta;
    return 0;
  }
  base::Error Write(std::string_view data) override {
    received_ += static_cast<std::int64_t>(data.size());
    transfer::FdWriter w(fd_.get());
    return transfer::writeDownloadChunk(w, data, received_, 0, 0, meta_);
  }

 private:
  base::Fd fd_;
  protocol::DownloadMeta meta_;
  std::int64_t received_ = 0;
};

void BM_DownloadOneGiB(benchmark::State& state) {
  testing::TempDir dir;
  for (auto _ : state) {
    auto pair = base::SocketPair();
    if (!pair.ok()) {
      state.SkipWithError("socketpair");
      return;
    }
    auto [client, peer] = *pair;
    std::thread daemon([peer = peer] { Serve(*peer); });
    PartFile sink(dir.Join("big.part"));
    auto r = protocol::RunDownload(*client, *client, "big.bin", "", sink);
    daemon.join();
    if (!r.ok() || r->received != kTotal) state.SkipWithError("download failed");
    state.PauseTiming();
    (void)::unlink(dir.Join("big.part").c_str());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * kTotal);
}
BENCHMARK(BM_DownloadOneGiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

VANTEL_BENCH_TARGET(R"(mbps("BM_DownloadOneGiB") >= 800)");

BENCHMARK_MAIN();
