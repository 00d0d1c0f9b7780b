// The proof an installed version is given before every extension command:
// Registry::Get then Installed::Check (re-reading the kept evidence, the
// signature, the zip and every placed file) of packages with 5 MiB and
// 64 MiB of payload (targets: at most 50 ms and 0.5 s). BM_Check times the
// check alone; BM_GetAndCheck the load from disk too.
// Packages are made by standin/extpkg/mkpkg.py with the build's test keys:
// run from the build folder's bench/ of a tree configured without a release
// key, with VANTEL_SOURCE_DIR and VANTEL_BINARY_DIR set as for the tests.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "base/files.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/testing.h"
#include "base/timefmt.h"
#include "bench/extension_place_rig.h"
#include "core/extension/catalog.h"
#include "core/extension/registry.h"
#include "core/extension/trust.h"
#include "core/extension/verify.h"
#include "standin/extpkg_harness.h"
#include "bench/target.h"

namespace {

namespace ext = vantel::extension;
namespace base = vantel::base;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "extension_check_bench: %s\n", what.c_str());
  std::exit(1);
}

ext::Trust ReleaseKeyOnly() {
  base::Result<std::string> text = base::ReadFile(vantel::standin::TestKeyPath("release", false));
  if (!text.ok()) Fail(text.error().Text());
  base::Result<vantel::extension::minisign::PublicKey> k =
      ext::minisign::ParsePublicKey(base::strings::Split(*text, "\n").at(1));
  if (!k.ok()) Fail(k.error().Text());
  return {*k};
}

// Room for the zip's headers, the manifest and the tool: a package of N MiB
// is a zip of at most N MiB, as the catalog caps it.
constexpr long kZipOverhead = 64 << 10;

// One package of payload bytes installed into a registry of its own.
struct Rig {
  std::unique_ptr<vantel::testing::TempDir> dir = std::make_unique<vantel::testing::TempDir>();
  ext::Registry reg;
  ext::Installed installed;
  ext::Trust keys;
  long zip_bytes = 0;
};

Rig& RigOf(long payload) {
  static std::map<long, Rig> rigs;
  auto it = rigs.find(payload);
  if (it != rigs.end()) return it->second;
  Rig& r = rigs[payload];
  if (!vantel::standin::HaveTestKeys()) Fail("no test keys in " + vantel::testing::BinaryDir() + "/testkeys");
  r.keys = ReleaseKeyOnly();
  const std::string cat = r.dir->Join("catalog");
  base::Error err =
      vantel::standin::MakeCatalog(cat, {.extra = {"--payload-size", std::to_string(payload - kZipOverhead)}});
  if (err) Fail(err.Text());
  r.reg = ext::Registry::Account(r.dir->Join("extensions"));
  base::Result<vantel::bench::Placed> placed = vantel::bench::PlaceFirst(r.reg, r.keys, cat);
  if (!placed.ok()) Fail(placed.error().Text());
  r.installed = placed->installed;
  if (placed->zip_bytes > static_cast<std::size_t>(payload)) Fail("the zip outgrew its size");
  r.zip_bytes = static_cast<long>(placed->zip_bytes);
  return r;
}

void BM_Check(benchmark::State& state) {
  Rig& r = RigOf(state.range(0) << 20);
  for (auto _ : state) {
    base::Result<ext::Verified> v = r.installed.Check(r.keys);
    if (!v.ok()) Fail(v.error().Text());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(state.iterations() * r.zip_bytes);
}
BENCHMARK(BM_Check)->Arg(5)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GetAndCheck(benchmark::State& state) {
  Rig& r = RigOf(state.range(0) << 20);
  for (auto _ : state) {
    base::Result<ext::Installed> got = r.reg.Get("notes");
    if (!got.ok()) Fail(got.error().Text());
    base::Result<ext::Verified> v = got->Check(r.keys);
    if (!v.ok()) Fail(v.error().Text());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(state.iterations() * r.zip_bytes);
}
BENCHMARK(BM_GetAndCheck)->Arg(5)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

VANTEL_BENCH_TARGET(R"(ms("BM_Check/5") <= 50)");
VANTEL_BENCH_TARGET(R"(ms("BM_Check/64") <= 500)");

BENCHMARK_MAIN();
