// `sessions status alice@local/w1` as a whole process against the daemon
// stand-in on this machine's socket, in a private HOME where `local` is
// enrolled for alice: from exec to exit, one login and one listing per run
// (target: a median under 60 ms; a lean build is near 20 ms).
//
// With hyperfine installed its median of the same command is printed first;
// the benchmark then times the runs itself (median of the repetitions).
// Run from the build folder's bench/ with VANTEL_SOURCE_DIR and
// VANTEL_BINARY_DIR set as for the tests.
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/files.h"
#include "bench/enrolled_home_rig.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/testing.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/routes/local_transport/local_transport.h"
#include "standin/harness.h"
#include "bench/target.h"

namespace {

using namespace vantel;

std::string Program() { return testing::BinaryDir() + "/cli/cmd/vantel/vantel"; }

// The enrolled HOME, whose stand-in lists w1 waiting on a question.
struct Box : bench_rig::EnrolledHome {
  Box() : EnrolledHome(R"([
          {"sid":"aa11w1","name":"w1","state":"live","alive":true,"wake":"pty",
           "attention":{"kind":"question","app":"ed","progress":0,"text":"pick one","since":1700000000}}])") {}

  std::vector<std::string> Argv() const { return {Program(), "-i", key, "sessions", "status", "alice@local/w1"}; }
  std::vector<std::string> Env() const { return {"HOME=" + home->path(), "TZ=UTC"}; }
};

Box& TheBox() {
  static Box box;
  return box;
}

void BM_SessionsStatus(benchmark::State& state) {
  const Box& box = TheBox();
  bench_rig::TimeRuns(state, box, box.Argv(), box.Env(),
                      [](const std::string& out) { return out.rfind("question ed 0% ", 0) == 0; });
}
BENCHMARK(BM_SessionsStatus)
    ->UseManualTime()
    ->Iterations(10)
    ->Repetitions(5)
    ->ComputeStatistics("median", bench_rig::Median)
    ->Unit(benchmark::kMillisecond);

}  // namespace

VANTEL_BENCH_TARGET(R"(ms("BM_SessionsStatus") < 60)");

BENCHMARK_MAIN();
