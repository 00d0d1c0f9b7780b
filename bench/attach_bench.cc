// The attach's output side at full speed: 64 MiB of colour-heavy terminal
// output in 32 KiB live-output frames from a socketpair, through the frame
// reader, the output filters, the mode trackers, the cursor tracker, the
// clamp and the output queue, drained to a pipe. Counted from the first
// frame written to the last byte read from the pipe. Target: 200 MB/s.
// Argument 1 keeps the drawn-row log on, as an attach with copy joining
// (the default) does.
#include <benchmark/benchmark.h>

#include <string>

#include "base/unix_socket.h"
#include "cli/cmd/vantel/attach_output.h"
#include "cli/cmd/vantel/attach_session.h"
#include "cli/internal/cursor/cursor.h"
#include "cli/internal/drawn_rows/drawn_rows.h"
#include "cli/internal/term_out/term_out.h"
#include "core/protocol/pty_frame.h"
#include "bench/attach_output_rig.h"

namespace {

using namespace vantel;

constexpr std::size_t kTotal = std::size_t{64} << 20;

void BM_AttachOutput64MiB(benchmark::State& state) {
  static PipeTerminal* term = new PipeTerminal;  // lives as long as the queue
  static std::shared_ptr<term_out::TermQueue> queue =
      term_out::startTermQueue(term->w, term_out::kLimit, nullptr);
  if (!queue) {
    state.SkipWithError("no output queue");
    return;
  }
  const std::string text = ColourHeavyOutput(kTotal);

  for (auto _ : state) {
    auto s = std::make_shared<cmd::AttachSession>();
    s->out.out_fd = term->w;
    s->cursor_trk = std::make_shared<cursor::Tracker>(24, 80);
    if (state.range(0) != 0) s->drawn_log = drawn_rows::New();
    s->args.term_colors.bg = "rgb:0000/0000/0000";
    auto pair = base::SocketPair();
    if (!pair.ok()) {
      state.SkipWithError("socketpair");
      return;
    }
    std::shared_ptr<base::Conn> daemon = pair->first, client = pair->second;
    const std::int64_t before = term->read.load(std::memory_order_acquire);
    const auto start = std::chrono::steady_clock::now();

    std::thread reader([s, client] {
      ::pthread_setname_np(::pthread_self(), "out-read");
      cmd::ReadStream(s, nullptr, *client);
    });
    for (std::size_t at = 0; at < text.size(); at += kFrame) {
      if (protocol::WritePTYFrame(*daemon, protocol::pty::kLiveOutput, std::string_view(text).substr(at, kFrame))) {
        state.SkipWithError("write");
        break;
      }
    }
    (void)daemon->CloseWrite();
    (void)s->run.drop.Recv();
    reader.join();
    // Every byte drawn has reached the terminal.
    const auto want = static_cast<std::int64_t>(text.size());
    while (term->read.load(std::memory_order_acquire) - before < want) std::this_thread::yield();
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kTotal));
  const std::string text = bench_rig::ColourHeavyOutput(kTotal);
  bench_rig::RunAttachOutput(state, text, 24, nullptr);
}
BENCHMARK(BM_AttachOutput64MiB)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
