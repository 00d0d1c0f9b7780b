// A relay carrier replaced under a live attach, as a whole process: the
// program on a real pty attached over relay r1 (the relay daemon stand-in
// handing the stream to the daemon stand-in), keys typed every millisecond
// while the relay says the carrier was replaced. Timed: from the connection
// log's "drop" of cause carrier_replaced until the daemon stand-in logs the
// first key on the new stream, a key held while the switch ran (target:
// median under 300 ms). Each round waits for the new stream's watch before
// the next event. Run from the build folder's bench/ with VANTEL_SOURCE_DIR
// and VANTEL_BINARY_DIR set as for the tests.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/format.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/testing.h"
#include "base/timefmt.h"
#include "bench/enrolled_home_rig.h"
#include "bench/fake_terminal.h"
#include "core/conn_log/conn_log.h"
#include "core/protocol/pty_frame.h"
#include "standin/harness.h"
#include "standin/quillane_harness.h"
#include "bench/target.h"

namespace {

using namespace vantel;
using Clock = std::chrono::steady_clock;

constexpr char kRoutes[] = R"({"schema": 2,
  "gateways": [{"id": "gw1", "name": "build", "relays": {"system": "r1", "edges": ["r2"]}}],
  "relays": [{"id": "r1", "kind": "system", "origin": "wss://r1.test"}, {"id": "r2", "kind": "edge", "origin": "wss://r2.test"}],
  "defaults": {"gateway": "gw1"}})";

