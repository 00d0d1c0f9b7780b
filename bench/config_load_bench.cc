// A large configuration record: a file of legacy gateway entries (half ssh
// routes, half relay gateways, each with a name and a user) loaded with its
// migrations into boxes, one Update of the loaded record (diff, re-read,
// replay, safe save), and one Update that adds every box of a large record.
// The targets come from the box picker, whose watcher looks at the file every
// 500 ms and loads it again when it changed: a large file of 4,000 entries
// (half a megabyte) loads in under 50 ms, a tenth of that period, so the
// reload never shows; 20,000 entries load in under 100 ms, and the load grows
// linearly (five times the entries cost less than ten times the time); one
// Update of the 4,000-entry file (what a setting changed in the picker costs)
// ends within one watch period.
#include <benchmark/benchmark.h>

#include <string>

#include "base/files.h"
#include "base/format.h"
#include "base/testing.h"
#include "bench/target.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/config/client_config/update.h"

namespace {

namespace cc = vantel::client_config;
namespace base = vantel::base;

std::string GatewaysFile(int n) {
  std::string out = R"({"user":"alice","gateways":{)";
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += ',';
    if (i % 2 == 0) {
      out += base::Sprintf(R"("host-%d":{"kind":"ssh","name":"box %d","users":[{"name":"alice"}],)"
                           R"("last_user":"alice","host":"10.0.%d.%d"})",
                           i, i, i / 256 % 256, i % 256);
    } else {
      out += base::Sprintf(R"("SHA256:gateway-fingerprint-%06d":{"name":"relay %d","users":[{"name":"bob",)"
                           R"("paired":true}],"last_user":"bob","instance_id":"inst-%d"})",
                           i, i, i);
    }
  }
  return out + "}}";
}

void Load(benchmark::State& state) {
  vantel::testing::TempDir dir;
  const std::string path = dir.Join("config.json");
  const std::string data = GatewaysFile(static_cast<int>(state.range(0)));
  if (base::Error err = base::WriteFile(path, data)) {
    state.SkipWithError(err.Text().c_str());
    return;
  }
  std::size_t boxes = 0;
  for (auto _ : state) {
    cc::Config c;
    if (base::Error err = cc::LoadFromWithEnv(path, "alice", c)) {
      state.SkipWithError(err.Text().c_str());
      return;
    }
    boxes = c.BoxSet.size();
    // The load, not the freeing of what it read.
    state.PauseTiming();
    c = cc::Config{};
    state.ResumeTiming();
  }
  state.counters["boxes"] = static_cast<double>(boxes);
  state.counters["file_bytes"] = static_cast<double>(data.size());
}
BENCHMARK(Load)->Arg(4000)->Arg(8000)->Arg(20000)->Unit(benchmark::kMillisecond);

void LoadAndUpdate(benchmark::State& state) {
  vantel::testing::TempDir dir;
  const std::string path = dir.Join("config.json");
  const std::string data = GatewaysFile(static_cast<int>(state.range(0)));
  std::int64_t n = 0;
  for (auto _ : state) {
    // The update saves the migrated record over the legacy file: each run
    // starts again from the legacy file, or every run after the first would
    // load a file of boxes with nothing to migrate.
    state.PauseTiming();
    if (base::Error err = base::WriteFile(path, data)) {
      state.SkipWithError(err.Text().c_str());
      return;
    }
    state.ResumeTiming();
    cc::Config c;
    if (base::Error err = cc::LoadFromWithEnv(path, "alice", c)) {
      state.SkipWithError(err.Text().c_str());
      return;
    }
    c.MaxCarriers = 1 + (n++ % 16);
    if (base::Result<cc::UpdateResult> res = cc::UpdateAt(path, "alice", c); !res.ok()) {
      state.SkipWithError(res.error().Text().c_str());
      return;
    }
  }
}
BENCHMARK(LoadAndUpdate)->Arg(4000)->Arg(8000)->Arg(20000)->Unit(benchmark::kMillisecond);

// One Update that adds every box of a large record to a file of one box:
// one op per box replayed onto the file.
void UpdateAddingEveryBox(benchmark::State& state) {
  vantel::testing::TempDir dir;
  const std::string path = dir.Join("config.json");
  cc::Config boxes;
  for (int i = 0; i < state.range(0); ++i) {
    cc::BoxPref b;
    b.ID = base::Sprintf("%08x", i);
    b.Name = base::Sprintf("box-%d", i);
    b.SSHHosts = {base::Sprintf("host-%d", i)};
    b.Users = {{"alice", false, "", {}}};
    boxes.BoxSet[b.ID] = b;
  }
  for (auto _ : state) {
    state.PauseTiming();
    // A file that holds boxes already, so each new one is an op of its own.
    (void)base::RemoveAll(path);
    cc::Config first;
    first.BoxSet["ffffffff"] = cc::BoxPref{.ID = "ffffffff", .Name = "first", .SSHHosts = {"first"}};
    cc::Config c;
    if (!cc::UpdateAt(path, "alice", first).ok() || cc::LoadFromWithEnv(path, "alice", c)) {
      state.SkipWithError("could not write the first box");
      return;
    }
    c.BoxSet.insert(boxes.BoxSet.begin(), boxes.BoxSet.end());
    state.ResumeTiming();
    if (base::Result<cc::UpdateResult> res = cc::UpdateAt(path, "alice", c); !res.ok()) {
      state.SkipWithError(res.error().Text().c_str());
      return;
    }
  }
}
BENCHMARK(UpdateAddingEveryBox)->Arg(4000)->Arg(8000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

VANTEL_BENCH_TARGET(R"(ms("Load/4000") < 50)");
VANTEL_BENCH_TARGET(R"(ms("Load/20000") < 100)");
VANTEL_BENCH_TARGET(R"(ms("Load/20000") < 10 * ms("Load/4000"))");
VANTEL_BENCH_TARGET(R"(ms("LoadAndUpdate/4000") < 500)");

BENCHMARK_MAIN();
