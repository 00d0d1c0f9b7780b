// The attach sockets and the headless follows:
//  - the text backlog's appends, 64 MiB in 16-byte and in 4 KiB pieces
//    (targets: at least 100 MB/s and 1 GB/s);
//  - the raw follow copying 64 KiB output frames from a socketpair to
//    /dev/null (target: at least 1 GB/s);
//  - one ui.ping round trip on a UI socket's connection (target: a median
//    of at most 50 us, the "median_us" counter).
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/io.h"
#include "base/testing.h"
#include "base/unix_socket.h"
#include "bench/discard_writer.h"
#include "cli/internal/sessions/attach_handle/attach_handle.h"
#include "cli/internal/sessions/attach_handle/follow.h"
#include "cli/internal/sessions/attach_ui/attach_ui.h"
#include "core/protocol/init_line.h"
#include "core/protocol/pty_frame.h"
#include "bench/target.h"

namespace {

namespace ah = vantel::attach_handle;
namespace ui = vantel::attach_ui;
namespace base = vantel::base;

// At 16 bytes a piece this is 4,194,304 appends an iteration, at 4 KiB it is 16,384, so the small
// size mostly shows the cost of a call and the large one that of the bytes.
constexpr std::size_t kBacklogTotal = std::size_t(64) << 20;

void BM_BacklogAppend(benchmark::State& state) {
  const std::size_t piece = static_cast<std::size_t>(state.range(0));
  std::string text;
  while (text.size() < piece) text += "output line " + std::to_string(text.size()) + "\n";
  text.resize(piece);
  text.back() = '\n';
  for (auto _ : state) {
    // A new backlog for each iteration, made with 1 MiB, a 64th of what is appended to it.
    ah::Backlog b(std::size_t(1) << 20);
    std::int64_t at = 0;
    for (std::size_t done = 0; done < kBacklogTotal; done += piece) {
      // Advanced before the append, so the offset passed is that of the piece's end: 16, 32, 48
      // and so on for 16-byte pieces.
      at += static_cast<std::int64_t>(piece);
      b.Append(text, at);
    }
    // Uses the result, so the compiler cannot drop the appends as work without effect.
    benchmark::DoNotOptimize(b.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kBacklogTotal));
}
BENCHMARK(BM_BacklogAppend)->Arg(16)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();

// The total counts payload only, without frame headers: 1 GiB in 64 KiB frames is 16,384 writes an
// iteration.
constexpr std::size_t kRawTotal = std::size_t(1) << 30;
constexpr std::size_t kRawFrame = std::size_t(64) << 10;

void BM_RawFollowCopy(benchmark::State& state) {
  const std::string payload(kRawFrame, 'r');
  // One live output frame, made once.
  base::StringWriter framed;
  (void)vantel::protocol::WritePTYFrame(framed, vantel::protocol::pty::kLiveOutput, payload);
  // Header and payload are kept as one string, so the sending thread only writes ready bytes and
  // the cost of framing stays out of the loop.
  const std::string frame = framed.data();
  for (auto _ : state) {
    auto pair = base::SocketPair();
    // Plays the far end: it reads the opening line, sends the output, then the closed frame, and
    // waits for one frame back before it ends. It holds its connection by value but frame by
    // reference, so it must be joined while frame lives.
    std::thread daemon([conn = pair->second, &frame] {
      char head[4];
      if (base::ReadFull(*conn, head, 4)) return;
      // The line's length is in bytes 2 and 3 of the head, high byte first: 0x01 and 0x2C give
      // 300. The casts to uint8_t keep a byte of 0x80 or more from turning negative where char is
      // signed.
      std::string line((std::size_t(std::uint8_t(head[2])) << 8) | std::uint8_t(head[3]), '\0');
      if (base::ReadFull(*conn, line.data(), line.size())) return;
      for (std::size_t sent = 0; sent < kRawTotal; sent += kRawFrame) {
        if (conn->Write(frame)) return;
      }
      (void)vantel::protocol::WritePTYFrame(*conn, vantel::protocol::pty::kClosed, "{}");
      (void)vantel::protocol::ReadPTYFrame(*conn);  // the release
    });
    vantel::bench::NullWriter out;
    base::StringWriter err;
    ah::FollowOpts o;
    o.out = &out;
    o.err_out = &err;
    // The first dial hands over the socketpair's near end, and a later one fails, so a stream that
    // breaks off cannot be taken up again on the same used connection.
    bool dialled = false;
    ah::DialRawFn dial = [&]() -> base::Result<ah::RawStream> {
      if (dialled) return base::Error::New("dialled once");
      dialled = true;
      return ah::RawStream{.conn = pair->first, .version = "v0.1.24"};
    };
    // Runs on the benchmark's own thread against the daemon thread, which must already be started,
    // since the follow's opening line is read there.
    base::Result<bool> closed = ah::FollowRawLoop(dial, "w1", o);
    daemon.join();
    // Both are needed: no error, and a true result. A follow that stopped without either would
    // have its short time counted as a full 1 GiB.
    if (!closed.ok() || !*closed) state.SkipWithError("the raw follow did not reach the end");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kRawTotal));
}
BENCHMARK(BM_RawFollowCopy)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A handler whose methods return at once with success and fixed or empty values, so that a timed
// ping holds the socket and the dispatch but no work of a real handler.
class PingOnly : public ui::UIHandler {
 public:
  base::Error Compose() override { return {}; }
  base::Error ComposeClosed(const std::string&) override { return {}; }
  base::Result<std::string> CopyJoin() override { return std::string("off"); }
  base::Error Draft(const std::string&) override { return {}; }
  base::Result<ui::UIInfo> Info() override { return ui::UIInfo{}; }
  base::Error Lock() override { return {}; }
  base::Error Ping() override { return {}; }
  base::Result<ui::UIRunResponse> Run(const std::string&) override { return ui::UIRunResponse{}; }
  base::Error Submit(const std::string&) override { return {}; }
  base::Result<std::string> Upload(const std::string&, const std::string&, base::Chan<std::monostate>,
                                   const std::function<void(ui::UIProgress)>&) override {
    // The cancel channel and the progress callback are left unused, as nothing is sent.
    return std::string();
  }
};

