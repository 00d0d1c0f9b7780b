// Whole-process benchmarks of an interactive run against the daemon
// stand-in, the program on a real pty whose other side plays the terminal:
//  - start: from exec until the daemon logs the pty stream's init line, the
//    terminal answering the start-up probes (target: under 150 ms);
//  - exit on a terminal that stopped reading: the remote program floods
//    output and ends (or the run gets SIGTERM) while nobody reads the pty;
//    from the daemon's close (or the signal) until the process has ended
//    (target: under 4.5 s; the signal way is quicker). A session whose
//    program ended sends the run back to the picker, as a user sees it, so
//    once the connection log has the picker event the benchmark ends the
//    picker with SIGTERM, as a user leaving it would;
//  - reconnect: from the stand-in's `drop` of the pty stream until the
//    connection log's next ok "dial" event (target: under 1.1 s, of which
//    the first reconnect delay is 1 s); each drop waits until the stand-in
//    has sent the stream's opening frames, by when `drop` finds it;
//  - start in a trell block: the same start inside a block of the host
//    terminal (TRELL_BLOCK and TRELL_SESSION set, the trell stand-in first
//    on PATH taking 100 ms for every call), against the same run outside
//    (argument 0) (target: within 20 ms of the run outside: the labels and
//    the layer's checks wait for no call);
//  - bare start: from exec of a bare run until the box picker's title is on
//    the terminal, the relay tool taking 10 s to answer (target: under
//    150 ms: nothing waits for the tool);
//  - first paint of a page of 40 relay boxes whose daemons take 3 s to let
//    the extension hello in (argument 1), against the same page whose
//    daemons are down (argument 0) (target: within 5 ms of it: the adverts
//    are asked in the background and fill the cells when they come).
// Run from the build folder's bench/ with VANTEL_SOURCE_DIR and
// VANTEL_BINARY_DIR set as for the tests.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/testing.h"
#include "bench/fake_terminal.h"
#include "standin/harness.h"
#include "standin/quillane_harness.h"
#include "bench/target.h"

namespace {

using namespace vantel;
using Clock = std::chrono::steady_clock;

std::string Program() { return testing::BinaryDir() + "/cli/cmd/vantel/vantel"; }

std::string UserName() {
  const char* u = std::getenv("USER");
  return u != nullptr && *u != '\0' ? u : "bench";
}

using bench_rig::FakeTerminal;

// One stand-in on the local daemon socket of a private HOME.
struct Box {
  std::unique_ptr<testing::TempDir> home;
  std::unique_ptr<standin::DaemonStandin> daemon;
  std::string log;
};

bool StartBox(Box& box, const std::string& scenario, benchmark::State& state) {
  box.home = std::make_unique<testing::TempDir>();
  const std::string data = box.home->Join(".vantel/data");
  if (base::MkdirAll(data, 0700)) {
    state.SkipWithError("mkdir");
    return false;
  }
  auto d = standin::DaemonStandin::Start({.scenario_json = scenario});
  if (!d.ok()) {
    state.SkipWithError(("stand-in: " + d.error().Text()).c_str());
    return false;
  }
  box.daemon = std::move(*d);
  // A user this gateway already paired: the run goes straight to the attach.
  const std::string config = R"({"last_gateway": "local", "gateways": {"local": {"kind": "local", "user": ")" +
                             UserName() + R"(", "paired": true}}})";
  if (base::WriteFileAtomic(box.home->Join(".vantel/config.json"), config, 0600)) {
    state.SkipWithError("config");
    return false;
  }
  box.log = box.daemon->log_path();
  if (::symlink(box.daemon->socket_path().c_str(), (data + "/local.sock").c_str()) != 0) {
    state.SkipWithError("symlink");
    return false;
  }
  return true;
}

// The program with args on a new pty, as the session leader with the pty
// for its controlling terminal; env adds to HOME, TERM and PATH (a PATH of
// its own stands in for the plain one).
pid_t LaunchWith(const Box& box, int slave, const std::vector<std::string>& args, std::vector<std::string> env) {
  std::vector<std::string> argv = {Program()};
  argv.insert(argv.end(), args.begin(), args.end());
  const bool own_path = std::any_of(env.begin(), env.end(), [](const std::string& e) { return e.starts_with("PATH="); });
  env.insert(env.begin(), {"HOME=" + box.home->path(), "TERM=xterm-256color"});
  if (!own_path) env.push_back("PATH=/usr/bin:/bin");
  return bench_rig::LaunchOnPty(slave, argv, env);
}

