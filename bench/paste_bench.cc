// Pastes: shrinking a large screenshot before it travels inline, and telling
// a 10 MiB paste from a file path.
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <string>

#include "cli/internal/composing/paste_classify/compress_image_testutil.h"
#include "cli/internal/composing/paste_classify/paste_classify.h"
#include "bench/target.h"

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

// 10 MiB pastes. Argument 0: one line of path characters with an escaped
// blank ("\\ ") every 64 bytes, ending in a non-ASCII letter so that no
// length rule can refuse it first (the slowest: every byte is scanned and
// unescaped); argument 1: the same at an escape every 32 bytes, twice the
// unescaping; argument 2: 10 MiB of many lines, also ending in a non-ASCII
// letter (trimmed, then refused at the first line end); argument 3: one
// ASCII line, which the length rule refuses before any scan.
std::string ClassifyInput(int kind) {
  std::string text(10 * 1024 * 1024, 'a');
  text[0] = '/';
  const std::size_t escape_every = kind == 0 ? 64 : kind == 1 ? 32 : 0;
  if (escape_every != 0) {
    for (std::size_t i = escape_every; i + 1 < text.size(); i += escape_every) {
      text[i] = '\\';
      text[i + 1] = ' ';
    }
  }
  if (kind == 2) {
    for (std::size_t i = 80; i < text.size(); i += 81) text[i] = '\n';
  }
  if (kind != 3) {
    text.resize(text.size() - 2);
    text += "\xc3\xa9";  // é
  }
  return text;
}

void BM_Classify(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const std::string text = ClassifyInput(kind);
  const ExistsFn exists = [](const std::string&) { return false; };
  std::int64_t asked = 0;
  const ExistsFn counted = [&](const std::string& p) {
    ++asked;
    return exists(p);
  };
  for (auto _ : state) {
    Classified c = Classify(text, counted);
    benchmark::DoNotOptimize(c.kind);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  // Whether the scan reached the file check: a path was made of the paste.
  state.counters["reached_exists"] = static_cast<double>(asked) / static_cast<double>(state.iterations());
  static const char* const kLabels[] = {"one line, an escape every 64 bytes", "one line, an escape every 32 bytes",
                                        "lines", "ascii ends: refused by length"};
  state.SetLabel(kLabels[kind]);
}
BENCHMARK(BM_Classify)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace

VANTEL_BENCH_TARGET(R"(c("BM_CompressImage/0", "peak_over_rgba") < 3)");
VANTEL_BENCH_TARGET(R"(c("BM_CompressImage/1", "peak_over_rgba") < 3)");

BENCHMARK_MAIN();
