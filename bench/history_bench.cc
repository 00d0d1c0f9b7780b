// The history screens' heavy steps: the pager rewrapping a full window
// (16,000 records of 200 bytes, a colour on every word) at 120 columns, and
// the local search over 16 MiB of log lines, exact (a query with an
// upper-case letter) and ignoring case, and the matcher on one 1 MiB line
// against long queries that nearly match everywhere.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/colour_lines.h"
#include "cli/internal/history/history_pager/history_pager.h"
#include "cli/internal/history/history_search/history_search.h"
#include "bench/target.h"

namespace {

using namespace vantel;

// 16,000 records of 200 bytes: coloured words, then a style left on and
// letters to the end, 126 columns in all, so that every record wraps in two
// rows at 120 columns and its second row carries the style.
std::vector<std::string> ColourRecords() {
  std::vector<std::string> records;
  unsigned word = 0;
  for (int r = 0; r < 16000; ++r) {
    std::string line;
    while (line.size() < 100) {
      std::string words;
      bench_rig::AppendColourLine(words, word);
      words.resize(words.size() - 2);  // no CR LF
      line += words;
    }
    // Cut after the last complete reset at or before 100 bytes.
    line.resize(line.rfind("\x1b[0m", 96) + 4);
    line += "\x1b[1;32m";
    line.append(200 - line.size(), 'x');
    records.push_back(std::move(line));
  }
  return records;
}

void PagerRewrap(benchmark::State& state) {
  history_pager::Pager p = history_pager::Pager::New(ColourRecords(), 80, 40);
  p.SetTopLine(8000);
  int width = 120;
  for (auto _ : state) {
    // Alternate the width by one column so every pass rewraps for real.
    p.Resize(width, 40);
    width = width == 120 ? 121 : 120;
    benchmark::DoNotOptimize(p.RowCount());
  }
  state.SetLabel(std::to_string(p.RowCount()) + " rows");
}
BENCHMARK(PagerRewrap)->Unit(benchmark::kMillisecond);

// 16 MiB of build-log lines, a few of them with the word searched for in
// one case or another, some coloured.
const std::vector<history_search::Line>& LogLines() {
  static const std::vector<history_search::Line> lines = [] {
    std::vector<history_search::Line> out;
    std::size_t total = 0;
    for (std::int64_t i = 0; total < (16u << 20); ++i) {
      std::string s = "2024-05-01T12:00:0" + std::to_string(i % 10) + " worker " + std::to_string(i % 31) +
                      ": compiled src/module_" + std::to_string(i % 97) + ".cc in 12 ms";
      if (i % 7 == 0) s = "\x1b[1;33mwarn\x1b[0m " + s;
      if (i % 1000 == 0) s += i % 2000 == 0 ? " after a TIMEOUT" : " after a Timeout";
      total += s.size() + 1;
      out.push_back({i, std::move(s)});
    }
    return out;
  }();
  return lines;
}

void Local(benchmark::State& state, const char* query) {
  const std::vector<history_search::Line>& lines = LogLines();
  std::size_t bytes = 0;
  for (const auto& l : lines) bytes += l.raw.size();
  std::size_t found = 0;
  for (auto _ : state) {
    found = history_search::Local(lines, query).size();
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.SetLabel(std::to_string(found) + " matches");
}
BENCHMARK_CAPTURE(Local, exact, "Timeout")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Local, folded, "timeout")->Unit(benchmark::kMillisecond);

// One 1 MiB line of a single repeated byte and a long query that nearly
// matches at every place: a matcher that compares the query afresh at each
// place costs the query's length times the line's. Each query comes in a
// lower-case form (ignoring case) and with one upper-case letter (exact).
void LongQuery(benchmark::State& state, char fill, std::string query) {
  const std::string line(1u << 20, fill);
  const history_search::Matcher m(query);
  std::size_t found = 0;
  for (auto _ : state) {
    found = m.Spans(line).size();
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
  state.SetLabel(std::string(m.CaseSensitive() ? "exact, " : "folded, ") + std::to_string(query.size()) +
                 "-byte query, " + std::to_string(found) + " matches");
}
// 2,001 characters: 2,000 letters and a different one at the end, or in
// the middle (which defeats a first-and-last-byte filter).
BENCHMARK_CAPTURE(LongQuery, tail_folded, 'a', std::string(2000, 'a') + "b")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LongQuery, tail_exact, 'A', std::string(2000, 'A') + "B")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LongQuery, middle_folded, 'a', std::string(1000, 'a') + "b" + std::string(1000, 'a'))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LongQuery, middle_exact, 'A', std::string(1000, 'A') + "B" + std::string(1000, 'A'))
    ->Unit(benchmark::kMillisecond);
// 1,001 bytes: 1,000 undecodable ones, then a letter, over a line of
// undecodable bytes.
BENCHMARK_CAPTURE(LongQuery, invalid_folded, '\xff', std::string(1000, '\xfe') + "x")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LongQuery, invalid_exact, '\xff', std::string(1000, '\xfe') + "X")->Unit(benchmark::kMillisecond);

}  // namespace

VANTEL_BENCH_FIGURES_ONLY("the history screens' heavy steps, to see where the time goes");

BENCHMARK_MAIN();
