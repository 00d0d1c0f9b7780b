// The emulator against the other headless terminals, side by side in one
// run: libvterm (its screen layer, in this process) and xterm.js headless
// (driven by node through bench/xterm_peer/feed.mjs). Each workload is a file
// of about 32 MiB fed whole to a fresh 80x24 terminal of every engine (to
// libvterm in 64 KiB writes); run the program under `taskset -c N` so that
// every engine gets the same one core (node inherits it). Each engine's final
// screen is compared with ours; the table gives each engine's MB/s (the
// median of the passes; ours and libvterm's take turns) and our ratio to the
// best peer.
//
//   taskset -c 2 build/bench/bench/term_peer_bench [--passes N] [--mib N] [--only NAME] [--show-diffs] [--ours-only]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "base/process.h"
#include "bench/term_workloads.h"
#include "base/utf8.h"
#include "headless-term/terminal.h"

#ifdef VANTEL_HAVE_VTERM
#include <vterm.h>
#endif

namespace vantel {
namespace {

constexpr int kRows = 24;
constexpr int kCols = 80;
constexpr double kTargetRatio = 2.0;        // over the best peer, every workload
constexpr double kTargetAsciiMBps = 1000.0;  // dense plain text

using Screen = std::vector<std::string>;

struct EngineRun {
  std::vector<double> seconds;
  Screen screen;
  std::string error;  // why the engine did not run
};

struct XtermReply {
  std::vector<double> seconds;
  std::vector<std::string> screen;
};
VANTEL_JSON(XtermReply, (seconds, "seconds"), (screen, "screen"))

std::string RTrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

EngineRun RunOurs(const std::string& in, int passes) {
  EngineRun run;
  for (int p = 0; p < passes; ++p) {
    auto t = term::Terminal::New({term::WithSize(kRows, kCols),
                                  term::WithScrollback(std::make_shared<term::MemoryScrollback>(1000)),
                                  term::WithReflow(true)});
    double start = Now();
    (void)t->Write(in);
    run.seconds.push_back(Now() - start);
    if (p == passes - 1) {
      for (int r = 0; r < kRows; ++r) run.screen.push_back(RTrim(t->LineContent(r)));
    }
  }
  return run;
}

#ifdef VANTEL_HAVE_VTERM
int PushLine(int, const VTermScreenCell*, void*) { return 1; }

// libvterm 0.1.4 crashes inside vterm_input_write when handed 2 MiB or more
// of plain text in one write, so it gets the file in writes of about this
// size. It keeps an escape sequence cut between two writes but not a
// character, so a write never ends inside one.
constexpr std::size_t kVtermChunk = 64 * 1024;

Screen VtermScreen(VTermScreen* screen) {
  Screen out;
  for (int r = 0; r < kRows; ++r) {
    std::string line;
    for (int c = 0; c < kCols;) {
      VTermScreenCell cell;
      vterm_screen_get_cell(screen, VTermPos{r, c}, &cell);
      if (cell.chars[0] == 0) {
        line += ' ';
      } else {
        for (int k = 0; k < VTERM_MAX_CHARS_PER_CELL && cell.chars[k] != 0; ++k) {
          base::utf8::AppendRune(line, static_cast<char32_t>(cell.chars[k]));
        }
      }
      c += std::max<int>(cell.width, 1);
    }
    out.push_back(RTrim(std::move(line)));
  }
  return out;
}

EngineRun RunVterm(const std::string& in, int passes) {
  EngineRun run;
  static VTermScreenCallbacks callbacks{};
  callbacks.sb_pushline = PushLine;
  for (int p = 0; p < passes; ++p) {
    VTerm* vt = vterm_new(kRows, kCols);
    vterm_set_utf8(vt, 1);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_set_callbacks(screen, &callbacks, nullptr);
    vterm_screen_enable_altscreen(screen, 1);
    vterm_screen_reset(screen, 1);
    double start = Now();
    for (std::size_t off = 0; off < in.size();) {
      std::size_t end = std::min(off + kVtermChunk, in.size());
      while (end < in.size() && (static_cast<unsigned char>(in[end]) & 0xC0) == 0x80) ++end;
      vterm_input_write(vt, in.data() + off, end - off);
      off = end;
    }
    vterm_screen_flush_damage(screen);
    run.seconds.push_back(Now() - start);
    if (p == passes - 1) run.screen = VtermScreen(screen);
    vterm_free(vt);
  }
  return run;
}
#endif

EngineRun RunXterm(const std::string& path, int passes) {
  EngineRun run;
  base::ProcessSpec how;
  how.argv = {"node", "feed.mjs", path, std::to_string(kRows), std::to_string(kCols), std::to_string(passes)};
  how.dir = VANTEL_XTERM_PEER_DIR;
  base::RunResult r = base::Run(how, std::chrono::steady_clock::now() + std::chrono::minutes(10));
  if (!r.error.ok() || !r.status.success()) {
    run.error = "node: " + (r.error.ok() ? r.status.String() : r.error.Text()) + " " + r.err.substr(0, 300);
    return run;
  }
  XtermReply reply;
  if (base::Error e = base::json::Unmarshal(r.out, reply); !e.ok()) {
    run.error = "node reply: " + e.Text();
    return run;
  }
  run.seconds = reply.seconds;
  for (std::string& l : reply.screen) run.screen.push_back(RTrim(std::move(l)));
  return run;
}

double MedianRate(const EngineRun& run, std::size_t bytes) {
  if (run.seconds.empty()) return 0;
  std::vector<double> s = run.seconds;
  std::sort(s.begin(), s.end());
  return static_cast<double>(bytes) / s[s.size() / 2] / 1e6;
}

// The number of rows that differ; -1 when a screen is missing.
int RowsApart(const EngineRun& a, const EngineRun& b) {
  if (a.screen.size() != kRows || b.screen.size() != kRows) return -1;
  int diff = 0;
  for (std::size_t r = 0; r < kRows; ++r) diff += a.screen[r] != b.screen[r];
  return diff;
}

// "=" when the screens are equal, else the number of rows that differ.
std::string Compare(const EngineRun& ours, const EngineRun& peer) {
  int d = RowsApart(ours, peer);
  return d < 0 ? "-" : d == 0 ? "=" : std::to_string(d) + " rows";
}

void PrintScreens(const char* name, const EngineRun& a, const EngineRun& b) {
  std::fprintf(stderr, "%s: rows that differ (ours | %s):\n", name, "peer");
  for (int r = 0; r < kRows; ++r) {
    const std::string& x = a.screen[static_cast<std::size_t>(r)];
    const std::string& y = b.screen[static_cast<std::size_t>(r)];
    if (x != y) std::fprintf(stderr, "  %2d ours |%s|\n     peer |%s|\n", r, x.c_str(), y.c_str());
  }
}

}  // namespace
}  // namespace vantel

