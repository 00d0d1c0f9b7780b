// One Update of a 50-box configuration: diff, lock (uncontended), re-read,
// replay, safe save with backup rotation, re-read. Target: under 5 ms.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "base/files.h"
#include "base/format.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/config/client_config/update.h"

namespace cc = vantel::client_config;
namespace base = vantel::base;

// Times repeated UpdateAt calls on one real file in a fresh temporary folder; building the boxes
// and the first save stay outside the timed loop.
static void BM_UpdateFiftyBoxes(benchmark::State& state) {
  // mkdtemp overwrites the X characters in place, so this must be a writable array; dir points
  // into it.
  char tmpl[] = "/tmp/vantel-bench-XXXXXX";
  const char* dir = ::mkdtemp(tmpl);
  if (dir == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const std::string path = std::string(dir) + "/config.json";
  cc::Config c;
  for (int i = 0; i < 50; ++i) {
    cc::BoxPref b;
    b.ID = base::Sprintf("%08x", i);
    b.Name = base::Sprintf("box-%d", i);
    b.GatewayFP = base::Sprintf("SHA256:gateway-fingerprint-%d", i);
    b.SSHHosts = {base::Sprintf("host-%d", i), base::Sprintf("alt-%d", i)};
    b.Users = {{"alice", true, "SHA256:pair", {}}, {"bob", false, "", {}}};
    b.LastUser = "alice";
    c.BoxSet[b.ID] = b;
  }
  if (!cc::UpdateAt(path, "", c).ok()) {
    state.SkipWithError("first save failed");
    return;
  }
  int64_t n = 0;
  for (auto _ : state) {
    // Runs through 1 to 16 and starts again, so a round always differs from the one before and has
    // a change to save: n = 15 gives 16, n = 16 gives 1.
    c.MaxCarriers = 1 + (n++ % 16);
    base::Result<cc::UpdateResult> res = cc::UpdateAt(path, "", c);
    if (!res.ok()) {
      // SkipWithError does not leave the loop by itself, hence the break.
      state.SkipWithError(res.error().Text().c_str());
      break;
    }
  }
  (void)base::RemoveAll(dir);
}
BENCHMARK(BM_UpdateFiftyBoxes)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
