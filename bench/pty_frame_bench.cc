// Terminal frames over a unix socketpair: 1 GiB of 32 KiB output frames, and
// one-byte input frames (keystrokes).
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <thread>

#include "base/unix_socket.h"
#include "core/protocol/pty_frame.h"
#include "bench/target.h"

namespace {

using namespace vantel;

// Sends one frame per iteration from the benchmark thread while a second thread reads them at the
// other end of a socket pair. Closing the write side ends the reader, whose count is then checked
// against the iterations.
void PTYFramesOverSocketPair(benchmark::State& state, std::size_t size, std::uint8_t type) {
  auto pair = base::SocketPair();
  if (!pair.ok()) {
    state.SkipWithError(pair.error().Text().c_str());
    return;
  }
  std::shared_ptr<base::Conn> a = pair->first;
  std::shared_ptr<base::Conn> b = pair->second;
  const std::string payload(size, 'x');
  std::atomic<std::int64_t> frames_read{0};
  // Reads alongside the writer: a socket buffer is finite, so writes without a reader would soon
  // block.
  std::thread reader([&] {
    for (;;) {
      auto f = protocol::ReadPTYFrame(*b);
      if (!f.ok()) return;
      frames_read.fetch_add(1, std::memory_order_relaxed);
    }
  });
  for (auto _ : state) {
    if (base::Error err = protocol::WritePTYFrame(*a, type, payload)) {
      state.SkipWithError(err.Text().c_str());
      // Leaves the loop but not the function, as the reader must still be joined before its
      // std::thread is destroyed.
      break;
    }
  }
  (void)a->CloseWrite();
  // Returns only once the reader has met the end of the stream, so the count below is final.
  reader.join();
  if (frames_read.load() != state.iterations()) state.SkipWithError("frames lost");
  // Counts five bytes per frame beyond the payload: 32,773 for a 32 KiB one.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size + 5));
  state.SetItemsProcessed(state.iterations());
}

// 32768 iterations of 32 KiB = 1 GiB.
void BM_PTYOutput32KiB_1GiB(benchmark::State& state) {
  PTYFramesOverSocketPair(state, 32 * 1024, protocol::pty::kLiveOutput);
}
BENCHMARK(BM_PTYOutput32KiB_1GiB)->Iterations(32768)->UseRealTime();

void BM_PTYInput1Byte(benchmark::State& state) { PTYFramesOverSocketPair(state, 1, protocol::pty::kInput); }
BENCHMARK(BM_PTYInput1Byte)->UseRealTime();

}  // namespace

VANTEL_BENCH_FIGURES_ONLY("terminal frame throughput, for comparison");

BENCHMARK_MAIN();
