// The headless watcher's engine fed 10,000 attention events over 500
// sessions per round through its seam: each attention arrives twice, so
// 5,000 hits print, each once (target: at least 50,000 events/s). One
// monitor runs through every round; its resident memory after the first
// round and at the end are reported, and must stay flat.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "cli/internal/harnesses/agent_monitor/agent_monitor.h"
#include "bench/target.h"

namespace {

using namespace vantel;

constexpr int kSessions = 500;
constexpr int kEvents = 10'000;
constexpr int kHitsPerRound = kEvents / 2;

// Counts the lines written to it.
class LineCounter : public base::Writer {
 public:
  base::Error Write(std::string_view data) override {
    std::size_t n = 0;
    for (char c : data) n += c == '\n';
    lines.fetch_add(n);
    return {};
  }
  std::atomic<std::size_t> lines{0};
};

long ResidentKiB() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  long kib = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, "VmRSS:", 6) == 0) kib = std::strtol(line + 6, nullptr, 10);
  }
  std::fclose(f);
  return kib;
}

// A round's events: every session's attention changes ten times, each
// change delivered twice.
std::vector<protocol::SessionEvent> Round(int64_t round) {
  std::vector<protocol::SessionEvent> out;
  out.reserve(kEvents);
  for (int j = 0; j < kEvents / kSessions; ++j) {
    for (int i = 0; i < kSessions; ++i) {
      protocol::SessionEvent ev;
      ev.sid = "s" + std::to_string(i);
      ev.event = "attention";
      ev.attention = attention::Attention{.kind = "question", .text = "text here", .since = round * 10 + j / 2};
      out.push_back(std::move(ev));
    }
  }
  return out;
}

void BM_MonitorAttentionEvents(benchmark::State& state) {
  base::Chan<protocol::SessionEvent> events(64);
  agent_monitor::IO io;
  io.watch = [events](const agent_monitor::Gateway&) -> base::Result<agent_monitor::Watch> {
    return agent_monitor::Watch{.events = events, .stop = [] {}};
  };
  // A gateway whose listings fail leaves the records to the events alone.
  io.list = [](const agent_monitor::Gateway&) -> base::Result<std::vector<protocol::SessionInfo>> {
    return base::MakeError("listing refused");
  };
  io.ownFP = [] { return std::string(); };
  io.backoff = base::kHour;
  io.resyncEvery = base::kHour;
  const agent_monitor::Options opts{.kinds = {"question"}, .exec = "", .json = false, .once = false};
  const std::vector<agent_monitor::Gateway> gateways = {{.rs = {.GatewayFP = "gw1", .User = "me"}, .name = "gw1"}};
  LineCounter out, warn;
  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::thread monitor([&, ctx = ctx] { (void)agent_monitor::Run(ctx, io, opts, gateways, "vantel", out, warn); });

  int64_t round = 0;
  long after_first = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<protocol::SessionEvent> batch = Round(round);
    const std::size_t want = out.lines.load() + kHitsPerRound;
    state.ResumeTiming();
    for (protocol::SessionEvent& ev : batch) events.Send(std::move(ev));
    while (out.lines.load() < want) std::this_thread::yield();
    if (++round == 1) after_first = ResidentKiB();
  }
  cancel();
  monitor.join();
  const std::size_t printed = out.lines.load();
  if (printed != static_cast<std::size_t>(round) * kHitsPerRound) {
    state.SkipWithError(("printed " + std::to_string(printed) + " hits, want " +
                         std::to_string(round * kHitsPerRound)).c_str());
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
  state.counters["events_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kEvents), benchmark::Counter::kIsRate);
  state.counters["rss_after_first_kib"] = static_cast<double>(after_first);
  state.counters["rss_end_kib"] = static_cast<double>(ResidentKiB());
}
BENCHMARK(BM_MonitorAttentionEvents)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

VANTEL_BENCH_TARGET(R"(c("BM_MonitorAttentionEvents", "events_per_s") >= 50000)");
VANTEL_BENCH_TARGET(R"(c("BM_MonitorAttentionEvents", "rss_end_kib") <= 1.05 * c("BM_MonitorAttentionEvents", "rss_after_first_kib"))");

BENCHMARK_MAIN();
