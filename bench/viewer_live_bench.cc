// The stand-alone viewer's live screen under a flood: 50 MB of output in
// 4 KiB live chunks through the viewer's whole loop (the sync queue, the
// select, the emulator feed and the paints), target at least 50 MB/s. The
// paints are timed by an injected clock that moves as if the output arrived
// at exactly 50 MB/s, so at most one paint per 16 ms of it is allowed: about
// 63 for the whole flood.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/chan.h"
#include "base/clock.h"
#include "bench/colour_lines.h"
#include "cli/app/viewer/viewer_run.h"
#include "cli/internal/keys/key_source/key_source.h"
#include "bench/target.h"

namespace {

using namespace vantel;
using namespace std::chrono_literals;

constexpr std::size_t kTotal = 50u * 1000u * 1000u;
constexpr std::size_t kChunk = 4096;
// The injected clock's time per chunk: the flood arriving at 50 MB/s.
constexpr auto kChunkTime = std::chrono::nanoseconds(kChunk * 1000 / 50);
constexpr auto kPaintEvery = 16ms;

class QueuedKeys final : public key_source::KeySource {
 public:
  void drainEscTail() override {}
  bool escIsBare() override { return true; }
  void flush() override {}
  std::optional<unsigned char> next() override { return q.Recv(); }
  base::Chan<unsigned char> q{8};
};

// Plain lines as `cat` of a log gives them, or coloured words.
std::string Flood(bool colour) {
  std::string out;
  out.reserve(kTotal + 256);
  unsigned words = 0;
  std::size_t line = 0;
  while (out.size() < kTotal) {
    if (colour) {
      bench_rig::AppendColourLine(out, words);
    } else {
      out += "2026-12-16T08:00:00Z worker[" + std::to_string(line % 97) + "] request " + std::to_string(line) +
             " served in 12 ms from the cache of the upstream relay\r\n";
    }
    ++line;
  }
  out.resize(kTotal);
  return out;
}

// One viewer over queues: the sync stream is fed by the benchmark, every
// frame the viewer writes is counted.
class Rig {
 public:
  Rig() {
    viewer_io::ViewerIO io;
    io.sync = [this](protocol::SessionSyncRequest) -> base::Result<viewer_io::Stream<protocol::SessionSyncChunk>> {
      return viewer_io::Stream<protocol::SessionSyncChunk>{sync, [q = sync] { q.Close(); }};
    };
    io.follow = [](int64_t) -> base::Result<viewer_io::Stream<protocol::SessionFollowChunk>> {
      base::Chan<protocol::SessionFollowChunk> q(16);
      return viewer_io::Stream<protocol::SessionFollowChunk>{q, [q] { q.Close(); }};
    };
    app::viewer::ViewerOptions opts;
    opts.sid = "s1";
    opts.name = "flood";
    opts.size = [] { return std::pair<int, int>{120, 40}; };
    runner = std::thread([this, io = std::move(io), opts = std::move(opts)]() mutable {
      (void)app::viewer::runViewer(
          keys,
          [this](std::string_view frame) {
            std::lock_guard lk(mu);
            ++frames;
            if (frame.find("FLOOD-END") != std::string_view::npos) ended = true;
            changed.notify_all();
          },
          std::move(io), std::move(opts), clock);
    });
  }
  ~Rig() {
    (void)keys.q.Send('q');
    keys.q.Close();
    runner.join();
  }
  int Frames() {
    std::lock_guard lk(mu);
    return frames;
  }
  bool WaitFrames(int n) {
    std::unique_lock lk(mu);
    return changed.wait_for(lk, 120s, [&] { return frames >= n; });
  }
  bool WaitEnded(std::chrono::milliseconds within) {
    std::unique_lock lk(mu);
    return changed.wait_for(lk, within, [&] { return ended; });
  }

  base::FakeClock clock;
  base::Chan<protocol::SessionSyncChunk> sync{16};
  QueuedKeys keys;
  std::mutex mu;
  std::condition_variable changed;
  int frames = 0;
  bool ended = false;
  std::thread runner;
};

void BM_ViewerLiveFlood(benchmark::State& state) {
  const std::string flood = Flood(state.range(0) != 0);
  int paints = 0;
  double fake_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto rig = std::make_unique<Rig>();
    protocol::SessionSyncChunk seed;
    seed.kind = "seed";
    seed.cols = 120;
    seed.rows = 40;
    seed.payload = "\x1b[H\x1b[2J";
    (void)rig->sync.Send(std::move(seed));
    // The first frame, then the seed's paint.
    if (!rig->WaitFrames(2)) {
      state.SkipWithError("the seed was never painted");
      return;
    }
    const int before = rig->Frames();
    state.ResumeTiming();
    for (std::size_t at = 0; at < flood.size(); at += kChunk) {
      protocol::SessionSyncChunk live;
      live.kind = "live";
      live.payload = flood.substr(at, kChunk);
      (void)rig->sync.Send(std::move(live));
      rig->clock.Advance(kChunkTime);
    }
    // A last chunk writes a mark on the top row: once it is painted, the
    // whole flood went through.
    protocol::SessionSyncChunk mark;
    mark.kind = "live";
    mark.payload = "\x1b[HFLOOD-END";
    (void)rig->sync.Send(std::move(mark));
    // The paint owed for it comes 16 ms after the loop took it in.
    int extra = 0;
    while (!rig->WaitEnded(5ms)) {
      rig->clock.Advance(kPaintEvery);
      if (++extra > 20000) {
        state.SkipWithError("the flood's end was never painted");
        return;
      }
    }
    state.PauseTiming();
    paints = rig->Frames() - before;
    fake_ms = static_cast<double>((kChunkTime * ((flood.size() + kChunk - 1) / kChunk) + kPaintEvery * extra).count()) / 1e6;
    rig.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(flood.size()));
  const int allowed = static_cast<int>(fake_ms / static_cast<double>(kPaintEvery.count())) + 1;
  state.counters["paints"] = paints;
  state.counters["paints_allowed"] = allowed;
  if (paints > allowed) state.SkipWithError("more than one paint per 16 ms of output");
}
BENCHMARK(BM_ViewerLiveFlood)->Arg(0)->Arg(1)->ArgName("colour")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

VANTEL_BENCH_TARGET(R"(mbps("BM_ViewerLiveFlood/colour:0") >= 50)");
VANTEL_BENCH_TARGET(R"(mbps("BM_ViewerLiveFlood/colour:1") >= 50)");
VANTEL_BENCH_TARGET(R"(c("BM_ViewerLiveFlood/colour:0", "paints") <= c("BM_ViewerLiveFlood/colour:0", "paints_allowed"))");
VANTEL_BENCH_TARGET(R"(c("BM_ViewerLiveFlood/colour:1", "paints") <= c("BM_ViewerLiveFlood/colour:1", "paints_allowed"))");

BENCHMARK_MAIN();
