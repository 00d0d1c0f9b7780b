// Reading switch requests from the transport spool, as every attach does on
// each 1.5 s tick: 8 peer folders of 64 request files of about 1 KiB each,
// and 8 folders of 2 files. Each iteration reads with a fresh spool object,
// as the tick does, so no memo of an earlier scan helps.
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/format.h"
#include "base/json.h"
#include "base/testing.h"
#include "cli/internal/routes/transport_spool/transport_spool.h"
#include "bench/target.h"

namespace vantel::transport_spool {
namespace {

struct Tree {
  vantel::testing::TempDir dir;
  std::string root = dir.Join("var/tmp/vantel-transport");
  std::vector<std::string> peers;

  explicit Tree(int per_folder) {
    const int64_t now = base::Time::Now().Unix();
    (void)base::MkdirAll(root, 0755);
    (void)base::Chmod(dir.Join("var/tmp"), 01777);
    (void)base::Chmod(root, 01777);
    for (int p = 0; p < 8; p++) {
      const std::string name = base::Sprintf("peer%d", p);
      peers.push_back(name);
      const std::string folder = root + "/" + name;
      (void)base::MkdirAll(folder, 0755);
      for (int i = 0; i < per_folder; i++) {
        Request r{.v = 1, .id = base::Sprintf("%08x%08x", p, i), .from = name, .uid = ::getuid(), .issued = now,
                  .expires = now + 90, .box = {.instances = {"inst-1", "inst-2"}, .gateway = "gw1"}, .verb = "ssh",
                  .alias = "h2", .hostname = std::string(880, 'h')};
        (void)base::WriteFile(folder + "/req-" + r.id + ".json", *base::json::Marshal(r), 0644);
      }
    }
  }
  std::unique_ptr<Spool> Fresh() const {
    auto s = std::make_unique<Spool>();
    s->root = root;
    s->self = {"self", ::getuid(), ::getgid()};
    s->peers = peers;
    s->lookup = [](const std::string& name) -> base::Result<Identity> { return Identity{name, ::getuid(), ::getgid()}; };
    return s;
  }
};

void Read(benchmark::State& state, int per_folder) {
  Tree tree(per_folder);
  std::size_t n = 0;
  for (auto _ : state) {
    std::unique_ptr<Spool> s = tree.Fresh();
    n = s->Requests(tree.peers, true).size();
    benchmark::DoNotOptimize(n);
  }
  if (n != static_cast<std::size_t>(8 * per_folder)) state.SkipWithError("not every request was read");
}

void BM_Requests_8x64(benchmark::State& state) { Read(state, 64); }
void BM_Requests_8x2(benchmark::State& state) { Read(state, 2); }
BENCHMARK(BM_Requests_8x64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Requests_8x2)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vantel::transport_spool

VANTEL_BENCH_FIGURES_ONLY("the spool read of every tick, for comparison");

BENCHMARK_MAIN();
