// The program as a whole process with signed extensions installed in a
// temporary HOME, the way a user has them.
// - BM_MyboxHelp/N: `vantel mybox --help` with N installed extensions; the
//   first word could name an extension command, so the registry is read
//   (and read again for the usage's block). Target: /20 within 5 ms of /0.
// - BM_Command/M: an extension command whose package carries M MiB of
//   payload besides its tool, which is re-verified before it runs. Target:
//   /50 within 60 ms of /0. child_cpu_ms is the program's CPU time per run
//   (threads and the tool included), which a loaded machine leaves as it is.
// - BM_List: `vantel extension list` with 20 installed extensions of 1 MiB
//   each, every one re-checked, and the catalog asked of the local package
//   host (standin/extpkg/serve.py). Target: under 300 ms. Needs a build
//   configured with -DVANTEL_TEST_ADDRESSES=ON, the only kind in which the
//   environment names the host.
// Packages are made by standin/extpkg/mkpkg.py with the build's test keys:
// run from the build folder's bench/ of a tree configured without a release
// key, with VANTEL_SOURCE_DIR and VANTEL_BINARY_DIR set as for the tests.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "base/files.h"
#include "base/process.h"
#include "base/random.h"
#include "base/testing.h"
#include "bench/extension_place_rig.h"
#include "cli/internal/extensions/extension_account/extension_account.h"
#include "standin/extpkg_harness.h"
#include "bench/target.h"

namespace {

namespace ext = vantel::extension;
namespace base = vantel::base;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "extension_command_bench: %s\n", what.c_str());
  std::exit(1);
}

constexpr long kMiB = 1 << 20;

// Signs a package folder of its own and places it into home's registry as
// the current version; with a site, the package is also merged into the
// catalog served from there.
void Install(const std::string& home, const std::string& name, long payload, const std::string& site = "") {
  vantel::testing::TempDir work;
  const std::string src = work.Join("src");
  std::string files = R"(["bin/tool")";
  if (base::Error e = base::MkdirAll(src + "/bin", 0755)) Fail(e.Text());
  if (base::Error e = base::WriteFile(src + "/bin/tool", "#!/bin/sh\nexit 0\n", 0755)) Fail(e.Text());
  // Files under the 16 MiB a payload file may have.
  for (int i = 0; payload > 0; ++i) {
    const long n = std::min(payload, 12 * kMiB);
    if (base::Error e = base::MkdirAll(src + "/data", 0755)) Fail(e.Text());
    std::string body(static_cast<std::size_t>(n), '\0');
    base::RandomBytes(body.data(), body.size());
    if (base::Error e = base::WriteFile(src + "/data/blob-" + std::to_string(i), body, 0644)) Fail(e.Text());
    files += R"(, "data/blob-)" + std::to_string(i) + "\"";
    payload -= n;
  }
  files += "]";
  const std::string manifest = R"({"api": 1, "name": ")" + name +
                               R"(", "version": "1.0.0", "min_vantel": "0.1.0", "target": "linux-amd64", "files": )" +
                               files + R"(, "commands": [{"path": [")" + name +
                               R"(", "go"], "summary": "Exit at once", "run": ["{dir}/bin/tool"]}]})" "\n";
  if (base::Error e = base::WriteFile(src + "/extension.json", manifest, 0644)) Fail(e.Text());

  const std::string cat = work.Join("catalog");
  if (base::Error e = vantel::standin::MakeCatalog(cat, {.extra = {"--from", src}})) Fail(e.Text());
  if (!site.empty()) {
    if (base::Error e = vantel::standin::MakeCatalog(site, {.extra = {"--from", src, "--merge"}})) Fail(e.Text());
  }
  const ext::Registry reg = vantel::extension_account::ExtensionRegistry(home);
  if (base::Error e = base::MkdirAll(base::filepath::Dir(reg.root), 0700)) Fail(e.Text());
  base::Result<vantel::bench::Placed> placed =
      vantel::bench::PlaceFirst(reg, vantel::extension_account::ExtensionTrust(home), cat);
  if (!placed.ok()) Fail(placed.error().Text());
}

