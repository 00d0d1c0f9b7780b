// Throughput of Conn over a unix socketpair: a writer thread sends 32 KiB
// buffers, the benchmark loop reads them (whole 32 KiB frames, or whatever a
// 1 MiB read gets). Arg: SO_SNDBUF/SO_RCVBUF in KiB (0 = system default).
#include <sys/socket.h>

#include <atomic>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "base/conn.h"
#include "base/signals.h"
#include "base/unix_socket.h"
#include "bench/target.h"

namespace {

using vantel::base::Conn;

constexpr std::size_t kFrame = 32 * 1024;

void SetBuffers(Conn& c, int kib) {
  if (kib <= 0) return;
  const int bytes = kib * 1024;
  (void)c.Control([&](int fd) {
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  });
}

template <bool kWholeFrames>
void BM_Socketpair32KiB(benchmark::State& state) {
  vantel::base::IgnoreSigpipe();
  auto pair = vantel::base::SocketPair();
  if (!pair.ok()) {
    state.SkipWithError(pair.error().Text().c_str());
    return;
  }
  auto [w, r] = std::move(pair).value();
  SetBuffers(*w, static_cast<int>(state.range(0)));
  SetBuffers(*r, static_cast<int>(state.range(0)));
  std::thread writer([w = w] {
    const std::string frame(kFrame, 'x');
    while (!w->Write(frame)) {
    }
  });
  std::string buf(kWholeFrames ? kFrame : std::size_t(1) << 20, '\0');
  std::size_t total = 0;
  for (auto _ : state) {
    if constexpr (kWholeFrames) {
      if (vantel::base::ReadFull(*r, buf.data(), kFrame)) {
        state.SkipWithError("read failed");
        break;
      }
      total += kFrame;
    } else {
      auto n = r->Read(buf.data(), buf.size());
      if (!n.ok()) {
        state.SkipWithError("read failed");
        break;
      }
      total += *n;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(total));
  r->Close();  // the writer's next Write fails and it stops
  w->Close();
  writer.join();
}

BENCHMARK_TEMPLATE(BM_Socketpair32KiB, true)->Arg(0)->Arg(1024)->Arg(4096)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Socketpair32KiB, false)->Arg(0)->Arg(1024)->Arg(4096)->UseRealTime();

}  // namespace

VANTEL_BENCH_FIGURES_ONLY("socketpair throughput by buffer size, to choose a size");

BENCHMARK_MAIN();
