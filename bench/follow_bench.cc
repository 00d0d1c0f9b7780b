// The text follow of a headless attach: 500 MB of session output arriving
// as follow chunks on a socketpair, through the line emitter to a writer
// that drops it and into the 1 MiB backlog. The target is at least
// 200 MB/s.
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "base/io.h"
#include "base/unix_socket.h"
#include "bench/discard_writer.h"
#include "cli/internal/sessions/attach_handle/attach_handle.h"
#include "cli/internal/sessions/attach_handle/follow.h"
#include "core/protocol/control.h"
#include "core/protocol/session_output.h"
#include "bench/target.h"

namespace {

using vantel::bench::Discard;

constexpr std::size_t kTotal = std::size_t(500) << 20;
constexpr std::size_t kChunk = std::size_t(64) << 10;

void BM_FollowText500MB(benchmark::State& state) {
  namespace ah = vantel::attach_handle;
  std::string text;
  while (text.size() < kChunk) text += "build step " + std::to_string(text.size()) + ": compiling a unit, all fine\n";
  text.resize(kChunk - 1);
  text.push_back('\n');
  for (auto _ : state) {
    auto pair = vantel::base::SocketPair();
    // The daemon's side costs next to nothing: one chunk frame is encoded
    // once, with an offset of fixed width that each send patches in place.
    std::thread daemon([conn = pair->second, &text] {
      (void)vantel::protocol::ReadControl(*conn);
      constexpr std::int64_t kBase = 100000000000000;  // 15 digits for every offset below
      vantel::base::StringWriter encoded;
      (void)vantel::protocol::WriteControl(encoded, vantel::protocol::kVerbSessionFollow, 1,
                                           vantel::protocol::SessionFollowChunk{.offset = kBase, .text = text});
      std::string frame = encoded.data();
      const std::size_t at = frame.find(std::to_string(kBase));
      std::int64_t offset = kBase;
      for (std::size_t sent = 0; sent < kTotal; sent += text.size()) {
        offset += static_cast<std::int64_t>(text.size());
        const std::string digits = std::to_string(offset);
        frame.replace(at, digits.size(), digits);
        if (conn->Write(frame)) break;
      }
      (void)vantel::protocol::WriteControl(*conn, vantel::protocol::kVerbSessionFollow, 1,
                                           vantel::protocol::SessionFollowChunk{.offset = offset, .end = true});
    });
    Discard out;
    Discard err;
    ah::FollowOpts o;
    o.out = &out;
    o.err_out = &err;
    o.backlog = std::make_shared<ah::Backlog>(std::size_t(1) << 20);
    bool opened = false;
    ah::OpenControlFn open = [&]() -> vantel::base::Result<std::shared_ptr<vantel::base::Conn>> {
      if (opened) return vantel::base::Error::New("opened once");
      opened = true;
      return pair->first;
    };
    auto closed = ah::FollowText("w1", 0, open, o);
    daemon.join();
    if (!closed.ok() || !*closed || out.bytes < kTotal) state.SkipWithError("the follow did not get everything");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kTotal));
}
BENCHMARK(BM_FollowText500MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

VANTEL_BENCH_TARGET(R"(mbps("BM_FollowText500MB") >= 200)");

BENCHMARK_MAIN();
