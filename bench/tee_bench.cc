// A screen model's feed of a busy shell's output: colour-heavy lines that
// scroll into the scrollback, lines erased and redrawn in place (a progress
// line), screens cleared, a scroll region set and reset. Argument 0 feeds a
// model without a transcript sink; argument 1 with a sink that counts the
// lines it gets, so the cost of the tee itself shows beside it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/colour_lines.h"
#include "core/screen/screen.h"
#include "bench/target.h"

namespace {

using namespace vantel;

constexpr std::size_t kTotal = std::size_t{8} << 20;

std::string BusyShellOutput(std::size_t n) {
  std::string out;
  out.reserve(n + 512);
  unsigned i = 0;
  while (out.size() < n) {
    for (int line = 0; line < 40 && out.size() < n; ++line) bench_rig::AppendColourLine(out, i);
    // A progress line redrawn in place.
    for (int p = 0; p <= 100; p += 10) out += "\r\x1b[Kbuilding " + std::to_string(p) + "%";
    out += "\r\n";
    // A long line that wraps.
    out += std::string(200, static_cast<char>('a' + i % 26)) + "\r\n";
    // A pager's region scroll and a clear.
    out += "\x1b[5;20r\x1b[20;1H\n\n\x1b[r\x1b[24;1H";
    if (i % 5 == 0) out += "\x1b[H\x1b[2J";
  }
  out.resize(n);
  return out;
}

void BM_ModelFeed(benchmark::State& state) {
  const std::string text = BusyShellOutput(kTotal);
  std::uint64_t lines = 0;
  for (auto _ : state) {
    auto m = state.range(0) == 0
                 ? screen::NewVTWithTranscript(80, 24, nullptr)
                 : screen::NewVTWithTranscript(80, 24, [&lines](const std::vector<screen::Cell>&) { ++lines; });
    for (std::size_t at = 0; at < text.size(); at += 32768) m->Feed(std::string_view(text).substr(at, 32768));
    benchmark::DoNotOptimize(m);
  }
  benchmark::DoNotOptimize(lines);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kTotal));
}
BENCHMARK(BM_ModelFeed)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

VANTEL_BENCH_FIGURES_ONLY("the transcript tee's cost beside the plain feed");

BENCHMARK_MAIN();
