// Pastes: shrinking a large screenshot before it travels inline, and telling
// a 10 MiB paste from a file path.
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <string>

#include "cli/internal/composing/paste_classify/compress_image_testutil.h"
#include "cli/internal/composing/paste_classify/paste_classify.h"

namespace {

using namespace vantel::paste_classify;

long PeakRSSKiB() {
  struct rusage ru {};
  ::getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// A 4000 × 3000 PNG shrunk to 1600 × 1200. peak_over_rgba: the process's peak
// resident size over the decoded image's RGBA bytes (48 MB), to hold under 3.
void BM_CompressImage(benchmark::State& state) {
  const bool alpha = state.range(0) != 0;
  const std::string png = testutil::EncodePNG(4000, 3000, testutil::Gradient(4000, 3000, alpha));
  const long before = PeakRSSKiB();
  for (auto _ : state) {
    Image out = CompressImage(png, "png");
    benchmark::DoNotOptimize(out.bytes.data());
  }
  const double rgba = 4000.0 * 3000.0 * 4.0;
  state.counters["peak_over_rgba"] = static_cast<double>(PeakRSSKiB()) * 1024.0 / rgba;
  state.counters["grown_over_rgba"] = static_cast<double>(PeakRSSKiB() - before) * 1024.0 / rgba;
  state.SetLabel(alpha ? "alpha, stays png" : "opaque, becomes jpeg");
}
BENCHMARK(BM_CompressImage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// 10 MiB of one line without blanks (the slowest: every byte is scanned and
// unescaped), and 10 MiB of many lines (refused at the first line end).
void BM_Classify(benchmark::State& state) {
  std::string text(10 * 1024 * 1024, 'a');
  text[0] = '/';
  if (state.range(0) != 0) {
    for (std::size_t i = 80; i < text.size(); i += 81) text[i] = '\n';
  }
  const ExistsFn exists = [](const std::string&) { return false; };
  for (auto _ : state) {
    Classified c = Classify(text, exists);
    benchmark::DoNotOptimize(c.kind);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.SetLabel(state.range(0) != 0 ? "lines" : "one line");
}
BENCHMARK(BM_Classify)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
