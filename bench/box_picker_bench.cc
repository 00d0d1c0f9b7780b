// The box picker's rebuild and paint over 1,000 boxes of 3 users each at
// 120 x 40: the boxes folded in, the tree built, every row's cells measured,
// the visible rows drawn and the frame written in one write. Half the boxes
// are relay gateways of the matrix, half ssh hosts; a tenth are pinned. The
// target is under 5 ms.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "cli/app/box_picker/box_picker.h"
#include "cli/internal/routes/quillane_matrix/quillane_matrix.h"
#include "bench/target.h"

namespace {

using namespace vantel;

std::string Id(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", i + 1);
  return buf;
}

void BM_RebuildAndPaint(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::string boxes, gateways;
  for (int i = 0; i < n; ++i) {
    const std::string id = Id(i);
    const bool relay = i % 2 == 0;
    std::string box = R"(")" + id + R"(": {"id": ")" + id + R"(", "name": "box-)" + std::to_string(i) + R"(", )";
    box += relay ? R"("gateway_fp": "gw)" + id + R"(", )" : R"("ssh_hosts": ["h)" + id + R"("], )";
    box += R"("users": [{"name": "alice"}, {"name": "bob"}, {"name": "carol"}], "last_user": "bob")";
    if (i % 10 == 0) box += R"(, "pinned": true)";
    box += "}";
    boxes += (boxes.empty() ? "" : ",") + box;
    if (relay) {
      gateways += std::string(gateways.empty() ? "" : ",") + R"({"id": "gw)" + id + R"(", "name": "box-)" +
                  std::to_string(i) + R"(", "relays": {"system": "r1", "edges": ["r2"]}})";
    }
  }
  auto cfg = std::make_shared<client_config::Config>();
  if (cfg->UnmarshalJSON(R"({"boxes": {)" + boxes + "}}")) {
    state.SkipWithError("config");
    return;
  }
  auto matrix = quillane_matrix::Parse(R"({"schema": 2, "gateways": [)" + gateways +
                                       R"(], "relays": [{"id": "r1", "kind": "system", "origin": "wss://r1.test"},
                                          {"id": "r2", "kind": "edge", "origin": "wss://r2.test"}]})");
  if (!matrix.ok()) {
    state.SkipWithError("matrix");
    return;
  }
  app::box_picker::GatewayUI ui;
  ui.cfg = cfg;
  ui.route.Matrix = *matrix;
  ui.matrix = *matrix;
  ui.width = 120;
  ui.height = 40;
  std::size_t written = 0;
  ui.out = [&](std::string_view s) { written += s.size(); };
  ui.save = [](client_config::Config&) { return base::Error(); };
  ui.counts = [](const std::string&) { return std::map<std::string, int, std::less<>>{{"gw00000001", 2}}; };
  ui.RebuildBoxes();
  for (auto _ : state) {
    ui.RebuildBoxes();
    ui.Render();
  }
  benchmark::DoNotOptimize(written);
  state.counters["rows"] = static_cast<double>(ui.brows.size());
}
BENCHMARK(BM_RebuildAndPaint)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

VANTEL_BENCH_TARGET(R"(ms("BM_RebuildAndPaint/1000") < 5)");

BENCHMARK_MAIN();
