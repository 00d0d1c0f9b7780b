// Throughput of the emulator's write path over generated workloads at 80x24
// and 200x50, with the same inputs fed to libvterm (its screen layer) in the
// same run and written in the same pieces (whole, or 4 KiB writes as a pty
// reader delivers them). The summary at the end gives each workload's MB/s
// for both and the ratio (ours / libvterm).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "bench/term_workloads.h"
#include "headless-term/terminal.h"

#ifdef VANTEL_HAVE_VTERM
#include <vterm.h>
#endif

#include "bench/target.h"

namespace {

// Each benchmark is registered under a name of the form engine/workload/size and carries an index
// into the workload table. Both engines fetch their bytes through the same cache, so a given index
// and size always means the same string. The reporter then pairs the two engines purely by
// splitting those names, so the naming in main and the parsing in the reporter must change
// together.
constexpr std::size_t kWorkloadBytes = 1 << 20;

struct Workload {
  const char* name;
  // A plain function pointer, so the table's lambdas cannot capture; rows come before columns.
  std::string (*make)(int rows, int cols);
  // Bytes per write; 0 writes the whole input at once.
  std::size_t chunk = 0;
};

// The write size of a client reading a pty.
constexpr std::size_t kPtyChunk = 4096;

const Workload kWorkloads[] = {
    {"ascii", [](int, int c) { return vantel::bench::DenseAscii(c, kWorkloadBytes); }},
    {"sgr", [](int, int c) { return vantel::bench::DenseSgr(c, kWorkloadBytes); }},
    {"sgr_mixed", [](int r, int c) { return vantel::bench::DenseSgrMixed(r, c, false, kWorkloadBytes); }, kPtyChunk},
    {"sgr_repaint", [](int r, int c) { return vantel::bench::DenseSgrMixed(r, c, true, kWorkloadBytes); }, kPtyChunk},
    {"scroll_region", [](int r, int c) { return vantel::bench::ScrollRegion(r, c, kWorkloadBytes); }},
    {"alt_addressed", [](int r, int c) { return vantel::bench::AltScreenAddressed(r, c, kWorkloadBytes); }},
    {"unicode", [](int, int c) { return vantel::bench::Unicode(c, kWorkloadBytes); }},
    {"seq", [](int, int) { return vantel::bench::SeqLines(kWorkloadBytes); }},
};

const std::string& Input(int w, int rows, int cols) {
  // Filled on first use, ahead of the timed loop, and reused when the library calls a benchmark
  // again with more iterations. Map nodes do not move, so references handed out earlier survive
  // later insertions. There is no lock, so callers must stay on one thread.
  static std::map<std::tuple<int, int, int>, std::string> cache;
  auto key = std::make_tuple(w, rows, cols);
  auto it = cache.find(key);
  if (it == cache.end()) it = cache.emplace(key, kWorkloads[w].make(rows, cols)).first;
  return it->second;
}

void Ours(benchmark::State& state, int w, int rows, int cols) {
  const std::string& in = Input(w, rows, cols);
  // Built once per call, so every iteration after the first starts from the screen and scrollback
  // the previous one left.
  auto t = vantel::term::Terminal::New({vantel::term::WithSize(rows, cols),
                                        vantel::term::WithScrollback(std::make_shared<vantel::term::MemoryScrollback>(2000)),
                                        vantel::term::WithReflow(true)});
  // A chunk of 0 becomes the full input size; left at 0, the loop below would never advance.
  const std::size_t chunk = kWorkloads[w].chunk == 0 ? in.size() : kWorkloads[w].chunk;
  const std::string_view all(in);
  for (auto _ : state) {
    for (std::size_t off = 0; off < all.size(); off += chunk) (void)t->Write(all.substr(off, chunk));
    benchmark::DoNotOptimize(t->CursorPos());
  }
  // Uses the real input size, since generators stop only once they reach or pass the requested
  // one.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

#ifdef VANTEL_HAVE_VTERM
int PushLine(int, const VTermScreenCell*, void*) { return 1; }

void Vterm(benchmark::State& state, int w, int rows, int cols) {
  const std::string& in = Input(w, rows, cols);
  VTerm* vt = vterm_new(rows, cols);
  vterm_set_utf8(vt, 1);
  VTermScreen* screen = vterm_obtain_screen(vt);
  // Static because libvterm keeps the pointer, not a copy; the callbacks left null are skipped.
  static VTermScreenCallbacks callbacks{};
  callbacks.sb_pushline = PushLine;
  vterm_screen_set_callbacks(screen, &callbacks, nullptr);
  vterm_screen_reset(screen, 1);
  const std::size_t chunk = kWorkloads[w].chunk == 0 ? in.size() : kWorkloads[w].chunk;
  for (auto _ : state) {
    for (std::size_t off = 0; off < in.size(); off += chunk) {
      // The last piece may be shorter than a chunk, and a raw pointer has no clamping as substr
      // does.
      vterm_input_write(vt, in.data() + off, std::min(chunk, in.size() - off));
    }
    // Inside the loop, so that screen work deferred until a flush is timed too.
    vterm_screen_flush_damage(screen);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
  vterm_free(vt);
}
#endif

// Prints the table of both emulators' throughput after the runs.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      auto it = r.counters.find("bytes_per_second");
      if (it == r.counters.end()) continue;
      std::string name = r.benchmark_name();
      // Cuts at the first slash only: "ours/ascii/80x24" gives engine "ours" and workload
      // "ascii/80x24". A repeated name overwrites the earlier rate.
      std::size_t slash = name.find('/');
      rates_[name.substr(slash + 1)][name.substr(0, slash)] = it->second.value / 1e6;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-28s %12s %12s %8s\n", "workload", "ours MB/s", "vterm MB/s", "ratio");
    for (auto& [workload, by] : rates_) {
      // An engine that did not run is inserted here as 0, which prints dashes and avoids dividing
      // by zero.
      double ours = by["ours"], vt = by["vterm"];
      if (vt > 0) {
        std::printf("%-28s %12.1f %12.1f %7.2fx\n", workload.c_str(), ours, vt, ours / vt);
      } else {
        std::printf("%-28s %12.1f %12s %8s\n", workload.c_str(), ours, "-", "-");
      }
    }
  }

 private:
  // Workload, then engine, to MB/s; the summary therefore comes out in name order, not run order.
  std::map<std::string, std::map<std::string, double>> rates_;
};

}  // namespace

VANTEL_BENCH_FIGURES_ONLY("the emulator beside libvterm, as a ratio");

int main(int argc, char** argv) {
  // Rows first, while the name puts columns first: {24, 80} becomes "80x24".
  const int sizes[][2] = {{24, 80}, {50, 200}};
  for (int w = 0; w < static_cast<int>(std::size(kWorkloads)); ++w) {
    for (const auto& sz : sizes) {
      std::string suffix = std::string(kWorkloads[w].name) + "/" + std::to_string(sz[1]) + "x" + std::to_string(sz[0]);
      benchmark::RegisterBenchmark(("ours/" + suffix).c_str(), Ours, w, sz[0], sz[1]);
#ifdef VANTEL_HAVE_VTERM
      benchmark::RegisterBenchmark(("vterm/" + suffix).c_str(), Vterm, w, sz[0], sz[1]);
#endif
    }
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
