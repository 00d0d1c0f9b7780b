// A key typed while a 10 MiB blob (an upload in band) is on the same
// terminal stream: the blob goes in 64 KiB frames, each one write of the
// stream, so the key's frame waits for at most the frame being written.
// Targets: the blob frames that reach the daemon between the key being
// written and its frame at most one (frames_ahead_p99 <= 1), and the key's
// whole wait, from its write to its frame at the daemon, one frame's time,
// both taken at their p99 in the same run so that the machine's load weighs
// on both alike (wait_p99_us against frame_p99_us, the time from one
// chunk's last byte reaching the daemon to the next one's; their ratio is
// wait_vs_frame_p99). The key is written as a frame starts to reach the
// daemon, so its wait is that whole frame's transfer and the gap from the
// frame's last byte to the key's (gap_p99_us, printed beside them): the
// target allows the gap a quarter of a frame, where a key that waited for a
// second frame would wait two.
// chunk_p99 is a chunk's own transfer, its first byte to its last; frame_us
// is the blob's time over its frames, the sender's own work between frames
// included.
//
// The blob is sent by the attach's own sendBlob over the attach's
// WriteBoundConn; the daemon is an in-process peer at the other end of a
// unix socketpair whose buffers are kept small, so that the kernel holds
// less than a frame and what the peer sees is what the writer did. The key
// is written at a different point of the blob on every iteration, by a
// thread that sleeps until then (as a key reader does) rather than spinning
// beside the sender on the same cores.
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/chan.h"
#include "base/conn.h"
#include "base/fd.h"
#include "base/io.h"
#include "cli/app/attach/attach_output.h"
#include "cli/app/attach/attach_stream.h"
#include "cli/app/composer/upload_ctl.h"
#include "core/protocol/pty_frame.h"
#include "bench/target.h"

namespace vantel::cmd {
namespace {

namespace pty = protocol::pty;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kBlobSize = 10 * 1024 * 1024;
constexpr std::size_t kFrames = kBlobSize / app::composer::kBlobChunk;

// The daemon's side: every frame read; blob chunks counted, the blob
// acknowledged at its end, the key's arrival noted.
struct Peer {
  std::shared_ptr<base::Conn> conn;
  base::Chan<app::attach::AckResult> acks{1};
  std::atomic<std::int64_t> chunks{0};
  std::mutex mu;
  std::condition_variable cv;
  bool key_seen = false;
  Clock::time_point key_at;
  double key_gap_us = 0;  // from the last byte of the frame before the key to the key
  std::int64_t chunks_at_key = 0;
  std::int64_t wake_at = -1;  // the chunk count the key's writer waits for
  std::vector<double> chunk_us;  // each chunk's time, its first byte to its last
  std::vector<double> cycle_us;  // from one chunk's last byte to the next one's
  Clock::time_point last_end;
  std::thread loop;

  // A frame counts as reaching the daemon when its first bytes do: the end
  // of the one before may still sit in the kernel's buffer when the writer
  // moves on, and it was written before the key was.
  void Run() {
    std::string payload;
    for (;;) {
      char head[6];
      if (base::ReadFull(*conn, head, 5)) return;
      const std::uint32_t n = (std::uint32_t(std::uint8_t(head[1])) << 24) | (std::uint32_t(std::uint8_t(head[2])) << 16) |
                              (std::uint32_t(std::uint8_t(head[3])) << 8) | std::uint8_t(head[4]);
      const auto type = static_cast<std::uint8_t>(head[0]);
      std::uint8_t step = 0;
      if (n > 0) {
        if (base::ReadFull(*conn, head + 5, 1)) return;
        step = static_cast<std::uint8_t>(head[5]);
      }
      const bool chunk = type == pty::kBlob && step == pty::kBlobChunk;
      const Clock::time_point first = Clock::now();
      if (chunk) {
        const std::int64_t count = chunks.fetch_add(1) + 1;
        std::lock_guard lk(mu);
        if (count == wake_at) cv.notify_all();
      }
      payload.resize(n > 0 ? n - 1 : 0);
      if (!payload.empty() && base::ReadFull(*conn, payload.data(), payload.size())) return;
      if (chunk) {
        std::lock_guard lk(mu);
        const Clock::time_point end = Clock::now();
        chunk_us.push_back(std::chrono::duration<double, std::micro>(end - first).count());
        if (chunks.load() > 1) cycle_us.push_back(std::chrono::duration<double, std::micro>(end - last_end).count());
        last_end = end;
      }
      if (type == pty::kInput) {
        std::lock_guard lk(mu);
        key_seen = true;
        key_at = Clock::now();
        key_gap_us = std::chrono::duration<double, std::micro>(key_at - last_end).count();
        chunks_at_key = chunks.load();
        cv.notify_all();
      } else if (type == pty::kBlob && step == pty::kBlobEnd) {
        (void)acks.Send({true, ""});
      }
    }
  }
};

// Both ends of a socketpair with the smallest buffers the kernel allows.
bool SmallPair(std::shared_ptr<base::Conn>* near, std::shared_ptr<base::Conn>* far) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
  const int small = 4096;
  for (int fd : sv) {
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  }
  auto a = base::Conn::FromFd(base::Fd(sv[0]));
  auto b = base::Conn::FromFd(base::Fd(sv[1]));
  if (!a.ok() || !b.ok()) return false;
  *near = *a;
  *far = *b;
  return true;
}

double Percentile(std::vector<double> v, int p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * static_cast<std::size_t>(p) / 100)];
}

