// Listing a bucket of 1,000 local session records (the session picker's
// first paint): one read and decode per meta.json. The target is under 50 ms.
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "base/files.h"
#include "cli/internal/sessions/local_session/local_session.h"

namespace {

void BM_ListThousand(benchmark::State& state) {
  char tmpl[] = "/tmp/local_session_bench.XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  ::setenv("VANTEL_STATE_DIR", dir.c_str(), 1);
  int made = 0;
  while (made < state.range(0)) {
    auto s = vantel::local_session::Create("inst-bench", "local", "alice", "s", made, "sid", "/run/x.sock");
    if (s.ok()) ++made;
  }
  for (auto _ : state) {
    auto listing = vantel::local_session::List("inst-bench");
    benchmark::DoNotOptimize(listing);
  }
  ::unsetenv("VANTEL_STATE_DIR");
  (void)vantel::base::RemoveAll(dir);
}
BENCHMARK(BM_ListThousand)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
