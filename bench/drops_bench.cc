// `sessions drops` over a day of logs of a million lines (about 150 MB):
// the client's plain log and the relay daemon's, a third of the lines, as
// gzip; read, decoded, merged, grouped and rendered in-process, the text to
// a string (target: under 3 s).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "base/files.h"
#include "base/io.h"
#include "base/testing.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/verbs/sessions/sessions_drops.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "bench/target.h"

namespace {

using namespace vantel;
using Clock = std::chrono::steady_clock;

// Split two to one by integer division: 666,666 client lines and 333,333 carrier lines, 999,999 in
// all.
constexpr int kLines = 1'000'000;

// The hour wraps at 24, so a second past 86,399 would fall back to the start of the same date. The
// largest used here, 33,333, gives 09:15:33.
std::string Ts(int second, int milli) {
  char b[64];
  std::snprintf(b, sizeof b, "2026-12-16T%02d:%02d:%02d.%03dZ", second / 3600 % 24, second / 60 % 60, second % 60, milli);
  return b;
}

// One line of about 150 bytes; every fiftieth client line a drop, its
// session back two lines later.
std::string ClientLine(int i) {
  // Twenty lines share a second, and since 20 divides 1000 the milliseconds never wrap inside one,
  // so the log is written in time order.
  const int sec = i / 20;
  // 97 and 50 share no factor, so the drops pass through every session id. The id dropped at i = 0
  // next appears at i = 97, as an attach.
  const std::string sid = "sid" + std::to_string(i % 97) + "-0123456789abcdef0123456789";
  const char* kind = i % 50 == 0 ? "drop" : "attach";
  return R"({"ts":")" + Ts(sec, i % 1000) + R"(","comp":"attach","event":")" + kind + R"(","sid":")" + sid +
         R"(","cause":"peer_eof","action":"reattach","ok":true,"note":"padding padding"})" "\n";
}

// Ten lines a second over half as many lines spans the same hours as the client log, so the two
// interleave throughout the merge.
std::string CarrierLine(int i) {
  return R"({"ts":")" + Ts(i / 10, i % 1000) +
         R"(","comp":"cli-daemon","event":"carrier","action":"reconnect","cause":"relay lost","note":"padding padding padding padding"})"
         "\n";
}

std::string Gzip(const std::string& data) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
  deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // Room for the worst case lets a single deflate call with Z_FINISH take the whole input.
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

struct Logs {
  testing::TempDir t;
  std::size_t bytes = 0;
  Logs() {
    (void)base::MkdirAll(t.Join("state/logs"), 0700);
    (void)base::MkdirAll(t.Join("q/logs/conn/2026-12-16"), 0700);
    std::string client, carrier;
    for (int i = 0; i < kLines * 2 / 3; ++i) client += ClientLine(i);
    for (int i = 0; i < kLines / 3; ++i) carrier += CarrierLine(i);
    // Counts the carrier log before compression, so the reported rate is over decoded text.
    bytes = client.size() + carrier.size();
    (void)base::WriteFile(t.Join("state/logs/conn-2026-12-16.log"), client, 0600);
    (void)base::WriteFile(t.Join("q/logs/conn/2026-12-16/file-0a.log.gz"), Gzip(carrier), 0600);
  }
};

void BM_Drops(benchmark::State& state) {
  // Static, so the repetitions share one set of logs and building them stays outside the timed
  // span.
  static Logs logs;
  static bool tree = [] {
    verb_kit::InitHelpTree(build_channel::Names().Client);
    return true;
  }();
  (void)tree;
  testing::ScopedEnv home("HOME", logs.t.path());
  testing::ScopedEnv st("VANTEL_STATE_DIR", logs.t.Join("state"));
  // A fixed time on the logs' own day keeps the result independent of the machine's clock.
  base::Result<base::Time> now = base::ParseRFC3339("2026-12-16T23:59:00Z");
  base::StringWriter err;
  for (auto _ : state) {
    base::StringWriter out;
    verb_kit::ScopedStdio stdio(&out, &err);
    const auto t0 = Clock::now();
    const int code = verbs::sessions::SessionsDropsAt({"--logs", logs.t.Join("q/logs")}, "", out, *now);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    // Only carrier lines hold this cause, so finding it shows the gzip log was read too.
    if (code != 0 || out.data().find("session  carrier reconnect: relay lost") == std::string::npos) {
      state.SkipWithError(("the run failed: " + err.data() + out.data().substr(0, 400)).c_str());
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(logs.bytes));
}
BENCHMARK(BM_Drops)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);

}  // namespace

VANTEL_BENCH_TARGET(R"(s("BM_Drops") < 3)");

BENCHMARK_MAIN();
