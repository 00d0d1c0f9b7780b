// The rig of the attach output benchmarks: colour-heavy terminal output in
// 32 KiB live-output frames from a socketpair, through the attach's frame
// reader and output side, drained to a pipe read as fast as it fills.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/unix_socket.h"
#include "bench/colour_lines.h"
#include "cli/app/attach/attach_output.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/attach_wiring/attach_wiring.h"
#include "cli/internal/terminal/cursor/cursor.h"
#include "cli/internal/terminal/term_out/term_out.h"
#include "core/protocol/pty_frame.h"

namespace vantel::bench_rig {

inline constexpr std::size_t kFrame = std::size_t{32} << 10;

// Lines of short words, each in its own colour and attributes, as a
// colourised listing or a syntax-highlighted file gives them.
inline std::string ColourHeavyOutput(std::size_t n) {
  std::string out;
  out.reserve(n + 256);
  unsigned i = 0;
  while (out.size() < n) AppendColourLine(out, i);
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

// The terminal and its output queue, made once and kept for the process:
// the queue's writer thread holds the pipe.
struct OutputTerminal {
  PipeTerminal* term = nullptr;
  std::shared_ptr<term_out::TermQueue> queue;
};
inline const OutputTerminal& SharedOutputTerminal() {
  static PipeTerminal* term = new PipeTerminal;  // lives as long as the queue
  static const OutputTerminal out{term, term_out::startTermQueue(term->w, term_out::kLimit, nullptr)};
  return out;
}

// An attach record wired as the program wires it before its first stream
// (every hook and the features the core calls), so that a part the attach
// gains later is not left empty here; the rig's own choices come after.
inline std::shared_ptr<app::attach::AttachSession> WiredAttach() {
  auto s = std::make_shared<app::attach::AttachSession>();
  app::attach_wiring::WireAttach(s);
  return s;
}

// Writes text on daemon in live-output frames of frame bytes while the
// attach's frame reader, on a thread named reader_name when set, reads them
// on client into s; returns once the stream has ended and s has dropped.
inline void StreamFrames(benchmark::State& state, const std::shared_ptr<app::attach::AttachSession>& s,
                         const std::shared_ptr<base::Conn>& daemon, const std::shared_ptr<base::Conn>& client,
                         const std::string& text, std::size_t frame, const char* reader_name) {
  std::thread reader([s, client, reader_name] {
    if (reader_name != nullptr) ::pthread_setname_np(::pthread_self(), reader_name);
    app::attach::ReadStream(s, nullptr, *client);
  });
  for (std::size_t at = 0; at < text.size(); at += frame) {
    if (protocol::WritePTYFrame(*daemon, protocol::pty::kLiveOutput, std::string_view(text).substr(at, frame))) {
      state.SkipWithError("write");
      break;
    }
  }
  (void)daemon->CloseWrite();
  (void)s->run.drop.Recv();
  reader.join();
}

// Runs text through a fresh attach session per iteration, its cursor
// tracker rows x 80, prepared further by prepare; each iteration is timed
// from the first frame written to the last byte the session wrote for the
// stream read from the pipe.
inline void RunAttachOutput(benchmark::State& state, const std::string& text, int rows,
                            const std::function<void(app::attach::AttachSession&)>& prepare) {
  const OutputTerminal& out = SharedOutputTerminal();
  if (!out.queue) {
    state.SkipWithError("no output queue");
    return;
  }
  PipeTerminal* term = out.term;
  for (auto _ : state) {
    std::shared_ptr<app::attach::AttachSession> s = WiredAttach();
    s->out.out_fd = term->w;
    s->cursor_trk = std::make_shared<cursor::Tracker>(rows, 80);
    s->kept = app::session::NewKeptScreen(80, rows);  // as the attach keeps it
    s->args.term_colors.bg = "rgb:0000/0000/0000";
    if (prepare) prepare(*s);
    auto pair = base::SocketPair();
    if (!pair.ok()) {
      state.SkipWithError("socketpair");
      return;
    }
    std::shared_ptr<base::Conn> daemon = pair->first, client = pair->second;
    // The clock starts on an empty queue: what an earlier iteration left
    // in it is not this one's.
    const std::int64_t before = out.queue->position();
    while (term->read.load(std::memory_order_acquire) < before) std::this_thread::yield();
    const auto start = std::chrono::steady_clock::now();
    StreamFrames(state, s, daemon, client, text, kFrame, "out-read");
    // Every byte the session wrote for the stream has reached the
    // terminal: the remote output and what the session adds around it
    // (the dock's sequences around each chunk), so a case that writes more
    // is timed to its own last byte.
    const std::int64_t written = out.queue->position();
    if (written - before < static_cast<std::int64_t>(text.size())) {
      state.SkipWithError("remote output lost on its way to the terminal");
      return;
    }
    while (term->read.load(std::memory_order_acquire) < written) std::this_thread::yield();
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

}  // namespace vantel::bench_rig
