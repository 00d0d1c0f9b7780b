// The regroup's planning over a recorded trell layout of 100 groups of 10
// windows, each window holding a pane of this program, a shell and a pane of
// another user, with a saved layouts file owning some windows. Timed alone
// (the attach's one block, and every block) and with the reading that
// precedes it on attach: the `ls` and session.view answers decoded into
// groups, the layouts file read and projected into the view. The target, at
// most 2 ms, is the regroup on attach's: BM_RegroupPlanAttach and
// BM_RegroupReadAndPlanAttach (what an attach inside trell waits for, less
// its trell calls). BM_RegroupPlanEveryBlock plans all 3,000 blocks against
// two targets, which no attach asks (each plans its own block only): it
// shows how the planning grows with the layout and is held to the same 2 ms.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/files.h"
#include "base/format.h"
#include "base/json.h"
#include "base/testing.h"
#include "cli/app/host_terminal/host_terminal_layout.h"
#include "cli/app/host_terminal/host_terminal_layout_json.h"
#include "cli/app/host_terminal/host_terminal_regroup.h"
#include "cli/app/host_terminal/host_terminal_regroup_view.h"
#include "cli/internal/config/client_config/client_config.h"
#include "bench/target.h"

namespace {

using namespace vantel;
using namespace vantel::app::host_terminal;

constexpr int kGroups = 100;
constexpr int kWindows = 10;

const trell_view::BoxView kMainView{.box_id = "0000000a", .own = true};
const trell_view::BoxView kLabView{.box_id = "1a2b3c4d",
                                   .server = "unix:///v/9c2e5f01a7b3c4d5-lab.sock",
                                   .sock = "/v/9c2e5f01a7b3c4d5-lab.sock",
                                   .server_sock = "/v/1a2b3c4d.sock"};
const OpenTarget kLabTarget{
    .gw_fp = "9c2e5f01a7b3c4d5e6f7", .user = "alice", .box = "lab", .route = "lab", .box_id = "1a2b3c4d"};
const OpenTarget kOwnTarget{.gw_fp = "local", .user = "alice", .box = "mac", .route = "local", .box_id = "0000000a"};

struct Listed {
  std::vector<Place> sessions;
};
VANTEL_JSON(Listed, (sessions, "sessions"))

std::string groupLabel(int g) {
  if (g % 4 == 0) return "alice@lab";
  if (g % 4 == 1) return "vantel:alice@local";
  return base::Sprintf("scratch-%d", g);
}

// What trell answers: the `ls` listing and each group's session.view.
struct Recorded {
  std::string ls;
  std::vector<std::string> views;  // in listing order
  std::string layouts;             // the saved layouts file

