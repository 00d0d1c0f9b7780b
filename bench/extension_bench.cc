// The extension model's per-command-line costs: parsing a 64 KiB manifest
// with 100 commands (done on every verification of an installed version;
// target under 1 ms) and building the routing table of 50 extensions with
// 20 commands each (done for every extension command line; target under
// 5 ms).
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/extension/manifest.h"
#include "core/extension/routing.h"
#include "bench/target.h"

namespace {

namespace ext = vantel::extension;

constexpr const char* kHead = R"({"api": 1, "name": "deploy", "version": "1.4.2", "min_vantel": "0.5.0", "target": "linux-amd64",
  "install_root": {"env": "XDG_DATA_HOME", "path": "deploy/bin", "default": "~/.local/share/deploy/bin"},
  "files": ["bin/deploy"], "permissions": ["log", "state.get", "state.set"],
  "commands": [)";

// A generation-1 manifest of `commands` commands, padded with help text to
// at most `bytes` bytes.
std::string BigManifest(int commands, std::size_t bytes) {
  std::string cmds;
  const std::size_t per = (bytes - std::string(kHead).size() - 2) / static_cast<std::size_t>(commands) - 2;
  for (int i = 0; i < commands; ++i) {
    std::string c = R"({"path": ["deploy", "step-)" + std::to_string(i) + R"("], "summary": "Deploy step )" +
                    std::to_string(i) + R"(",
      "args": [{"name": "target", "required": true}, {"name": "extra", "repeat": true}],
      "flags": [{"name": "env", "type": "string", "default": "prod", "help": "target `environment`"},
                {"name": "count", "type": "int", "default": 3}, {"name": "dry-run", "type": "bool"}],
      "run": ["{vantel_bin}", "ext", "{dir}/bin/deploy", "--region={state.region}"],
      "permissions": ["log", "state.get"], "help": ")";
    while (c.size() + 40 + 2 <= per) c += "Deploys the build to the named target.\\n";
    c.append(per - 2 - c.size(), '.');
    c += "\"}";
    if (!cmds.empty()) cmds += ",\n";
    cmds += c;
  }
  return kHead + cmds + "]}";
}

void BM_ParseManifest(benchmark::State& state) {
  const std::string doc = BigManifest(100, 64 * 1024);
  if (!ext::Parse(doc).ok()) {
    state.SkipWithError(ext::Parse(doc).error().Text().c_str());
    return;
  }
  for (auto _ : state) {
    vantel::base::Result<ext::Manifest> m = ext::Parse(doc);
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
  state.counters["bytes"] = static_cast<double>(doc.size());
}
BENCHMARK(BM_ParseManifest)->Unit(benchmark::kMicrosecond);

// 50 extensions of 20 commands: each its own verb word with subcommands, and
// every fifth also contesting a shared word, so collisions take their turn.
void BM_BuildTable(benchmark::State& state) {
  std::vector<ext::Declared> declared;
  for (int e = 0; e < 50; ++e) {
    ext::Declared d{"ext-" + std::to_string(e), vantel::base::Time::FromUnix(1700000000 + e), {}};
    for (int c = 0; c < 20; ++c) {
      ext::Command cmd;
      if (e % 5 == 0 && c < 4) {
        cmd.path = {"deploy", "step-" + std::to_string(c)};
      } else {
        cmd.path = {"tool-" + std::to_string(e), "sub-" + std::to_string(c)};
      }
      d.commands.push_back(std::move(cmd));
    }
    declared.push_back(std::move(d));
  }
  std::vector<std::string> reserved = {"activity", "box", "ext", "extension", "local", "sessions"};
  std::vector<ext::Decision> decisions = {
      {{"deploy", "step-1"}, "ext-25", {"ext-0"}, vantel::base::Time::FromUnix(1700001000)}};
  for (auto _ : state) {
    ext::BuiltTable t = ext::buildTable(reserved, declared, decisions);
    benchmark::DoNotOptimize(t);
  }
  state.counters["routes"] = static_cast<double>(ext::buildTable(reserved, declared, decisions).table.routes.size());
}
BENCHMARK(BM_BuildTable)->Unit(benchmark::kMicrosecond);

}  // namespace

VANTEL_BENCH_TARGET(R"(ms("BM_ParseManifest") < 1)");
VANTEL_BENCH_TARGET(R"(ms("BM_BuildTable") < 5)");

BENCHMARK_MAIN();
