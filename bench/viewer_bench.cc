// The stand-alone viewer's transcript fill: 100,000 lines arriving as 1,000
// pages in shuffled order, its kept tail handed on to the cache as one
// contiguous run (target: under 50 ms for the whole fill).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "cli/app/viewer/viewer_transcript.h"
#include "bench/target.h"

namespace {

using namespace vantel;

constexpr int kPages = 1000;
constexpr int kPageLines = 100;

void BM_CommitRunShuffledPages(benchmark::State& state) {
  std::vector<app::viewer::TranscriptPage> pages;
  for (int p = 0; p < kPages; ++p) {
    app::viewer::TranscriptPage page{static_cast<std::int64_t>(p) * kPageLines, {}};
    for (int i = 0; i < kPageLines; ++i) page.lines.push_back("transcript line " + std::to_string(p * kPageLines + i));
    pages.push_back(std::move(page));
  }
  std::mt19937 rng(7);
  std::shuffle(pages.begin(), pages.end(), rng);
  std::int64_t handed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<app::viewer::TranscriptPage> copy = pages;
    app::viewer::TranscriptFill fill;
    state.ResumeTiming();
    handed = 0;
    for (app::viewer::TranscriptPage& p : copy) {
      for (const app::viewer::TranscriptPage& ready : fill.add(std::move(p), kPages * kPageLines, false)) {
        handed += static_cast<std::int64_t>(ready.lines.size());
      }
    }
    benchmark::DoNotOptimize(handed);
  }
  // The transcript is 100,000 lines long: its last 50,000 are handed on.
  if (handed != app::viewer::kTranscriptKeepLines) state.SkipWithError("not the kept tail was handed on");
  state.counters["lines"] = static_cast<double>(handed);
}
BENCHMARK(BM_CommitRunShuffledPages)->Unit(benchmark::kMillisecond);

}  // namespace

VANTEL_BENCH_TARGET(R"(ms("BM_CommitRunShuffledPages") < 50)");

BENCHMARK_MAIN();
