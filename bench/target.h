// What a benchmark binary promises, in a form scripts/bench reads: each
// target is an entry of the run's context ("target <line>": an expression
// over this binary's own figures), printed at the head of the console output
// and kept in the JSON output, so the script judges a run by what the
// binary itself states and a benchmark added later brings its own target.
//
// The expression language (evaluated by scripts/bench):
//   ms("BM_X/1"), us(...), s(...)  the run's real time per iteration (the
//                                  median when the run has repetitions);
//   mbps("BM_X")                   its bytes per second over 1e6;
//   c("BM_X", "counter")           one of its counters;
//   numbers, + - * /, <= < >= >, and.
// A target above what the machine can do is stated as a ratio to a limit the
// same binary measures (e.g. mbps("BM_A") >= 0.9 * mbps("BM_Ceiling")).
// A binary with nothing to promise says why with VANTEL_BENCH_FIGURES_ONLY.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace vantel::bench_target {

// For the main of a binary that measures only in a build configured with
// options (e.g. "-DVANTEL_TEST_ADDRESSES=ON"): its first line names them, for
// scripts/bench to build and run it there; the exit code is 2.
inline int NeedsBuild(const char* options, const char* why) {
  std::printf("needs a build configured with %s (%s)\n", options, why);
  return 2;
}

inline bool State(const char* kind, int line, const char* text) {
  benchmark::AddCustomContext(std::string(kind) + " " + std::to_string(line), text);
  return true;
}

}  // namespace vantel::bench_target

#define VANTEL_BENCH_TARGET_JOIN2(a, b) a##b
#define VANTEL_BENCH_TARGET_JOIN(a, b) VANTEL_BENCH_TARGET_JOIN2(a, b)
// A target of this binary (a line of its own per target).
#define VANTEL_BENCH_TARGET(expr)                                                   \
  [[maybe_unused]] static const bool VANTEL_BENCH_TARGET_JOIN(kBenchTarget, __LINE__) = \
      ::vantel::bench_target::State("target", __LINE__, expr)
// This binary states figures and no target; why says what they are for.
#define VANTEL_BENCH_FIGURES_ONLY(why)                                              \
  [[maybe_unused]] static const bool VANTEL_BENCH_TARGET_JOIN(kBenchTarget, __LINE__) = \
      ::vantel::bench_target::State("figures only", __LINE__, why)
