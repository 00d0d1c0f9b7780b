// The two byte paths of the ext verbs on their own, over socketpairs:
// BM_ExtCallFrames reads an action's output as pre-encoded 64 KiB stdout
// frames through the call's frame loop into a counting writer (target: at
// least 300 MB/s); BM_ExtDialSplice copies a service's bytes through the
// stdio dial's splice to /dev/null, its input at its end at once (target: at
// least 1 GB/s, memory flat: the peak resident size is reported before and
// after).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <string>
#include <thread>

#include "base/conn.h"
#include "base/fd.h"
#include "bench/discard_writer.h"
#include "cli/internal/routes/route/ext_call.h"
#include "cli/verbs/ext/extension_dial.h"
#include "core/protocol/ext_frame.h"
#include "bench/target.h"

namespace {

using namespace vantel;

constexpr std::size_t kFrame = 64 << 10;
constexpr std::int64_t kBytes = std::int64_t(1) << 30;

// A connected pair: ours as a Conn, the peer's descriptor.
std::pair<std::shared_ptr<base::Conn>, int> Pair() {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return {nullptr, -1};
  base::Result<std::shared_ptr<base::Conn>> c = base::Conn::FromFd(base::Fd(sv[0]));
  if (!c.ok()) return {nullptr, -1};
  return {*c, sv[1]};
}

void WriteAll(int fd, const std::string& data) {
  std::size_t at = 0;
  while (at < data.size()) {
    const ssize_t n = ::write(fd, data.data() + at, data.size() - at);
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
  }
}

long PeakKiB() {
  struct rusage ru {};
  ::getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

void BM_ExtCallFrames(benchmark::State& state) {
  base::StringWriter enc;
  protocol::WriteExtCall(enc, protocol::ExtCallFrame{.kind = "stdout", .data = base::json::Bytes(std::string(kFrame, 'x'))});
  const std::string frame = enc.data();
  base::StringWriter exit;
  protocol::WriteExtCall(exit, protocol::ExtCallFrame{.kind = "exit", .code = 0});
  const std::int64_t frames = kBytes / static_cast<std::int64_t>(kFrame);
  for (auto _ : state) {
    auto [conn, peer] = Pair();
    if (!conn) {
      state.SkipWithError("socketpair");
      return;
    }
    std::thread feed([peer = peer, &frame, &exit, frames] {
      for (std::int64_t i = 0; i < frames; ++i) WriteAll(peer, frame);
      WriteAll(peer, exit.data());
      ::close(peer);
    });
    bench::Discard out, err;
    base::Result<int> code = route::extCallFrames(*conn, out, err);
    feed.join();
    if (!code.ok() || out.bytes != static_cast<std::size_t>(kBytes)) state.SkipWithError("short");
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_ExtCallFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExtDialSplice(benchmark::State& state) {
  const std::string chunk(1 << 20, 'y');
  const int null_out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const long before = PeakKiB();
  for (auto _ : state) {
    auto [conn, peer] = Pair();
    if (!conn) {
      state.SkipWithError("socketpair");
      return;
    }
    std::thread service([peer = peer, &chunk] {
      for (std::int64_t sent = 0; sent < kBytes; sent += static_cast<std::int64_t>(chunk.size())) WriteAll(peer, chunk);
      ::close(peer);
    });
    const int code = verbs::ext::SpliceStdio(conn, null_in, null_out);
    service.join();
    if (code != 0) state.SkipWithError("splice failed");
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
  state.counters["peak_kib_before"] = static_cast<double>(before);
  state.counters["peak_kib_after"] = static_cast<double>(PeakKiB());
  ::close(null_out);
  ::close(null_in);
}
BENCHMARK(BM_ExtDialSplice)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

VANTEL_BENCH_TARGET(R"(mbps("BM_ExtCallFrames") >= 300)");
VANTEL_BENCH_TARGET(R"(mbps("BM_ExtDialSplice") >= 1000)");

BENCHMARK_MAIN();
