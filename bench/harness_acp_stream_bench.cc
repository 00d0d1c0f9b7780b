// An attach showing an ACP harness, as a whole process on a pty of 80 x 24:
// `local -s s1`, then `/harness 2025-01-01-demo/agent` typed into the
// composer. The program logs in to the daemon stand-in through the relay of
// bench/harness_relay_rig.h, which hands the harness stream over to the
// benchmark once its init line passes. Measured: 20,000 agent_message_chunk
// frames (type 17, one transcript line each), from the first frame until the
// turn-end after them is drawn on the pty; the counter "cores" is the
// program's CPU time (all its threads) over that wall time, summed over the
// rounds. Two paces:
//  - BM_ACPChunks20000: as fast as the stream takes them. The program is
//    what holds the stream back, so its reader is busy throughout and the
//    figure says whether anything beside it works too: under 1. A dearer
//    chunk shows in the round's time, not in this figure.
//  - BM_ACPChunks20000Paced: 10,000 chunks a second (a hundred every 10 ms,
//    far faster than an agent writes), which the program follows with time
//    to spare: the figure is what each chunk costs, fold and paint, at that
//    pace: at most a quarter of a core.
#include <dirent.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/format.h"
#include "base/testing.h"
#include "bench/fake_terminal.h"
#include "bench/harness_relay_rig.h"
#include "bench/pty_probe_answers.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "core/protocol/pty_frame.h"
#include "standin/harness.h"
#include "bench/target.h"

namespace {

namespace base = vantel::base;
namespace protocol = vantel::protocol;
using Clock = std::chrono::steady_clock;

constexpr int kChunks = 20000;
constexpr char kRef[] = "2025-01-01-demo/agent";

std::string Scenario() {
  return R"({"daemon_version":"v0.5.0","auth":"required","login":{"unknown_keys":"accept"},"control":{)"
         R"("session.*":{"reply":{"sessions":[{"sid":"s1","name":"shell","shell":"sh","cols":80,"rows":24,)"
         R"("state":"running","alive":true}]}},)"
         R"("harness.*":{"reply":{"harnesses":[{"harness":")" +
         std::string(kRef) +
         R"(","project":"2025-01-01-demo","name":"agent","state":"running","started_at":1735689600,)"
         R"("transport":"acp","agent":"x","session":"s1"}]}},)"
         R"("message.*":{"reply":{"endpoint":"s:s1"}},"notify.subscribe":{"reply":{"ok":true}}},)"
         R"("pty":{"program":["/bin/sh"],"env":{"PS1":"$ "}}})";
}

// One transcript line: a chunk of the agent's text, a line end every tenth.
std::string ChunkLine(int i) {
  const std::string text = base::Sprintf("word %d%s", i, i % 10 == 9 ? "\\n" : " ");
  return R"({"at":"2025-01-01T10:00:01Z","kind":"update","update":{"update":{"sessionUpdate":)"
         R"("agent_message_chunk","content":{"type":"text","text":")" +
         text + "\"}}}}\n";
}

// The CPU time of the process so far, all its threads, in seconds: the
// scheduler's nanoseconds of each thread (the clock ticks of /proc/<pid>/stat
// are too coarse for a run of a few tens of milliseconds).
double CPUSeconds(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) return -1;
  double ns = 0;
  while (const dirent* e = ::readdir(d.get())) {
    if (e->d_name[0] == '.') continue;
    const std::string stat = vantel::testing::ReadFileOrEmpty(dir + "/" + e->d_name + "/schedstat");
    ns += std::strtod(stat.c_str(), nullptr);
  }
  return ns / 1e9;
}

// The pty's terminal side, read on the caller's thread: answers the
// start-up probes and waits until the output shows a text.
class Terminal {
 public:
  explicit Terminal(int master) : master_(master) {}
  bool Write(std::string_view keys) { return ::write(master_, keys.data(), keys.size()) == ssize_t(keys.size()); }
  // Reads until want is shown (true), or the pty ends or a minute passes.
  bool WaitFor(std::string_view want) {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    char buf[65536];
    while (Clock::now() < deadline) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) return false;
      const std::string_view got(buf, static_cast<std::size_t>(n));
      probes_.Feed(got, [this](std::string_view reply) { (void)Write(reply); });
      // Only the tail can hold the start of the text cut by a read.
      tail_.append(got);
      if (tail_.find(want) != std::string::npos) {
        tail_.clear();
        return true;
      }
      if (tail_.size() > want.size()) tail_.erase(0, tail_.size() - want.size());
    }
    return false;
  }

 private:
  int master_;
  vantel::bench_rig::ProbeAnswers probes_;
  std::string tail_;
};

struct Shown {
  std::unique_ptr<vantel::testing::TempDir> home = std::make_unique<vantel::testing::TempDir>();
  std::unique_ptr<vantel::standin::DaemonStandin> daemon;
  std::unique_ptr<vantel::bench_rig::HarnessRelay> relay;
  int master = -1;
  pid_t pid = -1;
  std::unique_ptr<Terminal> term;
  std::shared_ptr<base::Conn> stream;
  std::string error;