std::string Home(const std::string& key, int extensions, long payload) {
  static std::map<std::string, std::unique_ptr<vantel::testing::TempDir>> homes;
  std::unique_ptr<vantel::testing::TempDir>& dir = homes[key];
  if (dir) return dir->path();
  if (!vantel::standin::HaveTestKeys()) Fail("no test keys in " + vantel::testing::BinaryDir() + "/testkeys");
  dir = std::make_unique<vantel::testing::TempDir>();
  for (int i = 0; i < extensions; ++i) Install(dir->path(), "ext" + std::to_string(i), 0);
  if (payload >= 0) Install(dir->path(), "big", payload);
  return dir->path();
}

// One run of the program; fails the benchmark unless it exits with want.
void Vantel(const std::string& home, const std::vector<std::string>& args, int want,
            const std::vector<std::string>& env = {}) {
  base::ProcessSpec launch;
  launch.argv = {vantel::testing::BinaryDir() + "/cli/cmd/vantel/vantel"};
  launch.argv.insert(launch.argv.end(), args.begin(), args.end());
  launch.clear_env = true;
  launch.env = {"HOME=" + home, "PATH=/usr/bin:/bin"};
  launch.env.insert(launch.env.end(), env.begin(), env.end());
  const base::RunResult r = base::Run(launch, std::chrono::steady_clock::now() + std::chrono::seconds(60));
  if (r.error || r.status.code != want) Fail("vantel exited " + std::to_string(r.status.code) + ": " + r.err);
}

void BM_MyboxHelp(benchmark::State& st) {
  const int n = static_cast<int>(st.range(0));
  const std::string home = Home("help" + std::to_string(n), n, -1);
  for (auto _ : st) Vantel(home, {"mybox", "--help"}, 0);
}
BENCHMARK(BM_MyboxHelp)->Arg(0)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();

// CPU seconds of the ended children so far, the waited ones' user and system.
double ChildCPU() {
  struct rusage ru {};
  ::getrusage(RUSAGE_CHILDREN, &ru);
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return secs(ru.ru_utime) + secs(ru.ru_stime);
}

void BM_Command(benchmark::State& st) {
  const long mib = st.range(0);
  const std::string home = Home("run" + std::to_string(mib), 0, mib * kMiB);
  const double before = ChildCPU();
  for (auto _ : st) Vantel(home, {"big", "go"}, 0);
  // The program's own CPU time per run, the tool's included: on a loaded
  // machine the real time also holds the waits for a core.
  st.counters["child_cpu_ms"] =
      benchmark::Counter((ChildCPU() - before) * 1e3 / static_cast<double>(st.iterations()));
}
BENCHMARK(BM_Command)->Arg(0)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_List(benchmark::State& st) {
#ifndef VANTEL_TEST_ADDRESSES
  st.SkipWithError("configure with -DVANTEL_TEST_ADDRESSES=ON: only a test build is told the package host");
  return;
#endif
  if (!vantel::standin::HaveTestKeys()) Fail("no test keys in " + vantel::testing::BinaryDir() + "/testkeys");
  vantel::testing::TempDir home, site;
  for (int i = 0; i < 20; ++i) Install(home.path(), "ext" + std::to_string(i), kMiB, site.path());
  auto server = vantel::standin::CatalogServer::Start(site.path());
  if (!server.ok()) Fail(server.error().Text());
  const std::vector<std::string> env = {"SSL_CERT_FILE=" + (*server)->cert_path(),
                                        "VANTEL_TEST_CATALOG_BASE=" + (*server)->base()};
  for (auto _ : st) Vantel(home.path(), {"extension", "list"}, 0, env);
}
BENCHMARK(BM_List)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

VANTEL_BENCH_TARGET(R"(ms("BM_MyboxHelp/20") <= ms("BM_MyboxHelp/0") + 5)");
VANTEL_BENCH_TARGET(R"(ms("BM_Command/50") <= ms("BM_Command/0") + 60)");
VANTEL_BENCH_TARGET(R"(ms("BM_List") < 300)");

int main(int argc, char** argv) {
#ifndef VANTEL_TEST_ADDRESSES
  (void)argc;
  (void)argv;
  return vantel::bench_target::NeedsBuild("-DVANTEL_TEST_ADDRESSES=ON", "only a test build is told the local package host");
#else
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
#endif
}
