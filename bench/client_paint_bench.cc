// Client painting: the painted picture of a dense 200 x 60 screen (serialise,
// parse, build; target ≤ 0.6 ms), and the painted output path fed 32 KiB
// frames of coloured, wrapping text (feed, picture, write; target ≥ 40 MB/s).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>

#include "bench/colour_lines.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/view_mode/client_paint.h"
#include "core/protocol/pty_frame.h"
#include "core/screen/screen.h"
#include "bench/target.h"

namespace {

using namespace vantel;

constexpr int kCols = 200, kRows = 60;

// Text whose colour changes every 7 characters, with double-width
// characters among it.
std::string ColouredRows(int rows, int cols, unsigned seed) {
  return bench_rig::ColouredRows(rows, cols, seed, 7, /*wide=*/true);
}

void BM_PaintedPicture(benchmark::State& state) {
  auto m = screen::NewVTWithTranscript(kCols, kRows, nullptr);
  m->Feed("\x1b[H" + ColouredRows(kRows - 1, kCols, 1));
  std::size_t n = 0;
  for (auto _ : state) {
    std::string pic = app::view_mode::PaintedPicture(*m, kCols, 0, nullptr);
    n = pic.size();
    benchmark::DoNotOptimize(pic);
  }
  state.counters["bytes"] = static_cast<double>(n);
}

void BM_PaintedOutput(benchmark::State& state) {
  auto s = std::make_shared<app::attach::AttachSession>();
  s->stream.hooks.terminal_size = [] { return app::session::WireSize{kCols, kRows}; };
  s->paint.on.store(true);
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  s->out.out_fd = null_fd;
  // 32 KiB frames of long lines that wrap at the screen's width.
  std::string frame;
  unsigned seed = 7;
  while (frame.size() < 32 * 1024) frame += ColouredRows(1, kCols + 37, seed++);
  frame.resize(32 * 1024);
  const app::session::FrameRoute route = app::view_mode::RouteFrame(*s, false, frame);
  for (auto _ : state) {
    std::lock_guard lk(s->stdout_mu);
    app::view_mode::WritePaintedFrameLocked(*s, protocol::pty::kLiveOutput, false, frame, route,
                                            app::session::ScreenMove{});
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frame.size()));
  ::close(null_fd);
}

BENCHMARK(BM_PaintedPicture)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PaintedOutput)->Unit(benchmark::kMicrosecond);

}  // namespace

VANTEL_BENCH_TARGET(R"(ms("BM_PaintedPicture") <= 0.6)");
VANTEL_BENCH_TARGET(R"(mbps("BM_PaintedOutput") >= 40)");

BENCHMARK_MAIN();