  Shown() {
    const auto& names = vantel::build_channel::Names();
    const std::string data = home->Join(std::string(names.UserDir)) + "/" + std::string(names.UserDataDir);
    if (base::MkdirAll(data, 0700)) {
      error = "mkdir";
      return;
    }
    auto d = vantel::standin::DaemonStandin::Start({.scenario_json = Scenario(), .socket_dir = home->Join("run")});
    if (!d.ok()) {
      error = "stand-in: " + d.error().Text();
      return;
    }
    daemon = std::move(*d);
    relay = std::make_unique<vantel::bench_rig::HarnessRelay>(data + "/local.sock", daemon->socket_path());
    int slave = -1;
    winsize ws{.ws_row = 24, .ws_col = 80, .ws_xpixel = 0, .ws_ypixel = 0};
    if (!relay->ok() || ::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) {
      error = "no relay or pty";
      return;
    }
    pid = vantel::bench_rig::LaunchOnPty(
        slave, {vantel::testing::BinaryDir() + "/cli/cmd/vantel/vantel", "local", "-s", "s1"},
        {"HOME=" + home->path(), "USER=dev", "VANTEL_STATE_DIR=" + home->Join("state"), "SHELL=/bin/sh",
         "TERM=xterm-256color", "TZ=UTC", "PATH=/usr/bin:/bin"});
    ::close(slave);
    term = std::make_unique<Terminal>(master);
    if (!term->WaitFor("$ ") || !term->Write("\x1d") || !term->WaitFor("\xe2\x9d\xaf") ||
        !term->Write(std::string("/harness ") + kRef + "\r")) {
      error = "the session was not drawn";
      return;
    }
    stream = relay->Harness();
    // An empty replay from line 0; the turn the chunks belong to.
    const std::string start(protocol::kReplayOffsetBytes, '\0');
    const std::string turn =
        R"({"at":"2025-01-01T10:00:00Z","kind":"turn-start","message":"m1","turn":1,"prompt":"go"})" "\n";
    if (protocol::WritePTYFrame(*stream, protocol::pty::kReplayOutput, start) ||
        protocol::WritePTYFrame(*stream, protocol::pty::kLiveOutput, turn) || !term->WaitFor("turn 1 running")) {
      error = "the view was not drawn";
    }
  }
  ~Shown() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      int st = 0;
      const auto deadline = Clock::now() + std::chrono::seconds(10);
      while (::waitpid(pid, &st, WNOHANG) == 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (::waitpid(pid, &st, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        (void)::waitpid(pid, &st, 0);
      }
    }
    if (master >= 0) ::close(master);
  }
};

// The rounds of 20,000 chunks; per_step > 0: that many every kStep, else
// all as fast as the stream takes them.
constexpr auto kStep = std::chrono::milliseconds(10);

void Chunks20000(benchmark::State& state, int per_step) {
  Shown v;
  if (!v.error.empty()) {
    state.SkipWithError(v.error.c_str());
    return;
  }
  std::vector<std::string> lines;
  lines.reserve(kChunks);
  for (int i = 0; i < kChunks; ++i) lines.push_back(ChunkLine(i));
  int turn = 1;
  double cpu_all = 0, wall_all = 0;
  for (auto _ : state) {
    const std::string end = base::Sprintf(
        R"({"at":"2025-01-01T10:00:09Z","kind":"turn-end","message":"m%d","turn":%d,"state":"done","stop_reason":"end_turn"})"
        "\n",
        turn, turn);
    const double cpu0 = CPUSeconds(v.pid);
    const auto t0 = Clock::now();
    std::thread daemon([&] {
      auto due = t0;
      for (int i = 0; i < kChunks; ++i) {
        if (per_step > 0 && i % per_step == 0) {
          std::this_thread::sleep_until(due);
          due += kStep;
        }
        if (protocol::WritePTYFrame(*v.stream, protocol::pty::kLiveOutput, lines[static_cast<std::size_t>(i)])) return;
      }
      (void)protocol::WritePTYFrame(*v.stream, protocol::pty::kLiveOutput, end);
    });
    const bool drawn = v.term->WaitFor(base::Sprintf("turn %d end_turn", turn));
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = CPUSeconds(v.pid) - cpu0;
    daemon.join();
    state.SetIterationTime(wall);
    if (!drawn) {
      state.SkipWithError("the turn's end was not drawn");
      return;
    }
    cpu_all += cpu;
    wall_all += wall;
    // The next round is a turn of its own after this one.
    ++turn;
    const std::string next = base::Sprintf(
        R"({"at":"2025-01-01T10:00:10Z","kind":"turn-start","message":"m%d","turn":%d,"prompt":"go"})" "\n", turn,
        turn);
    if (protocol::WritePTYFrame(*v.stream, protocol::pty::kLiveOutput, next)) {
      state.SkipWithError("the stream broke");
      return;
    }
  }
  state.counters["cores"] = wall_all > 0 ? cpu_all / wall_all : 0;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kChunks);
}
void BM_ACPChunks20000(benchmark::State& state) { Chunks20000(state, 0); }
void BM_ACPChunks20000Paced(benchmark::State& state) { Chunks20000(state, 100); }
BENCHMARK(BM_ACPChunks20000)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();
BENCHMARK(BM_ACPChunks20000Paced)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace

VANTEL_BENCH_TARGET(R"(c("BM_ACPChunks20000", "cores") < 1)");
VANTEL_BENCH_TARGET(R"(c("BM_ACPChunks20000Paced", "cores") <= 0.25)");

BENCHMARK_MAIN();
