// `ctl view --box lab` of a view that already runs, as a whole process from
// spawn to exit, beside one plain call of the trell stand-in made the same
// way (`-S unix://<server socket> api list --json`, the call by which the
// verb finds the view answering). Target: the verb within 20 ms of the call.
// The private HOME with box lab and the stand-ins on PATH are the verb's
// tests' own (ctl_view_testutil.h); the view is started once in the set-up.
// Run from the build folder's bench/ with VANTEL_SOURCE_DIR and
// VANTEL_BINARY_DIR set as for the tests.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/process.h"
#include "base/testing.h"
#include "cli/verbs/ctl/ctl_view_testutil.h"
#include "bench/target.h"

namespace {

using namespace vantel;

struct Rig {
  verbs::ctl::testing::ViewHome home;
  std::string error;

  Rig() {
    if (base::Error e = home.WriteBoxes(std::string(verbs::ctl::testing::kLabBox) + "," +
                                        verbs::ctl::testing::kMacBox)) {
      error = e.Text();
      return;
    }
    base::RunResult r = base::Run(home.Launch({"--box", "lab"}), std::chrono::steady_clock::now() +
                                                                     std::chrono::seconds(60));
    if (!r.status.success()) error = "the view did not start: " + r.err;
  }
  ~Rig() { home.StopServers(); }

  base::ProcessSpec Verb() const { return home.Launch({"--box", "lab"}); }
  base::ProcessSpec StandIn() const {
    base::ProcessSpec launch = home.Launch({});
    launch.argv = {vantel::testing::SourceDir() + "/standin/trell/bin/trell", "-S",
                   "unix://" + home.Views("1a2b3c4d.sock"), "api", "list", "--json"};
    return launch;
  }
};

Rig& TheRig() {
  static Rig* rig = new Rig;
  return *rig;
}

void timeRuns(benchmark::State& state, const base::ProcessSpec& launch) {
  if (!TheRig().error.empty()) {
    state.SkipWithError(TheRig().error.c_str());
    return;
  }
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    base::RunResult r = base::Run(launch, t0 + std::chrono::seconds(30));
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    if (!r.status.success()) {
      state.SkipWithError(("the run failed: " + r.err).c_str());
      break;
    }
  }
}

void BM_CtlViewOfARunningView(benchmark::State& state) { timeRuns(state, TheRig().Verb()); }
BENCHMARK(BM_CtlViewOfARunningView)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_OneStandInCall(benchmark::State& state) { timeRuns(state, TheRig().StandIn()); }
BENCHMARK(BM_OneStandInCall)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

VANTEL_BENCH_TARGET(R"(ms("BM_CtlViewOfARunningView") <= ms("BM_OneStandInCall") + 20)");

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete &TheRig();  // ends the view server
  return 0;
}
