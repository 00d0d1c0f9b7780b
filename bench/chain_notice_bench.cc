// The attach's answer to one activity table from the room watch, which
// brings one on every room event: NoteChainActivity over 1,000 records,
// with the table unchanged and with one child's state flipping each time
// (target: at most 1 ms either way).
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/app/attach/attach_session.h"
#include "cli/app/chain_notice/chain_notice.h"
#include "core/protocol/activity.h"
#include "bench/target.h"

namespace {

using namespace vantel;

// The session itself and 999 spawned ones, two to five hops deep; every
// seventh blocked on a question, the rest working.
std::vector<protocol::ActivityRecord> Table(int n) {
  std::vector<protocol::ActivityRecord> out;
  out.push_back({.path = "", .state = "working", .since = 1,
                 .session = {.box = "local", .user = "alice", .sid = "s1", .name = "build"}});
  for (int i = 1; i < n; ++i) {
    std::string path = "w" + std::to_string(i % 10);
    for (int d = 0; d < 1 + i % 4; ++d) path += "/c" + std::to_string((i / (d + 1)) % 50);
    path += "/p" + std::to_string(i);
    const bool blocked = i % 7 == 0;
    out.push_back({.path = path,
                   .state = blocked ? "blocked" : "working",
                   .kind = blocked ? "question" : "",
                   .msg = blocked ? "pick one of the three plans" : "",
                   .since = 100 + i,
                   .session = {.box = "lab", .user = "alice", .sid = std::string(31, 'a') + std::to_string(i % 10),
                               .name = "child " + std::to_string(i)}});
  }
  return out;
}

std::shared_ptr<app::attach::AttachSession> Attach(const std::vector<protocol::ActivityRecord>& table) {
  auto s = std::make_shared<app::attach::AttachSession>();
  protocol::SessionInfo info;
  info.sid = "s1";
  info.activity = table;
  app::chain_notice::StartChain(*s, info, /*hosted=*/false);
  return s;
}

void BM_UnchangedTable1000(benchmark::State& state) {
  const std::vector<protocol::ActivityRecord> table = Table(1000);
  auto s = Attach(table);
  for (auto _ : state) app::chain_notice::NoteChainActivity(*s, table);
}
BENCHMARK(BM_UnchangedTable1000)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_OneChildFlipping1000(benchmark::State& state) {
  std::vector<protocol::ActivityRecord> working = Table(1000);
  std::vector<protocol::ActivityRecord> done = working;
  done[500].state = "done";
  auto s = Attach(working);
  bool flip = false;
  for (auto _ : state) {
    app::chain_notice::NoteChainActivity(*s, flip ? working : done);
    flip = !flip;
  }
}
BENCHMARK(BM_OneChildFlipping1000)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace

VANTEL_BENCH_TARGET(R"(ms("BM_UnchangedTable1000") <= 1)");
VANTEL_BENCH_TARGET(R"(ms("BM_OneChildFlipping1000") <= 1)");

BENCHMARK_MAIN();
