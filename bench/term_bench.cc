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

#include "headless-term/terminal.h"

#ifdef VANTEL_HAVE_VTERM
#include <vterm.h>
#endif

#include "bench/target.h"

namespace {

constexpr std::size_t kWorkloadBytes = 1 << 20;

std::string DenseAscii(int cols) {
  std::string s;
  std::string line;
  for (int c = 0; c < cols; ++c) line += static_cast<char>('!' + (c * 7) % 94);
  while (s.size() < kWorkloadBytes) s += line + "\r\n";
  return s;
}

std::string DenseSgr(int cols) {
  std::string s;
  int n = 0;
  while (s.size() < kWorkloadBytes) {
    for (int c = 0; c < cols; ++c, ++n) {
      s += "\x1b[38;5;" + std::to_string(n % 256) + ";48;5;" + std::to_string((n * 7) % 256) + "m";
      s += static_cast<char>('a' + n % 26);
    }
    s += "\x1b[m\r\n";
  }
  return s;
}

// Colour-heavy output as syntax highlighters and prompts write it: an
// attribute change every one to three characters, mixing 256-colour and
// 24-bit colours (semicolon form), bold, underline and resets, from a fixed
// seed so that every run and both emulators see the same bytes. With repaint
// the lines redraw the screen from the top, as a full-screen program does,
// so that scrolling costs nothing and the attribute path is what is measured.
std::string DenseSgrMixed(int rows, int cols, bool repaint) {
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  auto next = [&x](std::uint32_t n) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return static_cast<std::uint32_t>(x % n);
  };
  auto rgb = [&] {
    return std::to_string(next(256)) + ";" + std::to_string(next(256)) + ";" + std::to_string(next(256));
  };
  std::string s;
  for (int row = 0; s.size() < kWorkloadBytes; row = (row + 1) % rows) {
    if (repaint && row == 0) s += "\x1b[H";
    for (int c = 0; c < cols;) {
      std::string sgr;
      switch (next(9)) {
        case 0: sgr = "38;5;" + std::to_string(next(256)); break;
        case 1: sgr = "48;5;" + std::to_string(next(256)); break;
        case 2: sgr = "38;2;" + rgb(); break;
        case 3: sgr = "48;2;" + rgb(); break;
        case 4: sgr = "1;38;5;" + std::to_string(next(256)); break;
        case 5: sgr = "4;38;2;" + rgb(); break;
        case 6: sgr = next(2) ? "1" : "22"; break;
        case 7: sgr = next(2) ? "4" : "24"; break;
        default: sgr = "0;38;5;" + std::to_string(next(256)) + ";48;2;" + rgb(); break;
      }
      s += "\x1b[" + sgr + "m";
      for (int k = static_cast<int>(next(3)) + 1; k > 0 && c < cols; --k, ++c) {
        s += static_cast<char>('!' + next(94));
      }
    }
    s += "\x1b[m";
    if (!repaint || row < rows - 1) s += "\r\n";
  }
  return s;
}

std::string ScrollRegion(int rows, int cols) {
  std::string s = "\x1b[2;" + std::to_string(rows - 1) + "r\x1b[" + std::to_string(rows - 1) + ";1H";
  std::string text(static_cast<std::size_t>(cols / 2), 'r');
  while (s.size() < kWorkloadBytes) s += "\n\r" + text;
  return s;
}

std::string AltScreenAddressed(int rows, int cols) {
  std::string s = "\x1b[?1049h";
  unsigned x = 12345;
  while (s.size() < kWorkloadBytes) {
    x = x * 1103515245 + 12345;
    int r = static_cast<int>((x >> 8) % static_cast<unsigned>(rows)) + 1;
    int c = static_cast<int>((x >> 16) % static_cast<unsigned>(cols - 8)) + 1;
    s += "\x1b[" + std::to_string(r) + ";" + std::to_string(c) + "H\x1b[1;3" + std::to_string(x % 8) + "mcell" +
         std::to_string(x % 100);
  }
  return s + "\x1b[?1049l";
}

std::string Unicode(int cols) {
  const char* pieces[] = {"中文字符", "😀", "e\xcc\x81", "한국어", "💡🚀", "a\xcc\x88o\xcc\x88", "日本語テキスト", "🇯🇵"};
  std::string s;
  int i = 0;
  while (s.size() < kWorkloadBytes) {
    std::string line;
    int width = 0;
    while (width < cols - 4) {
      line += pieces[i % 8];
      width += (i % 8 == 2 || i % 8 == 5) ? 2 : 4;
      ++i;
    }
    s += line + "\r\n";
  }
  return s;
}

