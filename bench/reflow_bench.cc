// Time of one reflow of the primary screen and a full 2,000-line scrollback,
// alternating between 80 and 200 columns (one resize per iteration). The
// history mixes short lines, long soft-wrapped lines, wide characters and
// colours. Run with --benchmark_repetitions and read the medians.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "headless-term/terminal.h"
#include "bench/target.h"

namespace {

using vantel::term::MemoryScrollback;
using vantel::term::Terminal;

// Measures how long a terminal takes to re-wrap its screen and scrollback when its width changes.
// History generates the text from a fixed seed, so runs are comparable; both benchmarks write it
// at 80 columns before timing starts. One then alternates the two widths in the timed loop, the
// other times a single direction and undoes it off the clock.
std::string History(int lines) {
  std::string s;
  std::uint32_t x = 12345;
  auto next = [&x] {
    x = x * 1664525u + 1013904223u;
    // Drops the low eight bits, which repeat with short periods in a generator that wraps at a
    // power of two.
    return x >> 8;
  };
  for (int i = 0; i < lines; ++i) {
    std::uint32_t kind = next() % 10;
    // Of ten kinds, one gives no filler, five give 1 to 60 columns and four give 80 to 399. With
    // the closing "z" the long ones take at least 81 columns, so they wrap at 80; one of 150 fits
    // a single row at 200.
    int cols = kind == 0 ? 0 : kind < 6 ? static_cast<int>(next() % 60) + 1 : static_cast<int>(next() % 320) + 80;
    for (int used = 0; used < cols;) {
      switch (next() % 10) {
        case 0:
          s += "\xe4\xb8\xad";
          // A wide character takes two cells, so a line can pass its cols by one.
          used += 2;
          break;
        case 1:
          // Seven to nine bytes of colour codes around one visible cell, hence a single column
          // counted.
          s += "\x1b[3" + std::to_string(next() % 8) + "mc\x1b[m";
          ++used;
          break;
        case 2:
          s += ' ';
          ++used;
          break;
        default:
          s += static_cast<char>('a' + next() % 26);
          ++used;
      }
    }
    s += "z\r\n";
  }
  return s;
}

void BM_Reflow80To200(benchmark::State& state) {
  const int limit = static_cast<int>(state.range(0));
  auto sb = std::make_shared<MemoryScrollback>(limit);
  auto t = Terminal::New({vantel::term::WithSize(50, 80), vantel::term::WithScrollback(sb),
                          vantel::term::WithReflow(true)});
  (void)t->Write(History(limit * 2));
  int cols = 80;
  std::int64_t rows_in = 0;
  for (auto _ : state) {
    cols = cols == 80 ? 200 : 80;
    // Taken before the resize, because these are the rows the reflow has to read; the counter
    // below averages them over both widths.
    rows_in += sb->Len() + t->Rows();
    t->Resize(50, cols);
    benchmark::DoNotOptimize(t->Cell(0, 0));
  }
  state.counters["scrollback_lines"] = static_cast<double>(sb->Len());
  state.counters["rows_per_reflow"] =
      benchmark::Counter(static_cast<double>(rows_in), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Reflow80To200)->Arg(2000)->Unit(benchmark::kMillisecond);

// The two directions timed apart.
void BM_ReflowOneWay(benchmark::State& state) {
  const int from = static_cast<int>(state.range(0)), to = static_cast<int>(state.range(1));
  auto sb = std::make_shared<MemoryScrollback>(2000);
  auto t = Terminal::New({vantel::term::WithSize(50, 80), vantel::term::WithScrollback(sb),
                          vantel::term::WithReflow(true)});
  (void)t->Write(History(4000));
  // The terminal starts at 80 columns, so only the 200 to 80 case needs this first, untimed
  // resize.
  if (from != 80) t->Resize(50, from);
  for (auto _ : state) {
    t->Resize(50, to);
    state.PauseTiming();
    // Restores the starting width with the clock stopped, so each timed resize goes the same way.
    t->Resize(50, from);
    state.ResumeTiming();
  }
  state.counters["scrollback_lines"] = static_cast<double>(sb->Len());
}
BENCHMARK(BM_ReflowOneWay)->Args({80, 200})->Args({200, 80})->Unit(benchmark::kMillisecond);

}  // namespace

VANTEL_BENCH_FIGURES_ONLY("reflow cost by scrollback, for comparison");

BENCHMARK_MAIN();
