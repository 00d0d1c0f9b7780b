// A painted 200 x 60 screen on its way through client painting: the model's
// serialisation, the grid's parse of those bytes, the render of the full
// viewport, and the three in a row. Argument 0 colours the text with named
// and palette colours (short pens), 1 with 24-bit foreground and background
// (pens too long for a string's inline buffer).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "cli/internal/terminal/screen_grid/grid.h"
#include "core/screen/screen.h"
#include "bench/target.h"

namespace {

using namespace vantel;

constexpr int kCols = 200, kRows = 60;

// Every row full of text whose colour changes every 7 characters, with a few
// double-width characters among it.
std::unique_ptr<screen::Model> ColouredModel(bool truecolour) {
  auto m = screen::NewVTWithTranscript(kCols, kRows, nullptr);
  std::string out;
  unsigned k = 1;
  for (int r = 0; r < kRows; ++r) {
    out += "\x1b[" + std::to_string(r + 1) + ";1H";
    for (int c = 0; c < kCols;) {
      k = k * 1103515245u + 12345u;
      if (c % 7 == 0) {
        if (truecolour) {
          out += "\x1b[0;38;2;" + std::to_string(k % 256) + ";" + std::to_string(k / 7 % 256) + ";" +
                 std::to_string(k / 49 % 256) + ";48;2;" + std::to_string(k / 343 % 256) + ";20;30m";
        } else {
          static const char* const kPens[] = {"0;31", "1;32", "0;38;5;208", "0;4;36", "0;33;44", "0"};
          out += std::string("\x1b[") + kPens[k % 6] + "m";
        }
      }
      if (k % 23 == 0 && c + 2 <= kCols) {
        out += "\xe4\xb8\xad";
        c += 2;
      } else {
        out.push_back(static_cast<char>('a' + k % 26));
        ++c;
      }
    }
  }
  m->Feed(out);
  return m;
}

void BM_Serialize(benchmark::State& state) {
  auto m = ColouredModel(state.range(0) != 0);
  std::size_t n = 0;
  for (auto _ : state) {
    std::string bytes = screen::serialize(*m, 0, true);
    n = bytes.size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["bytes"] = static_cast<double>(n);
}

void BM_Parse(benchmark::State& state) {
  auto m = ColouredModel(state.range(0) != 0);
  const std::string bytes = screen::serialize(*m, 0, true);
  for (auto _ : state) {
    screen_grid::Grid g = screen_grid::Parse(bytes, kCols, kRows);
    benchmark::DoNotOptimize(g);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

void BM_Render(benchmark::State& state) {
  auto m = ColouredModel(state.range(0) != 0);
  const screen_grid::Grid g = screen_grid::Parse(screen::serialize(*m, 0, true), kCols, kRows);
  for (auto _ : state) {
    std::vector<std::string> rows = screen_grid::Render(0, 0, kRows, kCols, g);
    benchmark::DoNotOptimize(rows);
  }
}

// The whole repaint path; it must stay well under half a millisecond.
void BM_SerializeParseRender(benchmark::State& state) {
  auto m = ColouredModel(state.range(0) != 0);
  for (auto _ : state) {
    screen_grid::Grid g = screen_grid::Parse(screen::serialize(*m, 0, true), kCols, kRows);
    std::vector<std::string> rows = screen_grid::Render(0, 0, kRows, kCols, g);
    benchmark::DoNotOptimize(rows);
  }
}

BENCHMARK(BM_Serialize)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Parse)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Render)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SerializeParseRender)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

VANTEL_BENCH_FIGURES_ONLY("the steps of client painting, to see where the time goes");

BENCHMARK_MAIN();
