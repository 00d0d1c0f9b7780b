// The take band is redrawn for every live frame held while a viewer's take
// box is up: building and rendering it at 200 columns must stay cheap.
#include <benchmark/benchmark.h>

#include "base/timefmt.h"
#include "cli/app/view_core/take_band.h"
#include "cli/internal/screen_text/mode_band/mode_band.h"
#include "bench/target.h"

namespace {

void BM_TakeBandRow200(benchmark::State& state) {
  using namespace vantel;
  const base::Time now = base::Time::FromUnix(1'700'000'100);
  protocol::ModeFrame f;
  f.mode = "view";
  f.writer = base::json::Raw(R"({"device":"laptop","kind":"tui","mode":"write"})");
  f.writer_input_at = base::Time::FromUnix(1'700'000'058, 250'000'000).FormatRFC3339Nano();
  std::optional<protocol::ModeFrame> frame = f;
  int held = 0;
  for (auto _ : state) {
    const mode_band::Band band = vantel::app::view_core::takeBandFor("laptop (tui)", false, frame, ++held, now);
    std::string row = vantel::app::view_core::takeBandRow(band, 200, 50);
    benchmark::DoNotOptimize(row);
  }
}
BENCHMARK(BM_TakeBandRow200);

}  // namespace

VANTEL_BENCH_FIGURES_ONLY("the take band's redraw, for comparison");

BENCHMARK_MAIN();
