// One render of the compose box for the two long lines a composer meets: a
// 4,096-byte paste on one logical line (wrapped to many rows, the view
// following the caret at its end) and a 64-line text. Wrapping, the caret
// and the borders are all computed; the target is under 100 µs each.
#include <string>

#include <benchmark/benchmark.h>

#include "cli/internal/screen_text/compose_box/compose_box.h"
#include "bench/target.h"

namespace {

namespace cb = vantel::compose_box;

cb::Model Box(std::string line) {
  cb::Model m;
  m.Width = 120;
  m.Rows = 40;
  m.Line = std::move(line);
  m.Cur = static_cast<int>(m.Line.size());
  m.Status = "starting…";
  m.Name = "build";
  m.ShortID = "a1b2c3d4";
  m.Live = "5m";
  m.Uptime = "3d";
  m.History = "12kb";
  m.Clock = "14:05";
  m.Route = "alice@studio · quillane";
  m.User = "alice";
  m.ClientVersion = "0.4.7";
  m.PtyVersion = "0.4.7";
  return m;
}

void BM_Render4096ByteLine(benchmark::State& state) {
  std::string line;
  while (line.size() < 4096) line += "word 界 ";
  line.resize(4096);
  const cb::Model m = Box(line);
  for (auto _ : state) benchmark::DoNotOptimize(cb::Render(m));
}
BENCHMARK(BM_Render4096ByteLine)->Unit(benchmark::kMicrosecond);

void BM_Render64Lines(benchmark::State& state) {
  std::string line;
  for (int i = 0; i < 64; ++i) line += (i > 0 ? "\n" : "") + std::string("line ") + std::to_string(i) + " of the text";
  const cb::Model m = Box(line);
  for (auto _ : state) benchmark::DoNotOptimize(cb::Render(m));
}
BENCHMARK(BM_Render64Lines)->Unit(benchmark::kMicrosecond);

}  // namespace

VANTEL_BENCH_TARGET(R"(us("BM_Render4096ByteLine") < 100)");
VANTEL_BENCH_TARGET(R"(us("BM_Render64Lines") < 100)");

BENCHMARK_MAIN();
