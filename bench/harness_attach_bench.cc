// `harness attach` as a whole process on a pty. The program logs in to the
// daemon stand-in through a relay of this benchmark's own, which hands the
// harness stream over to the benchmark once its init line passes (the
// stand-in could not feed it fast enough). Measured:
//   - 256 MiB of live output in 64 KiB type-17 frames, from the first frame
//     sent to the last byte drained from the pty: at least 0.9 times the
//     bare pty's rate, each round run beside a bare pty's round of the same
//     bytes (the "vs_raw_pty" counter, the target: the pty, not the
//     program, bounds the rate on a machine whose pty carries under 300
//     MB/s; the best of eight rounds of each is compared, as the machine's
//     other load falls in one round or another, and more often in a
//     separate run of BM_RawPty256MiB than beside);
//   - a key written to the pty until its frame 1 reaches the stream's far
//     end: at most 1 ms median.
// BM_RawPty256MiB is the pty's own ceiling on the machine, alone.
#include <fcntl.h>
#include <pty.h>
#include <csignal>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/conn.h"
#include "base/io.h"
#include "base/process.h"
#include "base/unix_socket.h"
#include "bench/enrolled_home_rig.h"
#include "bench/harness_relay_rig.h"
#include "core/protocol/frame.h"
#include "core/protocol/pty_frame.h"
#include "bench/target.h"

namespace {

namespace base = vantel::base;
namespace protocol = vantel::protocol;

constexpr std::size_t kTotal = std::size_t(256) << 20;
constexpr std::size_t kChunk = std::size_t(64) << 10;
constexpr char kRef[] = "2025-01-01-demo/web";

// The program attached to the harness on a pty of 80 x 24, its stream in hand.
struct Attached {
  vantel::bench_rig::EnrolledHome home{
      "[]", "alice", "",
      R"("harness.*":{"reply":{"harnesses":[{"harness":"2025-01-01-demo/web","state":"running"}]}})"};
  std::unique_ptr<vantel::bench_rig::HarnessRelay> relay;
  int master = -1;
  std::optional<base::Process> proc;
  std::shared_ptr<base::Conn> stream;
  std::string error;

  Attached() {
    if (!home.error.empty()) {
      error = home.error;
      return;
    }
    vantel::testing::ScopedEnv env("HOME", home.home->path());
    std::string sock;
    if (!vantel::local_transport::userSocket(sock)) {
      error = "no local socket";
      return;
    }
    ::unlink(sock.c_str());
    relay = std::make_unique<vantel::bench_rig::HarnessRelay>(sock, home.daemon->socket_path());
    int slave = -1;
    winsize ws{.ws_row = 24, .ws_col = 80, .ws_xpixel = 0, .ws_ypixel = 0};
    if (!relay->ok() || ::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) {
      error = "no relay or pty";
      return;
    }
    base::ProcessSpec launch;
    launch.argv = {vantel::testing::BinaryDir() + "/cli/cmd/vantel/vantel", "-i", home.key, "harness", "attach", kRef};
    launch.env = {"HOME=" + home.home->path(), "VANTEL_STATE_DIR=" + home.home->Join("state")};
    launch.unset_env = {"VANTEL_SID", "VANTEL_HARNESS", "QUILLANE_TRANSPORT_SOCK"};
    launch.in = launch.out = launch.err = base::Stdio::FromFd(slave);
    auto p = base::Spawn(launch);
    ::close(slave);
    if (!p.ok()) {
      error = p.error().Text();
      return;
    }
    proc.emplace(std::move(*p));
    stream = relay->Harness();
    // An empty replay from offset 0, then the writer role.
    const std::string start(protocol::kReplayOffsetBytes, '\0');
    if (protocol::WritePTYFrame(*stream, protocol::pty::kReplayOutput, start) ||
        protocol::WritePTYFrame(*stream, protocol::pty::kPaneRole, std::string_view("\x01", 1))) {
      error = "the stream broke";
    }
  }
  ~Attached() {
    if (proc) {
      (void)::write(master, "\x11", 1);  // Ctrl+Q
      if (!proc->WaitFor(std::chrono::seconds(10)).ok()) (void)proc->Kill(SIGKILL);
      (void)proc->Wait();
    }
    if (master >= 0) ::close(master);
  }
};

double RawPtyOnce();

void BM_HarnessAttachOutput256MiB(benchmark::State& state) {
  Attached a;
  if (!a.error.empty()) {
    state.SkipWithError(a.error.c_str());
    return;
  }
  std::string payload(kChunk, 'x');
  for (std::size_t i = 79; i < payload.size(); i += 80) payload[i] = '\n';
  std::vector<char> buf(1 << 16);
  double took_best = 0, raw_best = 0;
  for (auto _ : state) {
    // The bare pty's run beside each round, so that both see the same load.
    const double raw = RawPtyOnce();
    if (raw <= 0) {
      state.SkipWithError("no bare pty");
      return;
    }
    raw_best = raw_best > 0 ? std::min(raw_best, raw) : raw;
    const auto t0 = std::chrono::steady_clock::now();
    std::thread daemon([&] {
      for (std::size_t sent = 0; sent < kTotal; sent += kChunk) {
        if (protocol::WritePTYFrame(*a.stream, protocol::pty::kLiveOutput, payload)) return;
      }
    });
    std::size_t drained = 0;
    while (drained < kTotal) {
      const ssize_t n = ::read(a.master, buf.data(), buf.size());
      if (n <= 0) break;
      // What the program wrote before the stream (the alternate screen) counts
      // only in the first round; it is a few bytes.
      drained += static_cast<std::size_t>(n);
    }
    daemon.join();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    took_best = took_best > 0 ? std::min(took_best, took) : took;
    state.SetIterationTime(took);
    if (drained < kTotal) state.SkipWithError("the pty ended early");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kTotal));
  // The best round of each: on a shared machine another program's burst
  // falls in one round or the other.
  state.counters["vs_raw_pty"] = took_best > 0 ? raw_best / took_best : 0;
}
BENCHMARK(BM_HarnessAttachOutput256MiB)->Unit(benchmark::kMillisecond)->Iterations(8)->UseManualTime();

