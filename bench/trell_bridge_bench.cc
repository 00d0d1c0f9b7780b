// One flush of the trell status bridge carrying 63 children: the prompt
// mark that re-sends every working child, in one write (target: 50 µs).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "cli/app/host_terminal/host_terminal_bridge.h"
#include "bench/target.h"

namespace {

void BM_FlushSixtyThreeChildren(benchmark::State& state) {
  std::size_t written = 0;
  vantel::app::host_terminal::StatusBridge bridge([&](const std::string& b) { written += b.size(); },
                                                  [] { return false; }, [] { return false; });
  std::vector<vantel::program_status::Record> kids;
  for (int i = 0; i < 63; ++i) {
    vantel::program_status::Record r;
    r.ID = "build/step-" + std::to_string(100 + i);
    r.State = "working";
    r.App = "make";
    r.Msg = "compiling unit " + std::to_string(i);
    r.Title = "alice@box · web";
    r.Progress = i;
    kids.push_back(r);
  }
  bridge.SetChildren(kids);
  written = 0;
  for (auto _ : state) bridge.PromptMark();
  // Every flush carries all 63 children again.
  state.counters["bytes_per_flush"] =
      benchmark::Counter(static_cast<double>(written) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_FlushSixtyThreeChildren);

}  // namespace

VANTEL_BENCH_TARGET(R"(us("BM_FlushSixtyThreeChildren") <= 50)");

BENCHMARK_MAIN();
