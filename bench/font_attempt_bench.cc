// Whole-process benchmark of the font attempt's cost to the session
// picker: from exec of `local` until the picker's first screen (its session
// row) is on the terminal, with the font attempt turned off
// (VANTEL_NO_FONT=1) and with it on against a font host that accepts
// connections and never answers, one process of each in turn, 20 of each.
// Target: with it on within 5 ms of off, each its median (on_median_ms,
// off_median_ms; the time is the processes with it on): the machine's other
// load moves both alike, and a process a burst of it stalls moves neither.
// The attempt starts once the first screen with the list's answer is out and
// runs on a thread of its own; each process's attempt is seen reaching the
// host before the next process starts.
//
// The attempt is skipped for root, so as root the program runs as uid 65534
// (setpriv). Needs a build configured with -DVANTEL_TEST_ADDRESSES=ON (the
// test pin naming the silent host). Run from the build folder's bench/ with
// VANTEL_SOURCE_DIR and VANTEL_BINARY_DIR set as for the tests.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/fd.h"
#include "base/files.h"
#include "base/process.h"
#include "base/testing.h"
#include "bench/fake_terminal.h"
#include "standin/harness.h"
#include "bench/target.h"

namespace {

using namespace vantel;
using Clock = std::chrono::steady_clock;

std::string Program() { return testing::BinaryDir() + "/cli/cmd/vantel/vantel"; }

// A listening socket on 127.0.0.1 that nobody accepts from: connections
// complete and then hear nothing.
struct SilentHost {
  base::Fd fd;
  int port = 0;
};

bool Listen(SilentHost& h) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  h.fd = base::Fd(s);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 64) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    return false;
  }
  h.port = ntohs(a.sin_port);
  return ::fcntl(s, F_SETFL, O_NONBLOCK) == 0;
}

// Whether a connection reaches the host within 30 s; the ones queued are
// taken and closed, so that the next process is seen on its own.
bool ReachedHost(SilentHost& h) {
  pollfd p{.fd = h.fd.get(), .events = POLLIN, .revents = 0};
  if (::poll(&p, 1, 30000) != 1) return false;
  for (int c; (c = ::accept4(h.fd.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) ::close(c);
  return true;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One process from its exec until the picker's session row is on its
// terminal, in milliseconds; with a host, the process's font attempt is
// seen reaching it before the process is stopped. None after an error.
std::optional<double> FirstPaintMs(benchmark::State& state, const std::vector<std::string>& argv,
                                   const std::vector<std::string>& env, SilentHost* host) {
  int master = -1, slave = -1;
  winsize ws{.ws_row = 24, .ws_col = 100, .ws_xpixel = 0, .ws_ypixel = 0};
  if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) {
    state.SkipWithError("openpty");
    return std::nullopt;
  }
  std::optional<double> took;
  {
    bench_rig::FakeTerminal term(master, "bench-1");
    const auto t0 = Clock::now();
    const pid_t pid = bench_rig::LaunchOnPty(slave, argv, env);
    const auto limit = t0 + std::chrono::seconds(60);
    while (!term.Seen() && Clock::now() < limit) std::this_thread::sleep_for(std::chrono::microseconds(100));
    const auto t1 = Clock::now();
    took = std::chrono::duration<double, std::milli>(t1 - t0).count();
    if (!term.Seen()) {
      state.SkipWithError("no picker");
      took.reset();
    } else if (host != nullptr && !ReachedHost(*host)) {
      // The attempt starts once the first screen is out.
      state.SkipWithError("the font attempt never reached the host");
      took.reset();
    }
    ::kill(pid, SIGTERM);
    int st = 0;
    (void)::waitpid(pid, &st, 0);
  }
  ::close(slave);
  ::close(master);
  return took;
}

void BM_PickerFirstPaint(benchmark::State& state) {
#ifndef VANTEL_TEST_ADDRESSES
  state.SkipWithError("not a test build (VANTEL_TEST_ADDRESSES)");
  return;
#endif
  testing::TempDir home;
  auto d = standin::DaemonStandin::Start(
      {.scenario_json = R"({"auth":"required","login":{"unknown_keys":"accept"},)"
                        R"("control":{"session.*":{"reply":{"sessions":[{"sid":"bench-1","name":"bench-1",)"
                        R"("cols":80,"rows":24,"state":"running","alive":true}]}}},"pty":{"program":["/bin/sh"]}})",
       .socket_dir = home.Join("run")});
  if (!d.ok()) {
    state.SkipWithError(("stand-in: " + d.error().Text()).c_str());
    return;
  }
  SilentHost host;
  if (!Listen(host)) {
    state.SkipWithError("listen");
    return;
  }
  std::string pin = "version v3.5.1\n";
  for (int i = 0; i < 5; ++i) {
    pin += "file f" + std::to_string(i) + ".ttf " + std::string(64, 'a') + " https://127.0.0.1:" +
           std::to_string(host.port) + "/f" + std::to_string(i) + ".ttf\n";
  }
  const std::string data = home.Join(".vantel/data");
  const bool root = ::geteuid() == 0;
  if (base::MkdirAll(data, 0700) || ::symlink((*d)->socket_path().c_str(), (data + "/local.sock").c_str()) != 0 ||
      base::WriteFileAtomic(home.Join(".vantel/config.json"),
                            R"({"last_gateway": "local", "gateways": {"local": {"kind": "local", "user": "bench",)"
                            R"( "paired": true}}})",
                            0600) ||
      base::WriteFile(home.Join("font.pin"), pin, 0644) ||
      (root && !base::Run(base::ProcessSpec{.argv = {"chown", "-R", "65534:65534", home.path()}}, {})
                    .status.success())) {
    state.SkipWithError("files");
    return;
  }
  std::vector<std::string> argv;
  if (root) argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  argv.insert(argv.end(), {Program(), "local"});
  std::vector<std::string> env = {"HOME=" + home.path(), "TERM=xterm-256color", "PATH=/usr/bin:/bin", "USER=bench",
                                  "XDG_DATA_HOME=" + home.Join("data"), "VANTEL_STATE_DIR=" + home.Join("state"),
                                  "VANTEL_TEST_FONT_PIN=" + home.Join("font.pin")};
  std::vector<std::string> env_off = env;
  env_off.push_back("VANTEL_NO_FONT=1");
  std::vector<double> off_ms, on_ms;
  for (auto _ : state) {
    // The order changes each time, so that neither side always follows the
    // other's exit.
    const bool on_first = on_ms.size() % 2 == 0;
    for (const bool font_on : {on_first, !on_first}) {
      const std::optional<double> ms = FirstPaintMs(state, argv, font_on ? env : env_off, font_on ? &host : nullptr);
      if (!ms) return;
      (font_on ? on_ms : off_ms).push_back(*ms);
      if (font_on) state.SetIterationTime(*ms / 1000);
    }
  }
  state.counters["off_median_ms"] = Median(off_ms);
  state.counters["on_median_ms"] = Median(on_ms);
}
BENCHMARK(BM_PickerFirstPaint)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

VANTEL_BENCH_TARGET(R"(c("BM_PickerFirstPaint", "on_median_ms") <= c("BM_PickerFirstPaint", "off_median_ms") + 5)");

int main(int argc, char** argv) {
#ifndef VANTEL_TEST_ADDRESSES
  (void)argc;
  (void)argv;
  return vantel::bench_target::NeedsBuild("-DVANTEL_TEST_ADDRESSES=ON", "only a test build takes the silent font host from the environment");
#else
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
#endif
}
