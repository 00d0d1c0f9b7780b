// The attach's output side with the dock strip up against the same output
// without it: 100 MB of colour-heavy terminal output in 32 KiB live-output
// frames from a socketpair, through the frame reader, the output filters,
// the clamp and the output queue, drained to a pipe. Docked, every chunk is
// wrapped in the cursor restore, the region and the box caret. Target: the
// docked run within 5% of the undocked one.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/attach_output_rig.h"
#include "bench/target.h"

namespace {

using namespace vantel;

constexpr std::size_t kTotal = std::size_t{100} * 1000 * 1000;

void RunOutput(benchmark::State& state, bool docked) {
  static const std::string text = bench_rig::ColourHeavyOutput(kTotal);
  bench_rig::RunAttachOutput(state, text, 30, [docked](app::attach::AttachSession& s) {
    s.stream.hooks.terminal_size = [] { return app::session::WireSize{80, 30}; };
    if (!docked) return;
    app::attach::DockRecord& d = s.composer.dock;
    d.armed.store(true);
    d.enabled.store(true);
    d.rows.store(30);
    d.input_rows.store(1);
    d.caret_row.store(28);
    d.caret_col.store(3);
    d.strip.store(true);
  });
}

void BM_Undocked100MB(benchmark::State& state) { RunOutput(state, false); }
void BM_Docked100MB(benchmark::State& state) { RunOutput(state, true); }
BENCHMARK(BM_Undocked100MB)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Docked100MB)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

VANTEL_BENCH_TARGET(R"(ms("BM_Docked100MB") <= 1.05 * ms("BM_Undocked100MB"))");

BENCHMARK_MAIN();
