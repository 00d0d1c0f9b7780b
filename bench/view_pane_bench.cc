// View mode: one paint of a 120 x 40 writer's screen with four screens of
// scrollback (grid, viewport, band, frame; target ≤ 0.3 ms median), and 50 MB
// of 4 KiB frames through the viewer's output path into a null writer
// (feed every frame, paint the newest queued; target ≥ 20 MB/s).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "base/unix_socket.h"
#include "bench/attach_output_rig.h"
#include "bench/colour_lines.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/view_mode/view_pane.h"
#include "bench/target.h"

namespace {

using namespace vantel;

constexpr int kCols = 120, kRows = 40;

// Coloured text, a pen change every 9 characters.
std::string ColouredRows(int rows, int cols, unsigned seed) {
  return bench_rig::ColouredRows(rows, cols, seed, 9, /*wide=*/false);
}

void BM_ViewPaint(benchmark::State& state) {
  app::view_core::ViewPane pane;
  pane.HoldSize(kCols, kRows);
  // Five screens of output: four in the scrollback, one live.
  pane.Feed(true, ColouredRows(5 * kRows, kCols, 3), kCols, kRows);
  pane.writer = "laptop (tui)";
  std::size_t n = 0;
  for (auto _ : state) {
    std::string frame = pane.Frame(80, 24);
    n = frame.size();
    benchmark::DoNotOptimize(frame);
  }
  state.counters["bytes"] = static_cast<double>(n);
  state.counters["scrollback"] = static_cast<double>(pane.Grid().scrollback);
}

// The viewer's output path as it runs: 4 KiB frames from a socketpair
// through the frame reader, the filters and the draw thread, which feeds
// every frame to the view model and paints the newest of those queued.
// Counted from the first frame written to the end of the stream drawn.
void BM_WriteViewFrame(benchmark::State& state) {
  constexpr std::size_t kTotal = 50u * 1000 * 1000;
  constexpr std::size_t kFrame = 4096;
  std::string text;
  unsigned seed = 11;
  while (text.size() < kTotal) text += ColouredRows(1, kCols, seed++);
  text.resize(kTotal);
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  for (auto _ : state) {
    std::shared_ptr<app::attach::AttachSession> s = bench_rig::WiredAttach();
    s->stream.hooks.terminal_size = [] { return app::session::WireSize{80, 24}; };
    s->out.out_fd = null_fd;
    write_gate::Writer laptop;
    laptop.device = "laptop";
    (void)s->wgate.Demote(laptop);
    {
      std::lock_guard lk(s->stdout_mu);
      s->view.pane.HoldSize(kCols, kRows);
    }
    auto pair = base::SocketPair();
    if (!pair.ok()) {
      state.SkipWithError("socketpair");
      return;
    }
    std::shared_ptr<base::Conn> daemon = pair->first, client = pair->second;
    const auto start = std::chrono::steady_clock::now();
    bench_rig::StreamFrames(state, s, daemon, client, text, kFrame, nullptr);
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kTotal));
  ::close(null_fd);
}

BENCHMARK(BM_ViewPaint)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_WriteViewFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

VANTEL_BENCH_TARGET(R"(ms("BM_ViewPaint") <= 0.3)");
VANTEL_BENCH_TARGET(R"(mbps("BM_WriteViewFrame") >= 20)");

BENCHMARK_MAIN();
