// `message inbox` as a whole process against the daemon stand-in on this
// machine's socket, in a private HOME where `local` is enrolled for alice:
// from exec to exit, one login and one message.inbox per run, a table of
// twenty messages (target: a median under 40 ms; a lean build is near 20 ms).
//
// With hyperfine installed its median of the same command is printed first;
// the benchmark then times the runs itself (median of the repetitions).
// Run from the build folder's bench/ with VANTEL_SOURCE_DIR and
// VANTEL_BINARY_DIR set as for the tests.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "base/process.h"
#include "base/testing.h"
#include "bench/enrolled_home_rig.h"
#include "bench/target.h"

namespace {

using namespace vantel;

std::string Program() { return testing::BinaryDir() + "/cli/cmd/vantel/vantel"; }

// Twenty inbox entries, every fifth with a ref.
std::string Inbox() {
  std::string entries;
  for (int i = 0; i < 20; ++i) {
    char id[27];
    std::snprintf(id, sizeof id, "01J%023d", i + 1);
    entries += std::string(i ? "," : "") + R"({"message":{"v":1,"id":")" + id +
               R"(","kind":"text","from":{"address":"s:w)" + std::to_string(i % 4) +
               R"("},"to":{"address":"d:laptop"},)" + (i % 5 == 0 ? R"("ref":"2025-01-01-x",)" : "") +
               R"("body":"status of step )" + std::to_string(i) + R"(\nmore","at":"2025-01-01T00:00:00Z"},"state":"delivered"})";
  }
  return R"("message.*":{"reply":{"inbox":[)" + entries + "]}}";
}

struct Box : bench_rig::EnrolledHome {
  Box() : EnrolledHome("[]", "alice", "", Inbox()) {}

  std::vector<std::string> Argv() const { return {Program(), "-i", key, "message", "inbox"}; }
  std::vector<std::string> Env() const { return {"HOME=" + home->path(), "TZ=UTC"}; }
};

Box& TheBox() {
  static Box box;
  return box;
}

void BM_MessageInbox(benchmark::State& state) {
  const Box& box = TheBox();
  bench_rig::TimeRuns(state, box, box.Argv(), box.Env(),
                      [](const std::string& out) { return out.find("status of step 19") != std::string::npos; });
}
BENCHMARK(BM_MessageInbox)
    ->UseManualTime()
    ->Iterations(10)
    ->Repetitions(5)
    ->ComputeStatistics("median", bench_rig::Median)
    ->Unit(benchmark::kMillisecond);

}  // namespace

VANTEL_BENCH_TARGET(R"(ms("BM_MessageInbox") < 40)");

BENCHMARK_MAIN();
