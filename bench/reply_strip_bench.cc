// Throughput of the reply strip, which every history replay and every
// output frame of an attach passes: 64 MiB of plain log text, of SGR-dense
// output (a colour on every word) and of JSON log lines full of "[[" and
// "[]" (where a caret-less echo could begin), each with a reply or an echo
// now and then. The scanners beside the rules as regular expressions.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/colour_lines.h"
#include "cli/internal/terminal/reply_strip/reply_strip.h"
#include "cli/internal/terminal/reply_strip/reply_strip_re2.h"
#include "bench/target.h"

namespace {

using namespace vantel;

constexpr std::size_t kTotal = 64u << 20;

// Lines of the kind until kTotal bytes, a reply every 512 lines.
template <class Line>
std::string Fill(Line&& line) {
  std::string s;
  s.reserve(kTotal + 4096);
  for (unsigned i = 0; s.size() < kTotal; ++i) {
    line(s, i);
    if (i % 512 == 0) s += i % 1024 == 0 ? "\x1b[12;40R" : "^[[?1;2c";
  }
  s.resize(kTotal);
  return s;
}

const std::string& Input(int kind) {
  static const std::string plain = Fill([](std::string& s, unsigned i) {
    s += "2024-05-01T12:00:0" + std::to_string(i % 10) + " build: compiled src/module_" + std::to_string(i % 97) +
         ".cc in 12 ms, 3 warnings\r\n";
  });
  static const std::string sgr = Fill([](std::string& s, unsigned i) { bench_rig::AppendColourLine(s, i); });
  static const std::string json = Fill([](std::string& s, unsigned i) {
    s += R"({"t":"12:00:0)" + std::to_string(i % 10) + R"(","lvl":"info","ids":[[1,2],[3,)" + std::to_string(i % 7) +
         R"(]],"tags":[],"args":[["-O2"],["-g"]],"msg":"[[ok]] step )" + std::to_string(i) + "\"}\n";
  });
  return kind == 0 ? plain : kind == 1 ? sgr : json;
}

template <class Strip>
void Run(benchmark::State& state, Strip&& strip) {
  const std::string& in = Input(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::string out = strip(in);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
  state.SetLabel(state.range(0) == 0 ? "plain" : state.range(0) == 1 ? "sgr" : "json");
}

void Scrollback(benchmark::State& state) { Run(state, reply_strip::StripScrollback); }
void CaretReplies(benchmark::State& state) { Run(state, reply_strip::StripCaretReplies); }
void ScrollbackRules(benchmark::State& state) { Run(state, reply_strip::re2_form::StripScrollback); }
void CaretRepliesRules(benchmark::State& state) { Run(state, reply_strip::re2_form::StripCaretReplies); }

BENCHMARK(Scrollback)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(CaretReplies)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(ScrollbackRules)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(CaretRepliesRules)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace

VANTEL_BENCH_FIGURES_ONLY("the scanners beside the same rules as regular expressions");

BENCHMARK_MAIN();