pid_t Launch(const Box& box, int slave, const std::string& sid, const std::string& state_dir = "") {
  std::vector<std::string> env;
  if (!state_dir.empty()) env.push_back("VANTEL_STATE_DIR=" + state_dir);
  return LaunchWith(box, slave, {"local", "--user", UserName(), "-s", sid}, std::move(env));
}

// Lines of the frame log from offset on, waiting until one holds every
// needle (or 60 s pass); gives the line and moves offset past it.
std::string WaitForLogLine(const std::string& path, std::size_t& offset, const std::vector<std::string>& needles) {
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < deadline) {
    const std::string text = testing::ReadFileOrEmpty(path);
    std::size_t at = offset;
    while (at < text.size()) {
      const std::size_t end = text.find('\n', at);
      if (end == std::string::npos) break;
      const std::string line = text.substr(at, end - at);
      at = end + 1;
      bool all = true;
      for (const std::string& n : needles) all = all && line.find(n) != std::string::npos;
      if (all) {
        offset = at;
        return line;
      }
    }
    offset = at;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return "";
}

// The exit code, or -2 when the process has not ended within a minute
// (it is killed then): a run that hangs must not hang the benchmark.
int Wait(pid_t pid) {
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  int st = 0;
  while (Clock::now() < deadline) {
    const pid_t r = ::waitpid(pid, &st, WNOHANG);
    if (r == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  ::kill(pid, SIGKILL);
  (void)::waitpid(pid, &st, 0);
  return -2;
}

std::string Scenario(const std::vector<std::string>& sids, const std::string& program) {
  std::string list;
  for (const std::string& s : sids) {
    if (!list.empty()) list += ",";
    list += R"({"sid":")" + s + R"(","name":")" + s + R"(","cols":80,"rows":24,"state":"running","alive":true})";
  }
  return R"({"auth":"required","login":{"unknown_keys":"accept"},)"
         R"("control":{"session.*":{"reply":{"sessions":[)" +
         list + R"(]}}},"pty":{"program":)" + program + "}}";
}

void BM_StartToInitLine(benchmark::State& state) {
  Box box;
  if (!StartBox(box, Scenario({"bench-1"}, R"(["/bin/sh"])"), state)) return;
  std::size_t offset = 0;
  for (auto _ : state) {
    int master = -1, slave = -1;
    winsize ws{.ws_row = 24, .ws_col = 80, .ws_xpixel = 0, .ws_ypixel = 0};
    if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) {
      state.SkipWithError("openpty");
      return;
    }
    int code = 0;
    {
      FakeTerminal term(master);
      const auto t0 = Clock::now();
      const pid_t pid = Launch(box, slave, "bench-1");
      const std::string line = WaitForLogLine(box.log, offset, {R"("kind":"init")", R"("bench-1")"});
      const auto t1 = Clock::now();
      state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
      ::kill(pid, SIGTERM);
      code = Wait(pid);
      if (line.empty()) state.SkipWithError("no init line");
    }
    ::close(slave);
    ::close(master);
    if (code != 130) state.SkipWithError(("exit code " + std::to_string(code)).c_str());
  }
}
BENCHMARK(BM_StartToInitLine)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_StartToInitLineInTrellBlock(benchmark::State& state) {
  const bool inside = state.range(0) != 0;
  Box box;
  if (!StartBox(box, Scenario({"bench-1"}, R"(["/bin/sh"])"), state)) return;
  const std::string script = box.home->Join("trell.json");
  if (base::WriteFile(script,
                      R"({"call_sleep":0.1,"methods":["session.describe_block","session.set_block_label",)"
                      R"("session.set_window_label","session.new_layer","session.focus_block"]})",
                      0644)) {
    state.SkipWithError("script");
    return;
  }
  std::vector<std::string> env;
  if (inside) {
    env = {"TRELL_BLOCK=b1", "TRELL_SESSION=s1", "TRELL_STANDIN_SCRIPT=" + script,
           "TRELL_STANDIN_LOG=" + box.home->Join("trell.log"),
           "PATH=" + testing::SourceDir() + "/standin/trell/bin:/usr/bin:/bin"};
  }
  std::size_t offset = 0;
  for (auto _ : state) {
    int master = -1, slave = -1;
    winsize ws{.ws_row = 24, .ws_col = 80, .ws_xpixel = 0, .ws_ypixel = 0};
    if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) {
      state.SkipWithError("openpty");
      return;
    }
    int code = 0;
    {
      FakeTerminal term(master);
      const auto t0 = Clock::now();
      const pid_t pid = LaunchWith(box, slave, {"local", "--user", UserName(), "-s", "bench-1"}, env);
      const std::string line = WaitForLogLine(box.log, offset, {R"("kind":"init")", R"("bench-1")"});
      const auto t1 = Clock::now();
      state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
      // Inside, the run is left until its first call of the tool is logged
      // (the labels are set off the start's road), so each run counts.
      for (auto until = Clock::now() + std::chrono::seconds(5);
           inside && Clock::now() < until && testing::ReadFileOrEmpty(box.home->Join("trell.log")).empty();) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      ::kill(pid, SIGTERM);
      code = Wait(pid);
      if (line.empty()) state.SkipWithError("no init line");
    }
    ::close(slave);
    ::close(master);
    if (code != 130) state.SkipWithError(("exit code " + std::to_string(code)).c_str());
  }
  // Inside, the runs did reach the block's tool.
  if (inside && testing::ReadFileOrEmpty(box.home->Join("trell.log")).empty()) {
    state.SkipWithError("the trell tool was never called");
  }
}
BENCHMARK(BM_StartToInitLineInTrellBlock)->Arg(0)->Arg(1)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// The connection log file the run writes in state_dir, once it exists.
std::string ConnLogFile(const std::string& state_dir) {
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < deadline) {
    if (DIR* d = ::opendir((state_dir + "/logs").c_str())) {
      std::string found;
      while (dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n.rfind("conn-", 0) == 0) found = state_dir + "/logs/" + n;
      }
      ::closedir(d);
      if (!found.empty()) return found;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return "";
}

