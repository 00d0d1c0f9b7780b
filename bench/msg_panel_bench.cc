// One paint of the side panel's inbox over 2,000 cards at 200 × 60, the
// selection in the middle (target: a median of at most 2 ms), and the word
// wrap of one long body (a lean build is near 0.5 ms).
#include <benchmark/benchmark.h>

#include <string>

#include "cli/internal/messages/msg_panel/msg_panel.h"
#include "bench/target.h"

namespace {

using namespace vantel;

msg_panel::Model Cards(int n) {
  msg_panel::Model m;
  m.focus = true;
  m.spaced = true;
  msg_panel::Group unread{"UNREAD · " + std::to_string(n), {}};
  for (int i = 0; i < n; ++i) {
    unread.items.push_back({msg_panel::Mark::kUnread, "", "w" + std::to_string(i % 7),
                            "ci · 3m · thread 01HZX4ABCDEFGHJKMNPQRST" + std::to_string(i),
                            "the build on box " + std::to_string(i) +
                                " finished with two warnings about unused results; the logs are in the usual place",
                            false});
  }
  m.groups = {std::move(unread)};
  m.selected = n / 2;
  m.keys = {{"↑↓", "select", 0}, {"a", "ack", 0}, {"h", "hide", 1}, {"m", "mark read", 2},
            {"r", "reply", 1},   {"c", "copy", 1}};
  m.pane_keys = {{"tab", "chat", 0}, {"ctrl+]", "compose", 0}, {"q/esc", "close", 0}};
  return m;
}

void BM_Layout2000(benchmark::State& state) {
  const msg_panel::Model m = Cards(2000);
  for (auto _ : state) benchmark::DoNotOptimize(msg_panel::Layout(200, 60, m));
}
BENCHMARK(BM_Layout2000)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_WrapLongBody(benchmark::State& state) {
  std::string body;
  while (body.size() < 16000) body += "a message body of ordinary words, 界 and some longer-than-usual tokens ";
  for (auto _ : state) benchmark::DoNotOptimize(msg_panel::Wrap(body, 76));
}
BENCHMARK(BM_WrapLongBody)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace

VANTEL_BENCH_TARGET(R"(ms("BM_Layout2000") <= 2)");

BENCHMARK_MAIN();
