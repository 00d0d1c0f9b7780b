// The identity sync every login runs, when the daemon reports nothing new:
// load a 200-box configuration (about 50 KB), find nothing to merge, save
// nothing. The target is under 1 ms.
#include <cstdio>
#include <string>
#include <utility>

#include <benchmark/benchmark.h>

#include "base/files.h"
#include "base/io.h"
#include "base/testing.h"
#include "bench/many_boxes_rig.h"
#include "cli/internal/boxes/box_sync/box_sync.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/config/client_config/update.h"
#include "bench/target.h"

namespace {

using vantel::client_config::BoxPref;
using vantel::client_config::Config;

// 200 boxes, the local one among them already holding what its daemon reports.
// The aliases are names a sync keeps: one of hex digits only ("a0") is
// dropped, which would make the first sync a save.
Config TwoHundredBoxes() {
  return vantel::bench::ManyBoxes(200, [](BoxPref& b, int i) {
    b.GatewayFP = "gw" + std::to_string(i) + "0123456789abcdef0123456789abcdef";
    b.SSHHosts = {"host-" + std::to_string(i), "alt-" + std::to_string(i)};
    b.Aliases = {"x" + std::to_string(i)};
  });
}

void BM_SyncBoxIdentityNothingToChange(benchmark::State& state) {
  vantel::testing::TempDir home;
  vantel::testing::ScopedEnv env("HOME", home.path());
  Config cfg = TwoHundredBoxes();
  if (!vantel::client_config::Update(cfg).ok()) {
    state.SkipWithError("could not write the configuration");
    return;
  }
  const BoxPref& local = cfg.BoxSet.at("10000000");
  const vantel::protocol::AuthResult result{
      .ok = true, .box_fp = local.GatewayFP, .box_name = local.Name, .host_fp = local.HostFP};
  const vantel::client_auth::BoxNames names{.DefaultName = local.Name, .Aliases = local.Aliases};
  vantel::base::StringWriter err;
  // A sync that found something to change would time a save as well.
  int saves = 0;
  vantel::box_sync::Steps steps = vantel::box_sync::DefaultSteps();
  steps.preSave = [&saves] { ++saves; };
  const vantel::box_sync::ScopedSteps scoped(std::move(steps));
  for (auto _ : state) vantel::box_sync::SyncBoxIdentity("local", names, err, result);
  if (!err.data().empty()) state.SkipWithError(err.data().c_str());
  if (saves != 0) state.SkipWithError("a sync saved the configuration: it had something to change");
  auto size = vantel::base::ReadFile(vantel::client_config::DefaultPath());
  state.counters["config_bytes"] = size.ok() ? static_cast<double>(size->size()) : 0;
}
BENCHMARK(BM_SyncBoxIdentityNothingToChange)->Unit(benchmark::kMicrosecond);

}  // namespace

VANTEL_BENCH_TARGET(R"(ms("BM_SyncBoxIdentityNothingToChange") < 1)");

BENCHMARK_MAIN();