// Waits up to a minute for ok(); whether it came.
template <typename F>
bool WaitFor(F ok) {
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (!ok()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return true;
}

// The wall-clock seconds of each carrier_replaced drop the run logged.
std::vector<double> ReplacedDrops(const std::string& state_dir) {
  std::vector<double> out;
  auto names = base::Readdir(state_dir + "/logs");
  if (!names.ok()) return out;
  std::sort(names->begin(), names->end());
  for (const std::string& n : *names) {
    for (const std::string& l : base::strings::Split(testing::ReadFileOrEmpty(state_dir + "/logs/" + n), "\n")) {
      conn_log::Entry e;
      if (l.empty() || !base::json::Unmarshal(l, e).ok() || e.event != "drop" || e.cause != "carrier_replaced") continue;
      if (auto t = base::ParseRFC3339(e.ts); t.ok()) out.push_back(static_cast<double>(t->UnixNano()) / 1e9);
    }
  }
  return out;
}

// The time of the first key the daemon read on the connection conn; 0 when
// none yet.
double FirstKeyOn(const standin::DaemonStandin& d, std::int64_t conn) {
  auto log = d.FrameLog();
  if (!log.ok()) return 0;
  for (const standin::FrameLogLine& l : *log) {
    const std::string& p = l.payload();
    if (l.conn == conn && l.kind == "frame" && l.dir == "in" && !p.empty() && p[0] == protocol::pty::kInput) return l.t;
  }
  return 0;
}

bool WatchArmed(const standin::QuillaneStandin& relay, std::size_t stream) {
  auto log = relay.Requests();
  if (!log.ok()) return false;
  const std::string id = "rs-standin-" + std::to_string(stream);
  for (const auto& l : *log) {
    if (l.request["op"].text() == "watch" && l.request["session_id"].text() == id) return true;
  }
  return false;
}

void BM_CarrierReplacedToFirstHeldKey(benchmark::State& state) {
  bench_rig::EnrolledHome home(
      R"([{"sid":"s1","name":"shell","cols":80,"rows":24,"state":"running","alive":true}])", "alice",
      R"("pty":{"program":["/bin/sh","-i"],"env":{"PS1":"$ "}})");
  if (!home.error.empty()) return state.SkipWithError(home.error.c_str());
  const std::string scenario_file = home.home->Join("quillane-scenario.json");
  const std::string scenario = base::Sprintf(R"({"ravudid_sockets": {"gw1": %s}, "routes": {"fixture": "routes.json"}})",
                                             base::Quote(home.daemon->socket_path()));
  if (base::WriteFile(home.home->Join("routes.json"), kRoutes, 0600) || base::WriteFile(scenario_file, scenario, 0600)) {
    return state.SkipWithError("scenario files");
  }
  auto relay = standin::QuillaneStandin::Start({.scenario_json = scenario, .commands = true});
  if (!relay.ok()) return state.SkipWithError(("relay stand-in: " + relay.error().Text()).c_str());
  // The box of gateway gw1, over its relays only.
  if (base::WriteFile(home.home->Join(".vantel/") + std::string(build_channel::Names().ClientConfigFile),
                      base::Sprintf(R"({"quillane_bin": "quillane-cli", "socket": %s,
          "boxes": {"b1": {"id": "b1", "name": "build", "gateway_fp": "gw1", "transport": "quillane",
                           "instance_ids": ["standin-1"], "users": [{"name": "alice", "paired": true}],
                           "last_user": "alice"}}})",
                                    base::Quote((*relay)->socket_path())),
                      0600)) {
    return state.SkipWithError("config");
  }

  int master = -1, slave = -1;
  winsize ws{.ws_row = 24, .ws_col = 80, .ws_xpixel = 0, .ws_ypixel = 0};
  if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return state.SkipWithError("openpty");
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  const std::string state_dir = home.home->Join("state");
  const pid_t pid = bench_rig::LaunchOnPty(
      slave, {testing::BinaryDir() + "/cli/cmd/vantel/vantel", "-i", home.key, "build", "-s", "s1"},
      {"HOME=" + home.home->path(), "TERM=xterm-256color", "USER=alice", "SHELL=/bin/sh",
       "PATH=" + standin::QuillaneBinDir() + ":/usr/bin:/bin", "QUILLANE_STANDIN_SCENARIO=" + scenario_file,
       "VANTEL_STATE_DIR=" + state_dir});
  {
    bench_rig::FakeTerminal term(master);
    std::size_t streams = 1;
    if (!WaitFor([&] { return WatchArmed(**relay, 1) && home.daemon->PtyInitConns().size() == 1; })) {
      state.SkipWithError("no attach");
    }
    std::vector<double> times;
    for (auto _ : state) {
      if (state.error_occurred()) break;
      // Keys from now on, one a millisecond, until one is on the new stream.
      std::atomic<bool> typing{true};
      std::thread typer([&] {
        while (typing.load()) {
          (void)!::write(master, "x", 1);
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      });
      double first = 0;
      const bool switched = !(*relay)->Command("event carrier_replaced") && WaitFor([&] {
        const std::vector<std::int64_t> inits = home.daemon->PtyInitConns();
        if (inits.size() <= streams) return false;
        first = FirstKeyOn(*home.daemon, inits.back());
        return first != 0;
      });
      typing.store(false);
      typer.join();
      const std::vector<double> drops = ReplacedDrops(state_dir);
      if (!switched || drops.size() != streams) {
        state.SkipWithError("no switch");
        break;
      }
      times.push_back(first - drops.back());
      state.SetIterationTime(times.back());
      ++streams;
      // The line typed is cleared, and the next event waits for the new watch.
      (void)!::write(master, "\x15", 1);
      if (!WaitFor([&] { return WatchArmed(**relay, streams); })) {
        state.SkipWithError("no watch on the new stream");
        break;
      }
    }
    if (!times.empty()) state.counters["median_ms"] = bench_rig::Median(times) * 1000;
    ::kill(pid, SIGTERM);
    int st = 0;
    if (!WaitFor([&] { return ::waitpid(pid, &st, WNOHANG) == pid; })) {
      ::kill(pid, SIGKILL);
      (void)::waitpid(pid, &st, 0);
    }
  }
  ::close(slave);
  ::close(master);
}
BENCHMARK(BM_CarrierReplacedToFirstHeldKey)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

VANTEL_BENCH_TARGET(R"(c("BM_CarrierReplacedToFirstHeldKey", "median_ms") < 300)");

BENCHMARK_MAIN();
