// A download of 1 GiB over a socketpair from a peer thread that plays the
// daemon (meta, 1 MiB data frames, end, ack): the client's frame loop with
// the per-chunk caps, into a part file on the temporary folder's disk.
// Target: 800 MB/s or more; where the machine's own path from a socket to
// that disk carries less, at least 0.9 times it ("vs_bare": each round runs
// beside a bare round, the same peer's bytes read straight off the socket
// into the same file with plain reads and writes; the best round of each is
// compared, and bare_bytes_per_second is that path's mean rate).
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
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

// The bare path: every byte the peer sends, read off the socket in 1 MiB
// reads and written to the file as it comes; the time it took, or 0.
double BareRound(const std::string& path) {
  auto pair = base::SocketPair();
  if (!pair.ok()) return 0;
  auto [client, peer] = *pair;
  const auto t0 = std::chrono::steady_clock::now();
  std::thread daemon([peer = peer] { Serve(*peer); });
  (void)protocol::WriteTransfer(*client, protocol::transfer::kDownloadInit, "{}");
  (void)protocol::WriteTransfer(*client, protocol::transfer::kDownloadFrom, "{}");
  base::Fd out(::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600));
  std::string buf(kFrame, '\0');
  std::int64_t got = 0;
  const std::int64_t want = kTotal;  // the frame headers beside it are a few kilobytes
  while (got < want) {
    base::Result<std::size_t> n = client->Read(buf.data(), buf.size());
    if (!n.ok() || *n == 0) break;
    if (::write(out.get(), buf.data(), *n) != static_cast<ssize_t>(*n)) break;
    got += static_cast<std::int64_t>(*n);
  }
  (void)client->Close();
  daemon.join();
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  (void)::unlink(path.c_str());
  return got >= want ? took : 0;
}

void BM_DownloadOneGiB(benchmark::State& state) {
  testing::TempDir dir;
  double took_all = 0, bare_all = 0, took_best = 0, bare_best = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const double bare = BareRound(dir.Join("bare.part"));
    state.ResumeTiming();
    if (bare <= 0) {
      state.SkipWithError("the bare round failed");
      return;
    }
    bare_all += bare;
    bare_best = bare_best > 0 ? std::min(bare_best, bare) : bare;
    const auto t0 = std::chrono::steady_clock::now();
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
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    took_all += took;
    took_best = took_best > 0 ? std::min(took_best, took) : took;
    if (!r.ok() || r->received != kTotal) state.SkipWithError("download failed");
    state.PauseTiming();
    (void)::unlink(dir.Join("big.part").c_str());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * kTotal);
  // The best round of each: the disk is shared, and another program's
  // writing back holds up whichever round it falls in.
  state.counters["vs_bare"] = took_best > 0 ? bare_best / took_best : 0;
  state.counters["bare_bytes_per_second"] =
      bare_all > 0 ? static_cast<double>(state.iterations() * kTotal) / bare_all : 0;
}
BENCHMARK(BM_DownloadOneGiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

VANTEL_BENCH_TARGET(R"(mbps("BM_DownloadOneGiB") >= 800)");

BENCHMARK_MAIN();
