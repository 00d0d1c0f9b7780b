// Rows() over a full 4 MiB drawn-row log: the cost of one copy-join request.
// Target: at most 200 ms.
#include <benchmark/benchmark.h>

#include <string>

#include "cli/internal/terminal/drawn_rows/drawn_rows.h"
#include "bench/target.h"

namespace {

void BM_RowsOfFullLog(benchmark::State& state) {
  vantel::base::Time now = vantel::base::Time::FromUnix(1'800'000'000);
  vantel::drawn_rows::Log log([&now] { return now; });
  log.Size(120, 40);
  // Coloured lines of text in 4 KiB chunks with a resize now and then, until
  // the log is full and trimming.
  std::string chunk;
  for (int i = 0; chunk.size() < 4096; ++i) {
    chunk += "\x1b[32m" + std::to_string(i) + "\x1b[0m some output text of a line that is long enough to wrap "
             "around the edge of the screen at least once or twice\r\n";
  }
  for (int i = 0; i < 1200; ++i) {
    now = now.Add(vantel::base::kSecond);
    if (i % 200 == 199) log.Size(i % 400 == 199 ? 100 : 120, 40);
    log.Output(chunk, vantel::drawn_rows::ChunkLive);
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(log.Rows());
  }
  state.counters["held_bytes"] = log.Held().Size;
}
BENCHMARK(BM_RowsOfFullLog)->Unit(benchmark::kMillisecond);

}  // namespace

VANTEL_BENCH_TARGET(R"(ms("BM_RowsOfFullLog") <= 200)");

BENCHMARK_MAIN();
