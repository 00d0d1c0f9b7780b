// The boxes.list host method over a 200-box configuration (200 ssh routes
// and the local box) with no relay program to give a matrix: each call
// reads the configuration afresh and builds every row. BM_BoxesList times
// 1,000 calls one by one and reports their median (target: under 5 ms).
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/context.h"
#include "base/testing.h"
#include "bench/many_boxes_rig.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/config/client_config/update.h"
#include "cli/verbs/extension_host/extension_host.h"
#include "bench/target.h"

namespace {

using vantel::client_config::BoxPref;
using vantel::client_config::Config;

// Each box with one ssh route (also a legacy ssh entry, so each is a row)
// and marks of this extension and another.
Config TwoHundredBoxes() {
  Config cfg = vantel::bench::ManyBoxes(200, [](BoxPref& b, int i) {
    b.SSHHosts = {"host-" + std::to_string(i)};
    b.PinnedHost = b.SSHHosts.front();
    b.Marks = {"probe/target", "other/x"};
  });
  cfg.Gateways["local"].Kind = "local";
  for (int i = 0; i < 200; ++i) cfg.Gateways["host-" + std::to_string(i)].Kind = "ssh";
  return cfg;
}

void BM_BoxesList(benchmark::State& state) {
  vantel::testing::TempDir home;
  vantel::testing::ScopedEnv env("HOME", home.path());
  // No relay program on the path: no matrix.
  vantel::testing::ScopedEnv path("PATH", home.path());
  vantel::testing::ScopedEnv relay("QUILLANE_TRANSPORT_SOCK", std::nullopt);
  Config cfg = TwoHundredBoxes();
  if (!vantel::client_config::Update(cfg).ok()) {
    state.SkipWithError("could not write the configuration");
    return;
  }
  vantel::extension::Installed installed;
  installed.name = "probe";
  const auto methods = vantel::verbs::extension_host::ExtensionHostMethods(installed);
  const auto& list = methods.at("boxes.list");
  std::vector<double> ms;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto r = list(vantel::base::Background(), vantel::base::json::Raw());
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (!r.ok()) {
      state.SkipWithError(r.error().Text().c_str());
      return;
    }
    bytes = r->size();
  }
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms.empty() ? 0 : ms[ms.size() / 2];
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BoxesList)->Iterations(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

VANTEL_BENCH_TARGET(R"(c("BM_BoxesList", "median_ms") < 5)");

BENCHMARK_MAIN();
