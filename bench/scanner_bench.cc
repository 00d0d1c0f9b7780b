// Throughput of the two terminal-output scanners, which see every byte a
// session prints: mixed output (text and SGR with a report or title every
// 64 KiB) and SGR-dense output where every few bytes start a sequence. Both
// are fed in 4 KiB chunks, the size a pty read gives.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "core/program_resume/scanner.h"
#include "core/program_status/scanner.h"
#include "bench/target.h"

namespace {

using namespace vantel;

constexpr std::size_t kTotal = 256u << 20;
constexpr std::size_t kChunk = 4096;
constexpr std::size_t kBlock = 64u << 10;  // the input repeats one block

// One 64 KiB block of lines of words with a colour change now and then, and
// one status report, title or resume report per block.
std::string MixedBlock(int which) {
  std::mt19937 rng(7);
  std::string s;
  const char* words[] = {"build", "ok", "src/main.cc", "warning:", "the", "compile", "-O2"};
  while (s.size() < kBlock - 256) {
    if (rng() % 16 == 0) s += "\x1b[1;3" + std::to_string(rng() % 8) + "m";
    s += words[rng() % 7];
    s += rng() % 12 == 0 ? "\x1b[0m\r\n" : " ";
  }
  switch (which % 3) {
    case 0:
      s += "\x1b]7501;state=working:progress=40:app=claude\x1b\\";
      break;
    case 1:
      s += "\x1b]0;make all\a";
      break;
    default:
      s += "\x1b]7577;pid=1:time=1:clear=1:mac=" + std::string(64, 'a') + "\x1b\\";
  }
  s.resize(kBlock, ' ');
  return s;
}

// SGR on nearly every character, as a colourful full-screen program writes.
std::string SgrBlock() {
  std::string s;
  for (int i = 0; s.size() < kBlock; ++i) {
    s += "\x1b[38;5;" + std::to_string(i % 256) + "mx";
  }
  s.resize(kBlock, 'x');
  return s;
}

const std::string& Input(bool sgr) {
  static const std::string mixed = [] {
    std::string s;
    for (int i = 0; i < 3; ++i) s += MixedBlock(i);
    return s;
  }();
  static const std::string dense = SgrBlock();
  return sgr ? dense : mixed;
}

template <class Feed>
void Run(benchmark::State& state, const std::string& input, Feed&& feed) {
  const std::size_t n = input.size();
  for (auto _ : state) {
    std::size_t done = 0, at = 0;
    while (done < kTotal) {
      if (at + kChunk > n) at = 0;
      auto fed = feed(std::string_view(input).substr(at, kChunk));
      benchmark::DoNotOptimize(fed.Output.data());
      at += kChunk;
      done += kChunk;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTotal);
}

void StatusScanner(benchmark::State& state, program_status::Mode mode, bool sgr) {
  program_status::Scanner s(mode);
  Run(state, Input(sgr), [&](std::string_view c) { return s.Feed(c); });
}

void ResumeScanner(benchmark::State& state, bool sgr) {
  program_resume::Scanner s;
  Run(state, Input(sgr), [&](std::string_view c) { return s.Feed(c); });
}

BENCHMARK_CAPTURE(StatusScanner, observe_mixed, program_status::Mode::kObserve, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StatusScanner, strip_mixed, program_status::Mode::kStrip, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StatusScanner, observe_sgr, program_status::Mode::kObserve, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StatusScanner, strip_sgr, program_status::Mode::kStrip, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ResumeScanner, mixed, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ResumeScanner, sgr, true)->Unit(benchmark::kMillisecond);

}  // namespace

VANTEL_BENCH_FIGURES_ONLY("the output scanners' throughput, for comparison");

BENCHMARK_MAIN();