// arg 0: the remote program floods and ends; arg 1: SIGTERM while it floods.
void BM_ExitOnStalledTerminal(benchmark::State& state) {
  const bool by_signal = state.range(0) == 1;
  std::vector<std::string> sids;
  for (int i = 0; i < 8; ++i) sids.push_back("stall-" + std::to_string(i));
  const std::string flood = by_signal ? R"(["/bin/sh","-c","exec yes flooding-the-terminal"])"
                                      : R"(["/bin/sh","-c","head -c 30000000 /dev/zero | tr '\\000' x; exit 0"])";
  Box box;
  if (!StartBox(box, Scenario(sids, flood), state)) return;
  std::size_t offset = 0;
  int n = 0;
  for (auto _ : state) {
    const std::string sid = sids[static_cast<std::size_t>(n) % sids.size()];
    const std::string state_dir = box.home->Join("state-" + std::to_string(n++));
    int master = -1, slave = -1;
    winsize ws{.ws_row = 24, .ws_col = 80, .ws_xpixel = 0, .ws_ypixel = 0};
    if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) {
      state.SkipWithError("openpty");
      return;
    }
    {
      FakeTerminal term(master);
      const pid_t pid = Launch(box, slave, sid, state_dir);
      if (WaitForLogLine(box.log, offset, {R"("kind":"init")", "\"" + sid + "\""}).empty()) {
        state.SkipWithError("no init line");
      }
      term.StopReading();
      double start = 0;
      if (by_signal) {
        // Let the flood fill the pty first.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        start = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        ::kill(pid, SIGTERM);
      } else {
        // The close the daemon sends once the program has ended (frame type 18).
        const std::string line = WaitForLogLine(box.log, offset, {R"("dir":"out")", R"("raw":"\u0012)"});
        const std::size_t t = line.find(R"("t":)");
        start = t == std::string::npos ? 0 : std::atof(line.c_str() + t + 4);
        // The ended session's run goes back to the picker; the user leaves it.
        const std::string log = ConnLogFile(state_dir);
        std::size_t at = 0;
        if (log.empty() || WaitForLogLine(log, at, {R"("event":"picker")"}).empty()) {
          state.SkipWithError("no picker after the close");
        }
        ::kill(pid, SIGTERM);
      }
      const int code = Wait(pid);
      if (code == -2) state.SkipWithError("the run did not end");
      const double end = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
      state.SetIterationTime(end - start);
      if (by_signal && code != 130) state.SkipWithError(("exit code " + std::to_string(code)).c_str());
    }
    ::close(slave);
    ::close(master);
  }
}
BENCHMARK(BM_ExitOnStalledTerminal)->Arg(0)->Arg(1)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_DropToNextDial(benchmark::State& state) {
  Box box;
  if (!StartBox(box, Scenario({"bench-1"}, R"(["/bin/sh"])"), state)) return;
  const std::string state_dir = box.home->Join("state");
  int master = -1, slave = -1;
  winsize ws{.ws_row = 24, .ws_col = 80, .ws_xpixel = 0, .ws_ypixel = 0};
  if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) {
    state.SkipWithError("openpty");
    return;
  }
  {
    FakeTerminal term(master);
    const pid_t pid = Launch(box, slave, "bench-1", state_dir);
    const std::string log = ConnLogFile(state_dir);
    std::size_t offset = 0, daemon_offset = 0;
    // The stream's opening frames are out, the command history (20) after
    // the replay: by then the stand-in lists the stream, and `drop` ends it.
    auto opened = [&] { return !WaitForLogLine(box.log, daemon_offset, {R"("dir":"out")", R"("raw":"\u0014)"}).empty(); };
    if (log.empty() || WaitForLogLine(log, offset, {R"("event":"dial")", R"("ok":true)"}).empty()) {
      state.SkipWithError("no first dial");
    } else {
      for (auto _ : state) {
        if (!opened()) {
          state.SkipWithError("no pty stream opened");
          break;
        }
        const auto t0 = Clock::now();
        if (base::Error err = box.daemon->Command("drop")) {
          state.SkipWithError(("drop: " + err.Text()).c_str());
          break;
        }
        if (WaitForLogLine(log, offset, {R"("event":"dial")", R"("ok":true)"}).empty()) {
          state.SkipWithError("no dial after the drop");
          break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
      }
    }
    ::kill(pid, SIGTERM);
    (void)Wait(pid);
  }
  ::close(slave);
  ::close(master);
}
BENCHMARK(BM_DropToNextDial)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// A bare run opens the box picker at once: the relay tool's export, which
// takes 10 s here, loads behind it.
// One bare start on a new pty of rows × cols, timed from exec until the box
// picker's title is on the terminal; the run then gets SIGTERM once
// settled (when set) says what the run was to start has started. False,
// with the error set, when the pty cannot be had.
bool BareStartToTitle(const Box& box, const std::string& scenario, std::pair<int, int> size,
                      benchmark::State& state, const std::function<void()>& settled = nullptr) {
  int master = -1, slave = -1;
  winsize ws{.ws_row = static_cast<unsigned short>(size.first), .ws_col = static_cast<unsigned short>(size.second),
             .ws_xpixel = 0, .ws_ypixel = 0};
  if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) {
    state.SkipWithError("openpty");
    return false;
  }
  {
    FakeTerminal term(master, "Vantel Boxes");
    const auto t0 = Clock::now();
    const pid_t pid = LaunchWith(box, slave, {}, {"QUILLANE_STANDIN_SCENARIO=" + scenario, "USER=" + UserName()});
    const auto limit = t0 + std::chrono::seconds(60);
    while (!term.Seen() && Clock::now() < limit) std::this_thread::sleep_for(std::chrono::microseconds(200));
    const auto t1 = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    if (!term.Seen()) state.SkipWithError("no box picker");
    if (settled) settled();
    ::kill(pid, SIGTERM);
    (void)Wait(pid);
  }
  ::close(slave);
  ::close(master);
  return true;
}

void BM_BareStartToBoxPicker(benchmark::State& state) {
  Box box;
  if (!StartBox(box, Scenario({"bench-1"}, R"(["/bin/sh"])"), state)) return;
  const std::string scenario = box.home->Join("quillane-scenario.json");
  const std::string routes = box.home->Join("routes.json");
  const std::string config =
      R"({"quillane_bin": ")" + standin::QuillaneBinDir() + R"(/quillane-cli", "gateways": {"local": {"kind": "local"}},
    "boxes": {"0000000a": {"id": "0000000a", "local": true, "users": [{"name": ")" + UserName() +
      R"(", "paired": true}]}}})";
  if (base::WriteFileAtomic(box.home->Join(".vantel/config.json"), config, 0600) ||
      base::WriteFile(routes, R"({"schema": 2, "gateways": [], "relays": []})", 0600) ||
      base::WriteFile(scenario, R"({"routes": {"fixture": ")" + routes + R"(", "sleep_s": 10}})", 0600)) {
    state.SkipWithError("files");
    return;
  }
  for (auto _ : state) {
    if (!BareStartToTitle(box, scenario, {30, 100}, state)) return;
  }
}
BENCHMARK(BM_BareStartToBoxPicker)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_BoxPageFirstPaintWithSlowAdverts(benchmark::State& state) {
  const bool slow = state.range(0) == 1;
  Box box;
  if (!StartBox(box, R"({"auth":"required","daemon_version":"v0.5.0","login":{"unknown_keys":"accept",)"
                     R"("verdict_delay_ms":3000,"result":{"extensions":[{"name":"demo","version":"1.0.0"}]}}})",
                state)) {
    return;
  }
  const std::string scenario = box.home->Join("quillane-scenario.json");
  const std::string routes = box.home->Join("routes.json");
  const std::string daemon = slow ? box.daemon->socket_path() : box.home->Join("down.sock");
  // This machine's daemon (the stand-in, slow to let anyone in) is the same
  // in both: only the 40 boxes' daemons differ.
  std::string gateways, sockets, boxes;
  for (int i = 1; i <= 40; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "%08x", i);
    const std::string gw = "gw" + std::to_string(i);
    gateways += std::string(i > 1 ? "," : "") + R"({"id": ")" + gw + R"(", "name": "box-)" + std::to_string(i) +
                R"(", "relays": {"system": "r1", "edges": []}})";
    sockets += std::string(i > 1 ? "," : "") + "\"" + gw + "\": \"" + daemon + "\"";
    boxes += std::string(i > 1 ? "," : "") + "\"" + id + R"(": {"id": ")" + id + R"(", "name": "box-)" +
             std::to_string(i) + R"(", "gateway_fp": ")" + gw + R"(", "users": [{"name": ")" + UserName() +
             R"(", "paired": true}], "last_user": ")" + UserName() + "\"}";
  }
  if (base::WriteFile(routes, R"({"schema": 2, "gateways": [)" + gateways +
                                  R"(], "relays": [{"id": "r1", "kind": "system", "origin": "wss://r1.test"}]})",
                      0600)) {
    state.SkipWithError("routes");
    return;
  }
  const std::string relay_scenario =
      R"({"ravudid_sockets": {)" + sockets + R"(}, "routes": {"fixture": ")" + routes + R"("}})";
  if (base::WriteFile(scenario, relay_scenario, 0600)) {
    state.SkipWithError("scenario");
    return;
  }
  auto relay = standin::QuillaneStandin::Start({.scenario_json = relay_scenario});
  if (!relay.ok()) {
    state.SkipWithError(("relay stand-in: " + relay.error().Text()).c_str());
    return;
  }
  const std::string config = R"({"quillane_bin": ")" + standin::QuillaneBinDir() + R"(/quillane-cli", "socket": ")" +
                             (*relay)->socket_path() + R"(", "boxes": {)" + boxes + "}}";
  if (base::WriteFileAtomic(box.home->Join(".vantel/config.json"), config, 0600)) {
    state.SkipWithError("config");
    return;
  }
  // The hellos the daemon saw: with slow daemons, each run is left until a
  // hello of its own is in, so that every run paints with adverts in flight.
  auto hellos = [&box] {
    int n = 0;
    if (auto log = box.daemon->FrameLog(); log.ok()) {
      for (const standin::FrameLogLine& l : *log) n += l.raw.find("auth.hello") != std::string::npos ? 1 : 0;
    }
    return n;
  };
  int runs_without = 0;
  for (auto _ : state) {
    const int before = slow ? hellos() : 0;
    auto in_flight = [&] {
      if (!slow) return;
      for (auto until = Clock::now() + std::chrono::seconds(10); Clock::now() < until && hellos() == before;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      runs_without += hellos() == before ? 1 : 0;
    };
    if (!BareStartToTitle(box, scenario, {50, 120}, state, in_flight)) return;
  }
  if (runs_without > 0) state.SkipWithError("a run ended before its adverts were asked");
  state.counters["hellos"] = hellos();
}
BENCHMARK(BM_BoxPageFirstPaintWithSlowAdverts)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

}  // namespace

VANTEL_BENCH_TARGET(R"(ms("BM_StartToInitLine") < 150)");
VANTEL_BENCH_TARGET(R"(ms("BM_ExitOnStalledTerminal/0") < 4500)");
VANTEL_BENCH_TARGET(R"(ms("BM_ExitOnStalledTerminal/1") < 4500)");
VANTEL_BENCH_TARGET(R"(ms("BM_DropToNextDial") < 1100)");
VANTEL_BENCH_TARGET(R"(ms("BM_StartToInitLineInTrellBlock/1") <= ms("BM_StartToInitLineInTrellBlock/0") + 20)");
VANTEL_BENCH_TARGET(R"(ms("BM_BareStartToBoxPicker") < 150)");
VANTEL_BENCH_TARGET(R"(ms("BM_BoxPageFirstPaintWithSlowAdverts/1") <= ms("BM_BoxPageFirstPaintWithSlowAdverts/0") + 5)");

BENCHMARK_MAIN();