// The ceiling the pty itself sets on this machine: the same bytes written
// straight to a raw pty's slave and drained from its master, in seconds (0
// when the pty fails).
double RawPtyOnce() {
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return 0;
  termios t{};
  ::tcgetattr(slave, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(slave, TCSANOW, &t);
  const std::string payload(kChunk, 'x');
  std::vector<char> buf(1 << 16);
  const auto t0 = std::chrono::steady_clock::now();
  std::thread writer([&] {
    for (std::size_t sent = 0; sent < kTotal;) {
      const ssize_t n = ::write(slave, payload.data(), payload.size());
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  });
  std::size_t drained = 0;
  while (drained < kTotal) {
    const ssize_t n = ::read(master, buf.data(), buf.size());
    if (n <= 0) break;
    drained += static_cast<std::size_t>(n);
  }
  writer.join();
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ::close(master);
  ::close(slave);
  return drained < kTotal ? 0 : took;
}

void BM_RawPty256MiB(benchmark::State& state) {
  for (auto _ : state) {
    const double took = RawPtyOnce();
    if (took <= 0) {
      state.SkipWithError("no pty");
      return;
    }
    state.SetIterationTime(took);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kTotal));
}
BENCHMARK(BM_RawPty256MiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

// The frame of the next key the stream carries (keep-alives are passed over).
bool NextInput(base::Conn& stream) {
  while (true) {
    base::Result<protocol::PTYFrame> f = protocol::ReadPTYFrame(stream);
    if (!f.ok()) return false;
    if (f->type == protocol::pty::kInput) return true;
  }
}

void BM_HarnessAttachKeyToFrame(benchmark::State& state) {
  Attached a;
  if (!a.error.empty()) {
    state.SkipWithError(a.error.c_str());
    return;
  }
  constexpr int kKeys = 500;
  for (auto _ : state) {
    std::vector<double> took;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kKeys; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      if (::write(a.master, "k", 1) != 1 || !NextInput(*a.stream)) {
        state.SkipWithError("the key did not arrive");
        return;
      }
      took.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kKeys);
    state.counters["median_us"] = vantel::bench_rig::Median(took);
  }
}
BENCHMARK(BM_HarnessAttachKeyToFrame)->Unit(benchmark::kMicrosecond)->Iterations(1)->UseManualTime();

}  // namespace

VANTEL_BENCH_TARGET(R"(c("BM_HarnessAttachOutput256MiB", "vs_raw_pty") >= 0.9)");
VANTEL_BENCH_TARGET(R"(c("BM_HarnessAttachKeyToFrame", "median_us") <= 1000)");

BENCHMARK_MAIN();
