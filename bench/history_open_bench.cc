// Opening `/history` from a full cache: the cache's 16 MiB read into a
// window, cut to the window's limit as a warm open cuts it, and the first
// frame of the view drawn at 80 × 24.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/testing.h"
#include "cli/app/history_fill/history_fill.h"
#include "cli/app/history_view/history_view.h"
#include "cli/internal/history/session_cache/session_cache.h"
#include "bench/target.h"

namespace {

using namespace vantel;

void BM_CachedWindowAndFirstFrame(benchmark::State& state) {
  vantel::testing::TempDir dir;
  auto cache = session_cache::Cache::Open(dir.path(), "store", "s1", session_cache::kProgramLimits);
  if (!cache.ok()) {
    state.SkipWithError("no cache");
    return;
  }
  // 16 MiB of 200-byte lines with a colour on each, appended a page at a time.
  constexpr std::int64_t kLines = (16LL << 20) / 201;
  std::vector<session_cache::Page> pages;
  for (std::int64_t first = 0; first < kLines; first += 2000) {
    session_cache::Page p{.first_line = first};
    for (std::int64_t i = first; i < std::min(kLines, first + 2000); ++i) {
      std::string line = "\x1b[1;32mline " + std::to_string(i) + "\x1b[0m ";
      line.append(200 - line.size(), 'x');
      p.lines.push_back(std::move(line));
    }
    pages.push_back(std::move(p));
  }
  if (cache.value()->Append(pages)) {
    state.SkipWithError("append failed");
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto win = app::history_fill::cachedWindow(**cache, /*offline=*/false, kLines);
    if (!win.ok() || !win->has_value()) {
      state.SkipWithError("no window");
      return;
    }
    const int last = (*win)->prefix() + static_cast<int>((*win)->lines.size()) - 1;
    (void)(*win)->evict(last, last);
    app::history_view::HistoryView v;
    v.lazy = app::history::LazyHistory::FromWindow(std::move(**win), nullptr, nullptr);
    v.name = "shell";
    v.pager = history_pager::Pager::New(v.lazy->win.records(), 80, 19);
    v.pager.Bottom();
    v.fit(80, 24);
    const std::string frame = app::history_view::renderHistoryView(v);
    bytes += frame.size();
    benchmark::DoNotOptimize(frame.data());
  }
  state.counters["frame_bytes"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CachedWindowAndFirstFrame)->Unit(benchmark::kMillisecond);

}  // namespace

VANTEL_BENCH_FIGURES_ONLY("a warm /history open, for comparison");

BENCHMARK_MAIN();
