// The output filters of the attach together (mode trackers, alternate-screen
// scans, title guard, colour-query answers, screen clamp, cursor tracker) on
// SGR-heavy output in 32 KiB frames (the detectors alone also on output that
// holds their sequences), and the time from a keystroke written to
// a pty to its key event.
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/internal/keys/bracketed_paste/bracketed_paste.h"
#include "cli/internal/terminal/csi/alt_screen.h"
#include "cli/internal/terminal/cursor/cursor.h"
#include "cli/internal/keys/key_filter/key_filter.h"
#include "cli/internal/keys/kitty_kbd/kitty_kbd.h"
#include "cli/internal/keys/mouse_mode/mouse_mode.h"
#include "cli/internal/terminal/screen_clamp/screen_clamp.h"
#include "cli/internal/keys/terminal_io/probe.h"
#include "cli/internal/keys/terminal_io/stdin_reader.h"
#include "cli/internal/terminal/title_guard/title_guard.h"
#include "bench/target.h"

namespace {

using namespace vantel;

// Coloured compiler diagnostics and a coloured directory listing, the kind
// of output that is mostly short runs of text between SGR sequences.
std::string RealisticOutput(std::size_t size) {
  std::string out;
  out.reserve(size + 512);
  int n = 0;
  char line[512];
  while (out.size() < size) {
    ++n;
    if (n % 3 == 0) {
      std::snprintf(line, sizeof line,
                    "\x1b[01m\x1b[Ksrc/module_%d.cc:%d:%d:\x1b[m\x1b[K \x1b[01;31m\x1b[Kerror: \x1b[m\x1b[Kno matching "
                    "function for call to '\x1b[01m\x1b[Kfoo(int)\x1b[m\x1b[K'\r\n",
                    n, n * 7 % 900, n % 80);
    } else if (n % 3 == 1) {
      std::snprintf(line, sizeof line,
                    "\x1b[0m\x1b[01;34mdirectory_%d\x1b[0m  \x1b[01;32mscript_%d.sh\x1b[0m  plain_file_%d.txt  "
                    "\x1b[01;36mlink_%d\x1b[0m\r\n",
                    n, n, n, n);
    } else {
      std::snprintf(line, sizeof line,
                    "  %5d | \x1b[38;5;244m    return \x1b[38;2;200;120;80mvalue\x1b[0m + \x1b[1;35m%d\x1b[0m; "
                    "// a comment of some length\r\n",
                    n, n);
    }
    out += line;
  }
  out.resize(size);
  return out;
}

void BM_OutputFilters(benchmark::State& state) {
  const std::string data = RealisticOutput(8 << 20);
  constexpr std::size_t kFrame = 32 << 10;
  bracketed_paste::Detector bp;
  kitty_kbd::Detector kitty;
  mouse_mode::Detector mouse;
  title_guard::Filter titles;
  screen_clamp::Filter clamp;
  clamp.RemoteRows = 40;
  cursor::Tracker tracker(50, 200);
  bool alt = false;
  for (auto _ : state) {
    for (std::size_t off = 0; off < data.size(); off += kFrame) {
      const std::string_view frame = std::string_view(data).substr(off, kFrame);
      bp.Feed(frame);
      std::string stripped = titles.Strip(frame);
      terminal_io::ColorAnswers answers = terminal_io::answerColorQueries(stripped, "rgb:0/0/0", "rgb:f/f/f", "");
      const std::string& out = answers.answered ? answers.output : stripped;
      kitty.Feed(out);
      mouse.Feed(out);
      alt = csi::scanAltScreen(out, alt);
      benchmark::DoNotOptimize(csi::lastAltExitEnd(out));
      tracker.Feed(out);
      screen_clamp::Output clamped = clamp.Feed(out);
      benchmark::DoNotOptimize(clamped.bytes.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_OutputFilters)->Unit(benchmark::kMillisecond);

// Each filter alone, to see where the time goes.
template <class F>
void RunOn(benchmark::State& state, const std::string& data, F&& f) {
  constexpr std::size_t kFrame = 32 << 10;
  for (auto _ : state) {
    for (std::size_t off = 0; off < data.size(); off += kFrame) f(std::string_view(data).substr(off, kFrame));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
template <class F>
void RunFrames(benchmark::State& state, F&& f) {
  RunOn(state, RealisticOutput(8 << 20), f);
}

// The same output with the sequences a detector looks for, in turn, one at
// the start of every `every` lines (0: none, the no-match scan alone). A
// full-screen program sets its modes when it starts and again on a redraw;
// one every 40 lines (a screen) is already more than a shell session holds;
// one every 20 doubles the sequences, and one on every line is the worst a
// program could send.
std::string WithSequences(std::size_t size, int every, const std::vector<std::string_view>& seqs) {
  const std::string plain = RealisticOutput(size);
  if (every <= 0) return plain;
  std::string out;
  out.reserve(size + size / 64);
  std::size_t lines = 0, next = 0;
  std::size_t at = 0;
  while (at < plain.size() && out.size() < size) {
    if (lines % static_cast<std::size_t>(every) == 0) {
      out += seqs[next];
      next = (next + 1) % seqs.size();
    }
    const std::size_t nl = plain.find('\n', at);
    const std::size_t end = nl == std::string::npos ? plain.size() : nl + 1;
    out.append(plain, at, end - at);
    at = end;
    ++lines;
  }
  out.resize(size);
  return out;
}
std::string SequenceInput(const benchmark::State& state, const std::vector<std::string_view>& seqs) {
  return WithSequences(8 << 20, static_cast<int>(state.range(0)), seqs);
}
void LabelDensity(benchmark::State& state) {
  const std::int64_t every = state.range(0);
  state.SetLabel(every == 0   ? "no sequences"
                 : every == 1 ? "one on every line"
                              : "one every " + std::to_string(every) + " lines");
}

void BM_BracketedPaste(benchmark::State& state) {
  bracketed_paste::Detector d;
  RunOn(state, SequenceInput(state, {"\x1b[?2004h", "\x1b[?2004l"}), [&](std::string_view f) { d.Feed(f); });
  LabelDensity(state);
}
void BM_Kitty(benchmark::State& state) {
  kitty_kbd::Detector d;
  RunOn(state, SequenceInput(state, {"\x1b[>1u", "\x1b[?u", "\x1b[<u"}), [&](std::string_view f) { d.Feed(f); });
  LabelDensity(state);
}
void BM_Mouse(benchmark::State& state) {
  mouse_mode::Detector d;
  RunOn(state, SequenceInput(state, {"\x1b[?1000h\x1b[?1006h", "\x1b[?1006l\x1b[?1000l", "\x1b[?1002h", "\x1b[?1002l"}),
        [&](std::string_view f) { d.Feed(f); });
  LabelDensity(state);
}
void BM_TitleGuard(benchmark::State& state) {
  title_guard::Filter t;
  RunFrames(state, [&](std::string_view f) { benchmark::DoNotOptimize(t.Strip(f).data()); });
}
void BM_ColorAnswers(benchmark::State& state) {
  std::int64_t answered = 0;
  RunOn(state, SequenceInput(state, {"\x1b]11;?\x07", "\x1b]10;?\x1b\\"}), [&](std::string_view f) {
    const terminal_io::ColorAnswers a = terminal_io::answerColorQueries(f, "a", "b", "c");
    answered += a.answered ? 1 : 0;
    benchmark::DoNotOptimize(a.output.data());
  });
  state.counters["frames_answered"] = static_cast<double>(answered) / static_cast<double>(state.iterations());
  LabelDensity(state);
}
void BM_AltScreen(benchmark::State& state) {
  bool alt = false;
  std::int64_t entered = 0;
  RunOn(state, SequenceInput(state, {"\x1b[?1049h", "\x1b[?1049l"}), [&](std::string_view f) {
    const bool now = csi::scanAltScreen(f, alt);
    entered += now && !alt ? 1 : 0;
    alt = now;
    benchmark::DoNotOptimize(csi::lastAltExitEnd(f));
  });
  state.counters["frames_entering"] = static_cast<double>(entered) / static_cast<double>(state.iterations());
  LabelDensity(state);
}
void BM_Clamp(benchmark::State& state) {
  screen_clamp::Filter c;
  c.RemoteRows = 40;
  RunFrames(state, [&](std::string_view f) { benchmark::DoNotOptimize(c.Feed(f).bytes.data()); });
}
void BM_CursorTracker(benchmark::State& state) {
  cursor::Tracker t(50, 200);
  RunFrames(state, [&](std::string_view f) { t.Feed(f); });
}
BENCHMARK(BM_BracketedPaste)->Arg(0)->Arg(40)->Arg(20)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kitty)->Arg(0)->Arg(40)->Arg(20)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mouse)->Arg(0)->Arg(40)->Arg(20)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TitleGuard)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColorAnswers)->Arg(0)->Arg(40)->Arg(20)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AltScreen)->Arg(0)->Arg(40)->Arg(20)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Clamp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CursorTracker)->Unit(benchmark::kMillisecond);

// One keystroke: written to the pty master, read by the stdin reader on the
// slave, handed over, decoded by the key filter.
void BM_KeystrokeToEvent(benchmark::State& state) {
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    state.SkipWithError("openpty");
    return;
  }
  termios t{};
  ::tcgetattr(slave, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(slave, TCSANOW, &t);
  terminal_io::KeySource keys;
  base::Chan<std::string> chunks = keys.Start(slave);
  key_filter::Filter filter;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (::write(master, "\x1b[A", 3) != 3) {
      state.SkipWithError("write");
      break;
    }
    std::size_t got = 0;
    while (got < 3) {
      std::optional<std::string> c = chunks.Recv();
      if (!c) break;
      got += c->size();
      std::vector<key_filter::Event> ev = filter.Feed(*c);
      benchmark::DoNotOptimize(ev.data());
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  ::close(master);  // the reader's read fails: it ends
  while (chunks.Recv()) {
  }
  ::close(slave);
}
BENCHMARK(BM_KeystrokeToEvent)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

VANTEL_BENCH_FIGURES_ONLY("the output filters one by one, to see where the time goes");

BENCHMARK_MAIN();
