// One frame of the `/harness` picker over 1,000 harnesses at 200 x 60: the
// filter and the layout over every row, the list window drawn around the
// cursor, and the frame's bytes for the one write. The target is at most
// 2 ms median.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "cli/app/harness_picker/harness_picker.h"
#include "cli/app/harness_picker/harness_picker_run.h"
#include "bench/target.h"

namespace {

namespace hp = vantel::app::harness_picker;

constexpr int64_t kNow = 1765800000;

std::vector<vantel::protocol::HarnessInfo> Harnesses(int n) {
  std::vector<vantel::protocol::HarnessInfo> out;
  for (int i = 0; i < n; ++i) {
    vantel::protocol::HarnessInfo h;
    const std::string project = "2025-01-" + std::string(i % 50 < 10 ? "0" : "") + std::to_string(i % 50 + 1) + "-proj";
    h.harness = project + "/agent-" + std::to_string(i);
    h.state = i % 9 == 0 ? "exited" : "running";
    if (i % 9 == 0) h.exit_code = i % 3;
    h.last_output_at = kNow - 17 * i;
    if (i % 4 == 0) h.attention = vantel::attention::Attention{.kind = i % 8 == 0 ? "question" : "working"};
    if (i % 3 == 0) {
      h.writer = vantel::protocol::SessionWriter{};
      h.writer->label = "laptop-" + std::to_string(i % 5);
    }
    if (i % 10 == 0) {
      h.transport = "acp";
      h.agent = "claude";
      h.context_tokens = 200000;
    }
    out.push_back(std::move(h));
  }
  return out;
}

hp::HarnessPicker Picker(int n) {
  hp::HarnessPicker p;
  p.chrome.name = "ana@studio";
  p.chrome.route_text = "local";
  p.Load(Harnesses(n), {}, "v0.5.0", kNow);
  for (int i = 0; i < n / 2; ++i) p.Move(1);  // the cursor mid-list
  return p;
}

void BM_HarnessPickerFrame(benchmark::State& state) {
  const hp::HarnessPicker p = Picker(static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = hp::PaintPickerLines(p.Frame(200, 60));
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_HarnessPickerFrame)->Arg(1000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The same with a filter typed: every row's name searched.
void BM_HarnessPickerFrameFiltered(benchmark::State& state) {
  hp::HarnessPicker p = Picker(static_cast<int>(state.range(0)));
  p.filtering = true;
  p.query = "nt-1";
  p.PlaceCursor();
  for (auto _ : state) {
    std::string out = hp::PaintPickerLines(p.Frame(200, 60));
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_HarnessPickerFrameFiltered)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

VANTEL_BENCH_TARGET(R"(ms("BM_HarnessPickerFrame/1000") <= 2)");

BENCHMARK_MAIN();