  // Built as trell writes them: only the members it fills.
  Recorded() {
    for (int g = 0; g < kGroups; ++g) {
      const std::string gid = base::Sprintf("g%d", g);
      ls += base::Sprintf("%s{\"session_id\":\"%s\",\"label\":\"%s\"}", ls.empty() ? "" : ",", gid, groupLabel(g));
      std::string windows;
      for (int w = 0; w < kWindows; ++w) {
        const std::string id = base::Sprintf("%s-w%d", gid, w);
        const std::string box = w % 2 == 0 ? "1a2b3c4d" : "0000000a";
        windows += base::Sprintf(
            "%s{\"window_id\":\"%s\",\"label\":\"work-%d\",\"focused_block_id\":\"%s-b0\",\"layers\":[{\"kind\":"
            "\"tiles\",\"blocks\":[{\"block_id\":\"%s-b0\",\"label\":\"vantel:%s:alice:%s\"},{\"block_id\":\"%s-b1\","
            "\"label\":\"bash\"},{\"block_id\":\"%s-b2\",\"label\":\"vantel:%s:bob:%s\"}]}]}",
            w == 0 ? "" : ",", id, w, id, id, box, id, id, id, box, id);
      }
      views.push_back(base::Sprintf("{\"label\":\"%s\",\"active_window_id\":\"%s-w0\",\"windows\":[%s]}", groupLabel(g),
                                    gid, windows));
    }
    ls = "{\"sessions\":[" + ls + "]}";
    // Every group's third window is a saved layout's.
    std::string groups;
    for (int g = 0; g < kGroups; ++g) {
      if (!groups.empty()) groups += ",";
      groups += "\"" + SyncGroupKey(groupLabel(g)) + "\":[{\"name\":\"work-2\",\"order\":1,\"tree\":{}}]";
    }
    layouts = "{\"groups\":{" + groups + "}}";
  }
};

const Recorded& TheRecord() {
  static const Recorded* r = new Recorded;
  return *r;
}

// The groups as ReadSyncGroups keeps them, from the recorded answers.
std::vector<SyncGroup> readGroups(const Recorded& r, const trell_view::BoxView& here) {
  Listed l;
  if (base::json::Unmarshal(r.ls, l)) return {};
  std::vector<SyncGroup> groups;
  for (std::size_t i = 0; i < l.sessions.size(); ++i) {
    View v;
    if (base::json::Unmarshal(r.views[i], v)) return {};
    SyncGroup g = SyncGroupOf(l.sessions[i], std::move(v));
    g.label = here.HiddenLabel(g.label);
    if (g.HoldsVantel() || g.empty) groups.push_back(std::move(g));
  }
  return groups;
}

RegroupPlanner planner(const LayoutStore& layouts) {
  return RegroupPlanner{.here = kMainView,
                        .view_of =
                            [](const OpenTarget& t) {
                              OpenTarget flagged = t;
                              flagged.view_own = true;
                              if (t.gw_fp == "local") {
                                flagged.own_server = true;
                                return std::make_pair(flagged, kMainView);
                              }
                              return std::make_pair(flagged, kLabView);
                            },
                        .owns = [&layouts](const SyncGroup& g, const SyncWindow& w) {
                          return layouts.OwnsWindow(g, w);
                        }};
}

// The attach's own pane: the first block of the last group's last window.
OpenTarget attachTarget() {
  OpenTarget t = kOwnTarget;
  t.sid = base::Sprintf("g%d-w%d", kGroups - 1, kWindows - 1);
  return t;
}
std::string attachBlock() { return base::Sprintf("g%d-w%d-b0", kGroups - 1, kWindows - 1); }

struct Layouts {
  vantel::testing::TempDir dir;
  std::string path = dir.Join("trell-layouts.json");
  Layouts() { (void)base::WriteFile(path, TheRecord().layouts, 0600); }
};

// The plan of the attach's one block, as the regroup on attach asks it.
void BM_RegroupPlanAttach(benchmark::State& state) {
  const std::vector<SyncGroup> groups = readGroups(TheRecord(), kMainView);
  Layouts files;
  const LayoutStore layouts = ReadLayouts(files.path).InView(LayoutView{.box = kMainView.box_id, .own = true});
  const RegroupPlanner p = planner(layouts);
  const std::vector<OpenTarget> targets = {attachTarget()};
  const std::string only = attachBlock();
  std::size_t moves = 0;
  for (auto _ : state) {
    std::vector<RegroupMove> m = p.Plan(groups, targets, only);
    moves = m.size();
    benchmark::DoNotOptimize(m);
  }
  state.counters["groups"] = static_cast<double>(groups.size());
  state.counters["moves"] = static_cast<double>(moves);
}
BENCHMARK(BM_RegroupPlanAttach)->Unit(benchmark::kMicrosecond);

// Every block planned against both of alice's targets.
void BM_RegroupPlanEveryBlock(benchmark::State& state) {
  const std::vector<SyncGroup> groups = readGroups(TheRecord(), kMainView);
  Layouts files;
  const LayoutStore layouts = ReadLayouts(files.path).InView(LayoutView{.box = kMainView.box_id, .own = true});
  const RegroupPlanner p = planner(layouts);
  const std::vector<OpenTarget> targets = {kLabTarget, kOwnTarget};
  std::size_t moves = 0;
  for (auto _ : state) {
    std::vector<RegroupMove> m = p.Plan(groups, targets, "");
    moves = m.size();
    benchmark::DoNotOptimize(m);
  }
  state.counters["moves"] = static_cast<double>(moves);
}
BENCHMARK(BM_RegroupPlanEveryBlock)->Unit(benchmark::kMicrosecond);

// The answers decoded into groups, the layouts file read and projected
// (its older user@box labels resolved over the configured boxes, as each
// regroup makes its resolver), then the attach's plan: the regroup on
// attach less its trell calls.
void BM_RegroupReadAndPlanAttach(benchmark::State& state) {
  const Recorded& r = TheRecord();
  Layouts files;
  client_config::Config cfg;
  if (cfg.UnmarshalJSON(R"({"boxes":{"1a2b3c4d":{"id":"1a2b3c4d","name":"lab","gateway_fp":"9c2e5f01a7b3c4d5e6f7"},)"
                        R"("0000000a":{"id":"0000000a","name":"mac","local":true}}})")) {
    state.SkipWithError("the boxes do not decode");
    return;
  }
  const std::vector<OpenTarget> targets = {attachTarget()};
  const std::string only = attachBlock();
  std::size_t moves = 0;
  for (auto _ : state) {
    const std::vector<SyncGroup> groups = readGroups(r, kMainView);
    const LayoutStore layouts = ReadLayouts(files.path).InView(
        LayoutView{.box = kMainView.box_id, .own = true, .resolve = LayoutResolverOf(cfg)});
    std::vector<RegroupMove> m = planner(layouts).Plan(groups, targets, only);
    moves = m.size();
    benchmark::DoNotOptimize(m);
  }
  state.counters["moves"] = static_cast<double>(moves);
}
BENCHMARK(BM_RegroupReadAndPlanAttach)->Unit(benchmark::kMicrosecond);

}  // namespace

VANTEL_BENCH_TARGET(R"(ms("BM_RegroupPlanAttach") <= 2)");
VANTEL_BENCH_TARGET(R"(ms("BM_RegroupPlanEveryBlock") <= 2)");
VANTEL_BENCH_TARGET(R"(ms("BM_RegroupReadAndPlanAttach") <= 2)");

BENCHMARK_MAIN();
