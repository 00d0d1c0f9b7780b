// The upload stream's own cost: 1 GiB through streamUploadPlan and IdleConn
// (a deadline on every read and write) over a unix socketpair to an
// in-process peer that answers offset 0, reads every frame and acknowledges
// (target: at least 1 GB/s). The source is memory, so no disk is timed.
#include <benchmark/benchmark.h>

#include <cstring>
#include <thread>

#include "base/io.h"
#include "base/unix_socket.h"
#include "cli/internal/transfers/transfer/idle_conn.h"
#include "cli/internal/transfers/transfer/upload_stream.h"
#include "core/protocol/transfer_frame.h"
#include "bench/target.h"

namespace {

using namespace vantel;
using namespace std::chrono_literals;

constexpr std::int64_t kTotal = std::int64_t(1) << 30;

// size bytes of one repeated 1 MiB block.
class RepeatSource final : public protocol::UploadSource {
 public:
  explicit RepeatSource(std::int64_t size) : size_(size), block_(1 << 20, 'v') {}
  base::Error Seek(std::int64_t offset) override {
    pos_ = offset;
    return {};
  }
  base::Result<std::size_t> Read(char* buf, std::size_t n) override {
    if (pos_ >= size_) return base::kEOF;
    const std::size_t k = static_cast<std::size_t>(std::min<std::int64_t>({static_cast<std::int64_t>(n),
                                                                             size_ - pos_,
                                                                             static_cast<std::int64_t>(block_.size())}));
    std::memcpy(buf, block_.data(), k);
    pos_ += static_cast<std::int64_t>(k);
    return k;
  }

 private:
  std::int64_t size_;
  std::int64_t pos_ = 0;
  std::string block_;
};

// The daemon's side of one upload: offset 0, every byte read (frames
// followed by their length prefixes, the bodies skipped in place), an ok
// ack after the end frame.
void Peer(base::Conn& c) {
  std::string buf(4 << 20, '\0');
  std::size_t have = 0;     // bytes in buf
  std::uint64_t skip = 0;   // body bytes of the current frame still to come
  bool init_seen = false;
  for (;;) {
    base::Result<std::size_t> n = c.Read(buf.data() + have, buf.size() - have);
    if (!n.ok()) return;
    have += *n;
    std::size_t at = 0;
    for (;;) {
      if (skip > 0) {
        const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(skip, have - at));
        skip -= k;
        at += k;
        if (skip > 0) break;
      }
      if (have - at < 5) break;
      const auto* p = reinterpret_cast<const unsigned char*>(buf.data() + at);
      const std::uint64_t len = (std::uint64_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
      const unsigned char sub = p[4];
      at += 5;
      skip = len - 1;
      if (!init_seen) {
        init_seen = true;
        if (protocol::WriteOffset(c, protocol::transfer::kUploadOffset, 0)) return;
      } else if (sub == protocol::transfer::kEnd) {
        (void)protocol::WriteTransfer(c, protocol::transfer::kUploadAck, R"({"ok":true})");
        return;
      }
    }
    std::memmove(buf.data(), buf.data() + at, have - at);
    have -= at;
  }
}

void BM_UploadStreamOneGiB(benchmark::State& state) {
  for (auto _ : state) {
    auto pair = base::SocketPair();
    if (!pair.ok()) {
      state.SkipWithError("socketpair");
      return;
    }
    std::thread peer([&] { Peer(*pair->second); });
    transfer::IdleConn io(pair->first, "upload", 60s, 30s);
    RepeatSource src(kTotal);
    base::Error err = transfer::streamUploadPlan(
        io, io, src, transfer::uploadPlan{.uploadID = transfer::uploadID("bench", kTotal), .dest = "bench", .size = kTotal});
    peer.join();
    if (err) {
      state.SkipWithError(err.Text().c_str());
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * kTotal);
}
BENCHMARK(BM_UploadStreamOneGiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

VANTEL_BENCH_TARGET(R"(mbps("BM_UploadStreamOneGiB") >= 1000)");

BENCHMARK_MAIN();
