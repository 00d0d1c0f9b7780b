// `__internal session-start --agent claude` as a whole process, what an
// agent program's session-start hook runs, from exec to exit, in a private
// HOME whose generated key is enrolled for this machine's user:
//   - against a daemon stand-in that lists the session (target: a median
//     under 100 ms);
//   - with no daemon on the local socket (target: under 20 ms);
//   - against a daemon that holds its listing back for 5 s (target: the
//     run returns, silent, at 1.0 s ± 50 ms).
//
// Run from the build folder's bench/ with VANTEL_SOURCE_DIR and
// VANTEL_BINARY_DIR set as for the tests.
#include <pwd.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/files.h"
#include "base/testing.h"
#include "bench/enrolled_home_rig.h"
#include "bench/target.h"

namespace {

using namespace vantel;

constexpr const char* kSID = "5e55104a0000000000000000000000c1";

std::string Program() { return testing::BinaryDir() + "/cli/cmd/vantel/vantel"; }

std::string OSUser() {
  const passwd* pw = ::getpwuid(::geteuid());
  return pw != nullptr ? pw->pw_name : "";
}

// The rig's HOME with its key as the generated one, the listing held back
// for delay_ms, and the daemon stopped when absent.
struct Home : bench_rig::EnrolledHome {
  Home(int delay_ms, bool absent)
      : EnrolledHome(std::string(R"([{"sid":")") + kSID +
                         R"(","name":"w1","state":"live","writer":{"kind":"tui","device":"mac"},"viewers":1}])" +
                         (delay_ms > 0 ? ",\"list_delay_ms\":" + std::to_string(delay_ms) : ""),
                     OSUser()) {
    if (!error.empty()) return;
    for (const char* ext : {"", ".pub"}) {
      base::Result<std::string> k = base::ReadFile(key + ext);
      if (!k.ok() || base::WriteFile(home->Join(".vantel/id_ed25519") + ext, *k, 0600)) error = "cannot copy the key";
    }
    if (absent && daemon) (void)daemon->Stop();
  }
  std::vector<std::string> Argv() const { return {Program(), "__internal", "session-start", "--agent", "claude"}; }
  std::vector<std::string> Env() const { return {"HOME=" + home->path(), std::string("VANTEL_SID=") + kSID}; }
};

void BM_SessionStartAnswered(benchmark::State& state) {
  static Home home(0, false);
  bench_rig::TimeRuns(state, home, home.Argv(), home.Env(),
                      [](const std::string& out) { return out.starts_with("Vantel session: "); });
}
BENCHMARK(BM_SessionStartAnswered)
    ->UseManualTime()
    ->Iterations(20)
    ->Repetitions(5)
    ->ComputeStatistics("median", bench_rig::Median)
    ->Unit(benchmark::kMillisecond);

void BM_SessionStartDaemonAbsent(benchmark::State& state) {
  static Home home(0, true);
  bench_rig::TimeRuns(state, home, home.Argv(), home.Env(), [](const std::string& out) { return out.empty(); });
}
BENCHMARK(BM_SessionStartDaemonAbsent)
    ->UseManualTime()
    ->Iterations(20)
    ->Repetitions(5)
    ->ComputeStatistics("median", bench_rig::Median)
    ->Unit(benchmark::kMillisecond);

void BM_SessionStartSilentDaemon(benchmark::State& state) {
  static Home home(5000, false);
  bench_rig::TimeRuns(state, home, home.Argv(), home.Env(), [](const std::string& out) { return out.empty(); });
}
BENCHMARK(BM_SessionStartSilentDaemon)
    ->UseManualTime()
    ->Iterations(4)
    ->Repetitions(3)
    ->ComputeStatistics("median", bench_rig::Median)
    ->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); })
    ->Unit(benchmark::kMillisecond);

}  // namespace

VANTEL_BENCH_TARGET(R"(ms("BM_SessionStartAnswered") < 100)");
VANTEL_BENCH_TARGET(R"(ms("BM_SessionStartDaemonAbsent") < 20)");
VANTEL_BENCH_TARGET(R"(ms("BM_SessionStartSilentDaemon") >= 950 and ms("BM_SessionStartSilentDaemon") <= 1050)");

BENCHMARK_MAIN();
