// The attach's output side at full speed: 64 MiB of colour-heavy terminal
// output in 32 KiB live-output frames from a socketpair, through the frame
// reader, the output filters, the mode trackers, the cursor tracker, the
// clamp and the output queue, drained to a pipe. Counted from the first
// frame written to the last byte read from the pipe. Target: 200 MB/s.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/unix_socket.h"
#include "cli/cmd/vantel/attach_output.h"
#include "cli/cmd/vantel/attach_session.h"
#include "cli/internal/cursor/cursor.h"
#include "cli/internal/term_out/term_out.h"
#include "core/protocol/pty_frame.h"

namespace {

using namespace vantel;

constexpr std::size_t kTotal = std::size_t{64} << 20;
constexpr std::size_t kFrame = std::size_t{32} << 10;

// Lines of short words, each in its own colour and attributes, as a
// colourised listing or a syntax-highlighted file gives them.
std::string ColourHeavyOutput(std::size_t n) {
  static const char* const kWords[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"};
  std::string out;
  out.reserve(n + 256);
  unsigned i = 0;
  while (out.size() < n) {
    for (int w = 0; w < 8; ++w, ++i) {
      out += "\x1b[";
      out += std::to_string(i % 2);
      out += ";38;5;";
      out += std::to_string(16 + i % 216);
      out += "m";
      out += kWords[i % 8];
      out += "\x1b[0m ";
    }
    out += "\r\n";
  }
  out.resize(n);
  return out;
}

// The terminal: a pipe whose far end is read as fast as it fills.
struct PipeTerminal {
  int r = -1, w = -1;
  std::atomic<std::int64_t> read{0};
  std::thread drain;
  PipeTerminal() {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return;
    r = p[0];
    w = p[1];
    drain = std::thread([this] {
      std::vector<char> buf(1 << 16);
      for (;;) {
        const ssize_t n = ::read(r, buf.data(), buf.size());
        if (n <= 0) return;
        read.fetch_add(n, std::memory_order_release);
      }
    });
  }
};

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
}
BENCHMARK(BM_AttachOutput64MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
