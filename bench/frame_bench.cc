// Throughput of base frames over a unix socketpair and decode time of a large
// control payload.
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/io.h"
#include "base/json.h"
#include "base/unix_socket.h"
#include "core/protocol/control.h"
#include "core/protocol/frame.h"
#include "bench/target.h"

namespace {

using namespace vantel;

// Payload bytes of one frame. The rate counts 4 more for the length header, so a frame adds 32768
// + 4 = 32772 bytes.
constexpr std::size_t kFrame = 32 * 1024;

// Writes 32 KiB frames on one end while a thread reads them off the other;
// with `gather` the Conn overload (header and payload in one writev), else the
// plain Writer path that copies the payload behind the header.
void FramesOverSocketPair(benchmark::State& state, bool gather) {
  auto pair = base::SocketPair();
  // Leaving early is fine here because the reader thread does not exist yet. Once it runs, each
  // way out has to pass the join.
  if (!pair.ok()) {
    state.SkipWithError(pair.error().Text().c_str());
    return;
  }
  std::shared_ptr<base::Conn> a = pair->first;
  std::shared_ptr<base::Conn> b = pair->second;
  const std::string payload(kFrame, 'x');
  // Relaxed increments are enough: the count is read only after the join, which already orders the
  // reader's writes before that load.
  std::atomic<std::int64_t> frames_read{0};
  // The thread borrows b and frames_read by reference, so both must outlive it. Its loop has no
  // stop flag and ends only when a read fails, which closing the write side of a brings about
  // after the last frame.
  std::thread reader([&] {
    for (;;) {
      auto frame = protocol::ReadFrameMax(*b, protocol::MaxFrame);
      if (!frame.ok()) return;
      frames_read.fetch_add(1, std::memory_order_relaxed);
    }
  });
  for (auto _ : state) {
    // The cast picks the overload: passing *a as it is would choose the Conn one in both branches,
    // and the two benchmarks would measure the same path.
    base::Error err = gather ? protocol::WriteFrame(*a, payload)
                             : protocol::WriteFrame(static_cast<base::Writer&>(*a), payload);
    if (err) {
      state.SkipWithError(err.Text().c_str());
      // Break, not return: a std::thread destroyed while still joinable terminates the process.
      break;
    }
  }
  (void)a->CloseWrite();
  // Must follow the close of a's write side, or the reader would wait for another frame and this
  // join would never return.
  reader.join();
  if (frames_read.load() != state.iterations()) state.SkipWithError("frames lost");
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kFrame + 4));
}

void BM_Frame32KiB_SocketPair_Gather(benchmark::State& state) { FramesOverSocketPair(state, true); }
void BM_Frame32KiB_SocketPair_Copy(benchmark::State& state) { FramesOverSocketPair(state, false); }
// Wall time, since the work is shared with the reader thread and this thread's CPU time would
// leave out the reading and the waiting.
BENCHMARK(BM_Frame32KiB_SocketPair_Gather)->UseRealTime();
BENCHMARK(BM_Frame32KiB_SocketPair_Copy)->UseRealTime();

// A stand-in for one session as the daemon lists it (about 1 KB of JSON).
struct BenchSession {
  std::string sid;
  std::string name;
  std::string cmd;
  std::string cwd;
  std::string created_at;
  std::string last_active;
  std::string attention;
  std::string title;
  std::string harness;
  std::int64_t pid = 0;
  std::int64_t output_offset = 0;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  bool alive = false;
  bool attached = false;
  std::vector<std::string> tags;
  std::string note;
};
VANTEL_JSON(BenchSession, (sid, "sid"), (name, "name"), (cmd, "cmd"), (cwd, "cwd"), (created_at, "created_at"),
            (last_active, "last_active"), (attention, "attention", base::json::omitempty),
            (title, "title", base::json::omitempty), (harness, "harness", base::json::omitempty), (pid, "pid"),
            (output_offset, "output_offset"), (cols, "cols"), (rows, "rows"), (alive, "alive"),
            (attached, "attached"), (tags, "tags", base::json::omitempty), (note, "note", base::json::omitempty))

struct BenchList {
  std::vector<BenchSession> sessions;
};
VANTEL_JSON(BenchList, (sessions, "sessions"))

std::string ListFrame() {
  BenchList list;
  for (int i = 0; i < 1000; ++i) {
    BenchSession s;
    s.sid = "sess-" + std::to_string(100000 + i);
    s.name = "build <" + std::to_string(i) + "> & test";
    s.cmd = "/usr/bin/bash -l -c 'make -j8 all && ./run-tests --verbose --filter=integration'";
    s.cwd = "/home/someone/projects/a-rather-long-project-name/sub/folder/" + std::to_string(i);
    s.created_at = "2026-01-02T03:04:05.123456789Z";
    s.last_active = "2026-01-02T04:05:06.987654321Z";
    s.attention = i % 3 ? "working" : "idle";
    s.title = "vim src/some/file_" + std::to_string(i) + ".cc — editing with unicode ✓";
    // Filled for each fifth session only, so 200 of the 1000 carry a harness and the rest leave it
    // empty.
    s.harness = i % 5 ? "" : "2026-01-02-site/agent-" + std::to_string(i);
    s.pid = 40000 + i;
    // The LL suffix makes the product 64-bit; in a 32-bit int it would overflow from i = 18
    // (2222222202).
    s.output_offset = 123456789LL * i;
    s.cols = 200;
    s.rows = 50;
    s.alive = true;
    s.attached = i % 2 == 0;
    s.tags = {"ci", "long-running", "tag-" + std::to_string(i % 7)};
    s.note = std::string(420, 'n');
    list.sessions.push_back(std::move(s));
  }
  base::StringWriter w;
  (void)protocol::WriteControl(w, "session.list", 1, list);
  return w.data();
}

void BM_DecodeSessionList1000(benchmark::State& state) {
  // Encoded once before the loop, so the timing covers decoding alone.
  const std::string frame = ListFrame();
  for (auto _ : state) {
    // Reading uses up the reader, so each pass starts a new one over the same bytes.
    base::StringReader r(frame);
    auto got = protocol::ReadControl(r);
    if (!got.ok()) {
      state.SkipWithError(got.error().Text().c_str());
      break;
    }
    BenchList list;
    // An error reply is not decoded; the list then stays empty and the size check below reports
    // it.
    if (protocol::ReplyError(got->payload).empty()) {
      if (base::Error err = got->Decode(list)) {
        state.SkipWithError(err.Text().c_str());
        break;
      }
    }
    benchmark::DoNotOptimize(list);
    if (list.sessions.size() != 1000) state.SkipWithError("short list");
  }
  state.counters["frame_bytes"] = static_cast<double>(frame.size());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frame.size()));
}
BENCHMARK(BM_DecodeSessionList1000)->Unit(benchmark::kMillisecond);

}  // namespace

VANTEL_BENCH_FIGURES_ONLY("frame throughput and decode time, for comparison");

BENCHMARK_MAIN();