void BM_KeyBehindBlob(benchmark::State& state) {
  std::shared_ptr<base::Conn> near;
  Peer peer;
  if (!SmallPair(&near, &peer.conn)) {
    state.SkipWithError("no socketpair");
    return;
  }
  peer.loop = std::thread([&peer] { peer.Run(); });
  auto conn = std::make_shared<app::attach::WriteBoundConn>(near, app::attach::kStreamWriteTimeout);
  const base::Chan<app::session::Pulse> done(0);
  const std::string blob(kBlobSize, 'b');

  std::vector<double> wait_us, ahead, frame_us, gap_us;
  std::int64_t iteration = 0;
  for (auto _ : state) {
    peer.chunks.store(0);
    {
      std::lock_guard lk(peer.mu);
      peer.key_seen = false;
    }
    base::Error sent;
    const Clock::time_point blob_start = Clock::now();
    std::thread sender([&] {
      sent = app::composer::sendBlob("bench.bin", blob, conn, peer.acks, done, nullptr, app::session::CancelSignal::Nil());
    });
    // Somewhere in the blob's first nine tenths, a different place each time.
    const std::int64_t at = 4 + (iteration * 37) % static_cast<std::int64_t>(kFrames * 9 / 10);
    {
      std::unique_lock lk(peer.mu);
      peer.wake_at = at;
      peer.cv.wait(lk, [&] { return peer.chunks.load() >= at; });
    }
    const std::int64_t c0 = peer.chunks.load();
    const Clock::time_point t0 = Clock::now();
    if (protocol::WritePTYFrame(*conn, pty::kInput, "k")) {
      state.SkipWithError("the key's write failed");
      sender.join();
      break;
    }
    {
      std::unique_lock lk(peer.mu);
      peer.cv.wait(lk, [&] { return peer.key_seen; });
      wait_us.push_back(std::chrono::duration<double, std::micro>(peer.key_at - t0).count());
      ahead.push_back(static_cast<double>(peer.chunks_at_key - c0));
      gap_us.push_back(peer.key_gap_us);
    }
    sender.join();
    if (sent) {
      state.SkipWithError(sent.Text().c_str());
      break;
    }
    frame_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - blob_start).count() / kFrames);
    ++iteration;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(kBlobSize) * iteration);
  state.counters["frames_ahead_p99"] = Percentile(ahead, 99);
  state.counters["frames_ahead_max"] = Percentile(ahead, 100);
  state.counters["wait_median_us"] = Percentile(wait_us, 50);
  state.counters["wait_p99_us"] = Percentile(wait_us, 99);
  state.counters["frame_us"] = Percentile(frame_us, 50);
  state.counters["gap_median_us"] = Percentile(gap_us, 50);
  state.counters["gap_p99_us"] = Percentile(gap_us, 99);
  state.counters["chunk_p50"] = Percentile(peer.chunk_us, 50);
  state.counters["chunk_p99"] = Percentile(peer.chunk_us, 99);
  const double cycle_p99 = Percentile(peer.cycle_us, 99);
  state.counters["frame_p99_us"] = cycle_p99;
  state.counters["wait_vs_frame_p99"] = cycle_p99 > 0 ? Percentile(wait_us, 99) / cycle_p99 : 0;
  (void)near->Close();
  peer.loop.join();
}
BENCHMARK(BM_KeyBehindBlob)->UseRealTime()->Iterations(300);

}  // namespace
}  // namespace vantel::cmd

VANTEL_BENCH_TARGET(R"(c("BM_KeyBehindBlob", "frames_ahead_p99") <= 1)");
VANTEL_BENCH_TARGET(R"(c("BM_KeyBehindBlob", "wait_p99_us") <= 1.25 * c("BM_KeyBehindBlob", "frame_p99_us"))");

BENCHMARK_MAIN();
