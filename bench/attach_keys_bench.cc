// Key latency of an attach: one key byte written to the master of a raw pty
// (the local terminal) goes through the stdin reader, the key loop and the
// key filter, and is timed until it arrives as an input frame at the far
// end of the socketpair standing for the pty stream. Targets: median at
// most 0.5 ms, p99 at most 2 ms (reported as counters, in microseconds).
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/fd.h"
#include "base/unix_socket.h"
#include "cli/app/attach/attach_keys.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/attach/attach_stream.h"
#include "cli/internal/keys/terminal_io/stdin_reader.h"
#include "cli/internal/keys/terminal_io/terminal_io.h"
#include "core/protocol/pty_frame.h"
#include "bench/target.h"

namespace vantel::cmd {
namespace {

struct KeyPath {
  int master = -1, slave = -1;
  terminal_io::KeySource keys;
  std::shared_ptr<base::Conn> near, far;
  std::shared_ptr<app::attach::AttachSession> s = std::make_shared<app::attach::AttachSession>();
  std::thread loop;
  bool ok = false;

  KeyPath() {
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    if (!terminal_io::MakeRaw(slave).ok()) return;
    auto pair = base::SocketPair();
    if (!pair.ok()) return;
    std::tie(near, far) = *pair;
    s->args.keys = &keys;
    {
      std::lock_guard lk(s->stream.connMu);
      s->stream.pty_conn = std::make_shared<app::attach::WriteBoundConn>(near, app::attach::kStreamWriteTimeout);
      s->stream.connected = true;
    }
    app::attach::WireOutputForKeys(*s);
    keys.Start(slave);
    loop = std::thread([s = s] { app::attach::keystrokeLoop(s); });
    ok = true;
  }
  ~KeyPath() {
    s->run.done.Close();
    if (loop.joinable()) loop.join();
    if (master >= 0) ::close(master);
    if (slave >= 0) ::close(slave);
  }
};

void BM_KeyToInputFrame(benchmark::State& state) {
  KeyPath p;
  if (!p.ok) {
    state.SkipWithError("no pty or socketpair");
    return;
  }
  std::vector<double> us;
  us.reserve(100000);
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (base::WriteFull(p.master, "a")) {
      state.SkipWithError("write to the pty master failed");
      break;
    }
    auto f = protocol::ReadPTYFrame(*p.far);
    const auto t1 = std::chrono::steady_clock::now();
    if (!f.ok() || f->type != protocol::pty::kInput || f->payload != "a") {
      state.SkipWithError("no input frame");
      break;
    }
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["median_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}
BENCHMARK(BM_KeyToInputFrame)->UseRealTime()->Iterations(20000);

}  // namespace
}  // namespace vantel::cmd

VANTEL_BENCH_TARGET(R"(c("BM_KeyToInputFrame", "median_us") <= 500)");
VANTEL_BENCH_TARGET(R"(c("BM_KeyToInputFrame", "p99_us") <= 2000)");

BENCHMARK_MAIN();