void BM_UIPingRoundTrip(benchmark::State& state) {
  vantel::testing::TempDir tmp;
  base::Result<std::string> path = ui::SocketPath(tmp.path(), "local", "s1", ui::UIBlockHandle("local", "s1", ""));
  // srv owns the server until the function returns, so it outlives every ping below.
  base::Result<std::unique_ptr<ui::Server>> srv = ui::ListenUI(*path, std::make_shared<PingOnly>());
  if (!srv.ok()) {
    state.SkipWithError(srv.error().Text().c_str());
    return;
  }
  // Dialled once, outside the loop: the samples hold round trips on an open connection, not the
  // cost of connecting.
  base::Result<std::shared_ptr<base::Conn>> c = ui::DialUI((*srv)->Path(), std::chrono::seconds(5));
  if (!c.ok()) {
    state.SkipWithError(c.error().Text().c_str());
    return;
  }
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    // A fresh ack for each call, so an ok left from an earlier reply cannot pass for this one's.
    // The call fails either by its returned error or by an ack that is not ok.
    ui::UIAck ack;
    if (ui::CallUI(**c, "ui.ping", ui::EmptyPayload(), ack) || !ack.ok) {
      state.SkipWithError("ui.ping failed");
      break;
    }
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  // When the first ping fails there is no sample, and indexing would run past the end. nth_element
  // puts just the middle sample in its place, which is cheaper than a full sort; of four samples
  // it takes index 2, the upper of the two middle ones.
  if (!us.empty()) {
    std::nth_element(us.begin(), us.begin() + us.size() / 2, us.end());
    state.counters["median_us"] = us[us.size() / 2];
  }
}
// Wall time, because a round trip is partly spent waiting for the reply, which this thread's CPU
// time would leave out.
BENCHMARK(BM_UIPingRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

// The suffixes /16 and /4096 come from the Arg calls at the registration, so changing a piece size
// there means changing its target here.
VANTEL_BENCH_TARGET(R"(mbps("BM_BacklogAppend/16") >= 100)");
VANTEL_BENCH_TARGET(R"(mbps("BM_BacklogAppend/4096") >= 1000)");
VANTEL_BENCH_TARGET(R"(mbps("BM_RawFollowCopy") >= 1000)");
VANTEL_BENCH_TARGET(R"(c("BM_UIPingRoundTrip", "median_us") <= 50)");

BENCHMARK_MAIN();
