// The attach's output side at full speed: 64 MiB of colour-heavy terminal
// output in 32 KiB live-output frames from a socketpair, through the frame
// reader, the output filters, the mode trackers, the cursor tracker, the
// clamp and the output queue, drained to a pipe. Counted from the first
// frame written to the last byte read from the pipe. Target: 200 MB/s.
// Argument 1 keeps the drawn-row log on, as an attach with copy joining
// (the default) does; argument 2 at 0 runs without the kept screen model
// (the screen a closing box is drawn back from), to show what it costs.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/attach_output_rig.h"
#include "cli/internal/terminal/drawn_rows/drawn_rows.h"

namespace {

using namespace vantel;

constexpr std::size_t kTotal = std::size_t{64} << 20;

void BM_AttachOutput64MiB(benchmark::State& state) {
  const std::string text = bench_rig::ColourHeavyOutput(kTotal);
  const bool log_on = state.range(0) != 0;
  const bool kept_on = state.range(1) != 0;
  bench_rig::RunAttachOutput(state, text, 24, [log_on, kept_on](app::attach::AttachSession& s) {
    if (log_on) s.drawn_log = drawn_rows::New();
    if (!kept_on) s.kept.reset();
  });
}
BENCHMARK(BM_AttachOutput64MiB)
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({1, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
