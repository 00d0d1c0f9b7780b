// The attach's output side at full speed: 64 MiB of colour-heavy terminal
// output in 32 KiB live-output frames from a socketpair, through the frame
// reader, the output filters, the mode trackers, the cursor tracker, the
// clamp and the output queue, drained to a pipe. Counted from the first
// frame written to the last byte read from the pipe. Target: 200 MB/s, for
// the attach as it runs by default (the drawn-row log and the kept screen
// on) and without copy joining.
// Argument 1 keeps the drawn-row log on, as an attach with copy joining
// (the default) does; argument 2 at 0 runs without the kept screen model
// (the screen a closing box is drawn back from), to show what it costs.
// BM_EchoFrame times one echo's way from the socket to the terminal.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/attach_output_rig.h"
#include "bench/target.h"
#include "cli/internal/terminal/drawn_rows/drawn_rows.h"

namespace {

using namespace vantel;

constexpr std::size_t kTotal = std::size_t{64} << 20;

void BM_AttachOutput64MiB(benchmark::State& state) {
  const std::string text = bench_rig::ColourHeavyOutput(kTotal);
  const bool log_on = state.range(0) != 0;
  const bool kept_on = state.range(1) != 0;
  bench_rig::RunAttachOutput(state, text, 24, [log_on, kept_on](app::attach::AttachSession& s) {
    if (log_on) s.drawn_log = drawn_rows::New();
    if (!kept_on) s.kept.reset();
  });
}
BENCHMARK(BM_AttachOutput64MiB)
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({1, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2);

// The output half of a keystroke's round trip inside the process: one echo
// (a live-output frame of one byte) from the frame written on the socket to
// the byte read from the terminal pipe, through the same reader, filters,
// trackers and output queue as a stream, one attach for all iterations.
// Target: a median under 50 us (reported as counters, in microseconds).
void BM_EchoFrame(benchmark::State& state) {
  const bench_rig::OutputTerminal& out = bench_rig::SharedOutputTerminal();
  if (!out.queue) {
    state.SkipWithError("no output queue");
    return;
  }
  bench_rig::PipeTerminal* term = out.term;
  auto s = std::make_shared<app::attach::AttachSession>();
  s->out.out_fd = term->w;
  s->cursor_trk = std::make_shared<cursor::Tracker>(24, 80);
  s->kept = app::session::NewKeptScreen(80, 24);
  s->args.term_colors.bg = "rgb:0000/0000/0000";
  s->drawn_log = drawn_rows::New();
  auto pair = base::SocketPair();
  if (!pair.ok()) {
    state.SkipWithError("socketpair");
    return;
  }
  std::shared_ptr<base::Conn> daemon = pair->first, client = pair->second;
  std::thread reader([s, client] { app::attach::ReadStream(s, nullptr, *client); });
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(state.max_iterations));
  for (auto _ : state) {
    const std::int64_t before = term->read.load(std::memory_order_acquire);
    const auto start = std::chrono::steady_clock::now();
    if (protocol::WritePTYFrame(*daemon, protocol::pty::kLiveOutput, "x")) {
      state.SkipWithError("write");
      break;
    }
    while (term->read.load(std::memory_order_acquire) == before) {
    }
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    us.push_back(took * 1e6);
  }
  if (!us.empty()) {
    std::sort(us.begin(), us.end());
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  }
  (void)daemon->CloseWrite();
  (void)s->run.drop.Recv();
  reader.join();
}
BENCHMARK(BM_EchoFrame)
    ->Iterations(20000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

VANTEL_BENCH_TARGET(R"(mbps("BM_AttachOutput64MiB/1/1") >= 200)");
VANTEL_BENCH_TARGET(R"(mbps("BM_AttachOutput64MiB/0/1") >= 200)");
VANTEL_BENCH_TARGET(R"(c("BM_EchoFrame", "median_us") < 50)");

BENCHMARK_MAIN();
