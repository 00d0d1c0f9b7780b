// `harness stream`'s copy: 256 MiB of live chunks (64 KiB payloads) arriving
// on a socketpair, each decoded and written again as one JSON line into a
// writer that drops it. The target is at least 200 MB/s of payload.
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "base/context.h"
#include "base/io.h"
#include "base/unix_socket.h"
#include "bench/discard_writer.h"
#include "cli/internal/harnesses/harness_client/harness_client.h"
#include "cli/verbs/harness/harness_end.h"
#include "core/protocol/control.h"
#include "core/protocol/session_output.h"
#include "bench/target.h"

namespace {

using vantel::bench::Discard;

constexpr std::size_t kTotal = std::size_t(256) << 20;
constexpr std::size_t kChunk = std::size_t(64) << 10;

void BM_CopyHarnessStream256MiB(benchmark::State& state) {
  namespace protocol = vantel::protocol;
  std::string payload;
  while (payload.size() < kChunk) payload += "\x1b[32mok\x1b[0m step " + std::to_string(payload.size()) + "\r\n";
  payload.resize(kChunk);
  // The daemon's side costs next to nothing: one live frame is encoded once
  // and sent again and again.
  vantel::base::StringWriter encoded;
  (void)protocol::WriteControl(encoded, protocol::kVerbHarnessStream, 1,
                               protocol::SessionSyncChunk{.kind = "live", .payload = vantel::base::json::Bytes(payload)});
  const std::string frame = encoded.data();
  for (auto _ : state) {
    auto pair = vantel::base::SocketPair();
    std::thread daemon([conn = pair->second, &frame] {
      for (std::size_t sent = 0; sent < kTotal; sent += kChunk) {
        if (conn->Write(frame)) return;
      }
      (void)protocol::WriteControl(*conn, protocol::kVerbHarnessStream, 1, protocol::SessionSyncChunk{.kind = "end"});
    });
    vantel::harness_client::StreamConn stream(pair->first, vantel::harness_client::Hello{});
    Discard out;
    vantel::base::Error err = vantel::verbs::harness::CopyHarnessStream(vantel::base::Background(), stream, out);
    daemon.join();
    if (err || out.bytes < kTotal) state.SkipWithError("the copy did not get everything");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kTotal));
}
BENCHMARK(BM_CopyHarnessStream256MiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

VANTEL_BENCH_TARGET(R"(mbps("BM_CopyHarnessStream256MiB") >= 200)");

BENCHMARK_MAIN();