int main(int argc, char** argv) {
  using namespace vantel;
  int passes = 3;
  std::size_t mib = 32;
  std::string only;
  bool show = false;
  bool ours_only = false;  // for a profile of our write path alone
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--passes" && i + 1 < argc) {
      passes = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--mib" && i + 1 < argc) {
      mib = static_cast<std::size_t>(std::max(1, std::atoi(argv[++i])));
    } else if (a == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else if (a == "--ours-only") {
      ours_only = true;
    } else if (a == "--show-diffs") {
      show = true;
    } else {
      std::fprintf(stderr, "usage: %s [--passes N] [--mib N] [--only WORKLOAD] [--show-diffs] [--ours-only]\n", argv[0]);
      return 2;
    }
  }
  const std::size_t bytes = mib << 20;
  int faults = 0;
  int missed = 0;  // workloads under their target
  std::string dir = base::TempDir() + "/term_peer_bench." + std::to_string(getpid());
  if (base::Error e = base::MkdirAll(dir); !e.ok()) {
    std::fprintf(stderr, "%s: %s\n", dir.c_str(), e.Text().c_str());
    return 1;
  }
  std::printf("%-16s %6s %10s %10s %10s %8s   %-9s %-9s\n", "", "", "MB/s", "", "", "ours ÷", "screen vs", "");
  std::printf("%-16s %6s %10s %10s %10s %8s   %-9s %-9s\n", "workload", "MiB", "libvterm", "xterm.js", "ours",
              "best", "libvterm", "xterm.js");
  for (const bench::TermWorkload& w : bench::TermWorkloads()) {
    if (!only.empty() && only != w.name) continue;
    std::string in = w.make(kRows, kCols, bytes);
    std::string path = dir + "/" + w.name;
    if (base::Error e = base::WriteFile(path, in); !e.ok()) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), e.Text().c_str());
      return 1;
    }
    EngineRun vt, xt, ours;
    if (!ours_only) xt = RunXterm(path, passes);
#ifndef VANTEL_HAVE_VTERM
    vt.error = "not built with libvterm";
#endif
    // Our passes and libvterm's take turns, so that a change in the load of
    // a shared machine weighs on both alike.
    auto add = [](EngineRun& into, EngineRun one) {
      into.seconds.insert(into.seconds.end(), one.seconds.begin(), one.seconds.end());
      into.screen = std::move(one.screen);
    };
    for (int p = 0; p < passes; ++p) {
#ifdef VANTEL_HAVE_VTERM
      if (!ours_only) add(vt, RunVterm(in, 1));
#endif
      add(ours, RunOurs(in, 1));
    }
    (void)base::RemoveAll(path);
    const double r_vt = MedianRate(vt, in.size()), r_xt = MedianRate(xt, in.size()), r_ours = MedianRate(ours, in.size());
    const double best = std::max(r_vt, r_xt);
    if (!ours_only && (best <= 0 || r_ours < kTargetRatio * best)) ++missed;
    if (std::string_view(w.name) == "ascii" && r_ours < kTargetAsciiMBps) ++missed;
    std::printf("%-16s %6.1f %10.1f %10.1f %10.1f %7.2fx   %-9s %-9s\n", w.name, static_cast<double>(in.size()) / (1 << 20),
                r_vt, r_xt, r_ours, best > 0 ? r_ours / best : 0.0, Compare(ours, vt).c_str(), Compare(ours, xt).c_str());
    // Peers that agree with each other and not with us point at a fault of
    // ours; peers apart from each other differ in a rule (widths, wraps).
    if (RowsApart(vt, xt) == 0 && RowsApart(ours, vt) > 0) {
      std::printf("  ! %s: both peers show the same screen and ours differs\n", w.name);
      ++faults;
    }
    std::fflush(stdout);
    if (!vt.error.empty()) std::fprintf(stderr, "  libvterm: %s\n", vt.error.c_str());
    if (!xt.error.empty()) std::fprintf(stderr, "  xterm.js: %s\n", xt.error.c_str());
    if (show && !vt.screen.empty() && Compare(ours, vt) != "=") PrintScreens("libvterm", ours, vt);
    if (show && !xt.screen.empty() && Compare(ours, xt) != "=") PrintScreens("xterm.js", ours, xt);
  }
  (void)base::RemoveAll(dir);
  // The targets: twice the best peer on every workload, plain text at a
  // gigabyte a second; and no screen both peers agree on and ours not.
  std::printf("target: ours >= %.1fx the best peer on every workload, ascii >= %.0f MB/s: %s\n", kTargetRatio,
              kTargetAsciiMBps, missed == 0 ? "met" : "missed");
  return faults == 0 && missed == 0 ? 0 : 1;
}