std::string SeqLines() {
  std::string s;
  for (int i = 1; s.size() < kWorkloadBytes; ++i) s += std::to_string(i) + "\n";
  return s;
}

struct Workload {
  const char* name;
  std::string (*make)(int rows, int cols);
  // Bytes per write; 0 writes the whole input at once.
  std::size_t chunk = 0;
};

// The write size of a client reading a pty.
constexpr std::size_t kPtyChunk = 4096;

const Workload kWorkloads[] = {
    {"ascii", [](int, int c) { return DenseAscii(c); }},
    {"sgr", [](int, int c) { return DenseSgr(c); }},
    {"sgr_mixed", [](int r, int c) { return DenseSgrMixed(r, c, false); }, kPtyChunk},
    {"sgr_repaint", [](int r, int c) { return DenseSgrMixed(r, c, true); }, kPtyChunk},
    {"scroll_region", [](int r, int c) { return ScrollRegion(r, c); }},
    {"alt_addressed", [](int r, int c) { return AltScreenAddressed(r, c); }},
    {"unicode", [](int, int c) { return Unicode(c); }},
    {"seq", [](int, int) { return SeqLines(); }},
};

const std::string& Input(int w, int rows, int cols) {
  static std::map<std::tuple<int, int, int>, std::string> cache;
  auto key = std::make_tuple(w, rows, cols);
  auto it = cache.find(key);
  if (it == cache.end()) it = cache.emplace(key, kWorkloads[w].make(rows, cols)).first;
  return it->second;
}

void Ours(benchmark::State& state, int w, int rows, int cols) {
  const std::string& in = Input(w, rows, cols);
  auto t = vantel::term::Terminal::New({vantel::term::WithSize(rows, cols),
                                        vantel::term::WithScrollback(std::make_shared<vantel::term::MemoryScrollback>(2000)),
                                        vantel::term::WithReflow(true)});
  const std::size_t chunk = kWorkloads[w].chunk == 0 ? in.size() : kWorkloads[w].chunk;
  const std::string_view all(in);
  for (auto _ : state) {
    for (std::size_t off = 0; off < all.size(); off += chunk) (void)t->Write(all.substr(off, chunk));
    benchmark::DoNotOptimize(t->CursorPos());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

#ifdef VANTEL_HAVE_VTERM
int PushLine(int, const VTermScreenCell*, void*) { return 1; }

void Vterm(benchmark::State& state, int w, int rows, int cols) {
  const std::string& in = Input(w, rows, cols);
  VTerm* vt = vterm_new(rows, cols);
  vterm_set_utf8(vt, 1);
  VTermScreen* screen = vterm_obtain_screen(vt);
  static VTermScreenCallbacks callbacks{};
  callbacks.sb_pushline = PushLine;
  vterm_screen_set_callbacks(screen, &callbacks, nullptr);
  vterm_screen_reset(screen, 1);
  const std::size_t chunk = kWorkloads[w].chunk == 0 ? in.size() : kWorkloads[w].chunk;
  for (auto _ : state) {
    for (std::size_t off = 0; off < in.size(); off += chunk) {
      vterm_input_write(vt, in.data() + off, std::min(chunk, in.size() - off));
    }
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
      std::size_t slash = name.find('/');
      rates_[name.substr(slash + 1)][name.substr(0, slash)] = it->second.value / 1e6;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-28s %12s %12s %8s\n", "workload", "ours MB/s", "vterm MB/s", "ratio");
    for (auto& [workload, by] : rates_) {
      double ours = by["ours"], vt = by["vterm"];
      if (vt > 0) {
        std::printf("%-28s %12.1f %12.1f %7.2fx\n", workload.c_str(), ours, vt, ours / vt);
      } else {
        std::printf("%-28s %12.1f %12s %8s\n", workload.c_str(), ours, "-", "-");
      }
    }
  }

 private:
  std::map<std::string, std::map<std::string, double>> rates_;
};

}  // namespace

VANTEL_BENCH_FIGURES_ONLY("the emulator beside libvterm, as a ratio");

int main(int argc, char** argv) {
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
