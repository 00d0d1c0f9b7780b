// One paint of the session picker over 1,000 entries at 200 x 60: every
// entry's row cells are built and measured, the visible ones drawn, and the
// frame written in one piece. The target is at most 2 ms median.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "cli/internal/sessions/picker/picker.h"
#include "bench/target.h"

namespace {

// Measures painting the session picker from a fixed, varied list. Entries derives each field from
// the index through small remainders, so flags fall in many combinations and each run sees the
// same data. BM_PickerRender loads that list into a Model, fills in the header and footer texts
// once, then renders the unchanged model again and again into a string.
std::vector<vantel::picker::Entry> Entries(int n) {
  const int64_t now = 1765800000;
  std::vector<vantel::picker::Entry> out;
  for (int i = 0; i < n; ++i) {
    vantel::picker::Entry e;
    const std::string id = std::to_string(i);
    // Every seventh entry has no local id; entry 3 keeps "l-3", the id BM_PickerRender gives the
    // Model.
    if (i % 7 != 0) e.local_id = "l-" + id;
    e.name = "local " + id;
    e.last_used_at = now - i;
    auto& s = e.pty;
    s.sid = "sid" + id + "abcdef0123";
    s.name = "build job " + id;
    s.alive = i % 5 != 0;
    s.connected = i % 3 == 0;
    s.state = i % 11 == 0 ? "exited" : "live";
    s.created_at = now - 86400 - i;
    s.last_interact_at = now - 60 * i;
    s.last_output_at = now - 30 * i;
    s.output_bytes = 1000 * i;
    s.holder_version = i % 2 ? "v0.4.1" : "v0.4.7";
    s.opened_kind = i % 4 == 0 ? "app" : "tui";
    if (s.connected) {
      s.attached_by = "laptop";
      s.attached_kind = "tui";
      s.attached_fp = "SHA256:abc";
      s.attached_via = "quillane";
    }
    s.viewers = i % 3;
    // Every sixth entry shows progress, wrapped to stay below 100: entry 102 gets 2.
    if (i % 6 == 0) s.attention = vantel::attention::Attention{.kind = "working", .progress = i % 100};
    e.pty_found = i % 13 != 0;
    e.pinned = i % 50 == 0;
    out.push_back(std::move(e));
  }
  // Both steps run before the Model is built, so the timed loop holds neither.
  vantel::picker::SortEntries(out);
  return vantel::picker::PartitionEntriesByState(std::move(out));
}

void BM_PickerRender(benchmark::State& state) {
  vantel::picker::Model m(Entries(static_cast<int>(state.range(0))), "l-3", "");
  m.cols = 200;
  m.footer_rows = 60;
  m.version = "v0.4.2";
  m.ravudid_version = "v0.4.7";
  m.relay_switch = true;
  m.route_line = "relay-eu → studio";
  m.gateway_label = "studio";
  m.user_label = "ana";
  m.via = "quillane";
  m.SetTab(vantel::picker::kTabAll);
  m.SetCursor(500);
  const auto palette = vantel::picker::DefaultPalette();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out;
    // The time passed equals the now in Entries, so ages do not drift between runs.
    vantel::picker::Render([&](std::string_view s) { out.append(s); }, m, 1765800000, "SHA256:abc", palette);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PickerRender)->Arg(1000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

VANTEL_BENCH_TARGET(R"(ms("BM_PickerRender/1000") <= 2)");

BENCHMARK_MAIN();
