// The host interface of an extension run over its real unix socket and
// state store: BM_SequentialStateGet makes 1,000 state.get calls one after
// another, each on a connection of its own as an extension's helper makes
// them (target: the thousand under 1 s); BM_ConcurrentCalls makes 50 calls
// at once from 50 threads and fails unless every one is answered.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/conn.h"
#include "base/context.h"
#include "base/testing.h"
#include "base/unix_socket.h"
#include "core/channel/channel.h"
#include "core/extension/hostapi/hostapi.h"
#include "core/extension/state/state.h"
#include "bench/target.h"

namespace {

namespace base = vantel::base;
namespace hostapi = vantel::extension::hostapi;
namespace state = vantel::extension::state;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "extension_host_bench: %s\n", what.c_str());
  std::exit(1);
}

struct Rig {
  vantel::testing::TempDir home, sockets;
  state::Store store;
  std::shared_ptr<hostapi::Server> server;

  Rig() {
    base::Result<state::Store> s =
        state::Store::Open(home.path(), "demo", vantel::channel::NamesOf(vantel::channel::Channel::kProduction));
    if (!s.ok()) Fail(s.error().Text());
    store = *s;
    if (base::Error e = store.Set(base::Background(), "k", "v")) Fail(e.Text());
    base::Result<std::shared_ptr<hostapi::Server>> srv = hostapi::Server::Listen(
        sockets.path(), ::getuid(), hostapi::BaseMethods(store, nullptr, nullptr), {"state.get", "state.set"});
    if (!srv.ok()) Fail(srv.error().Text());
    server = *srv;
  }
};

Rig& TheRig() {
  static Rig rig;
  return rig;
}

// One request line on a connection of its own; the answer line.
std::string Call(const std::string& path, const std::string& line) {
  base::Result<std::shared_ptr<base::Conn>> c = base::DialUnix(path, std::chrono::seconds(30));
  if (!c.ok()) return "";
  (*c)->SetDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(60));
  if ((*c)->Write(line)) return "";
  std::string out;
  char buf[512];
  while (out.find('\n') == std::string::npos) {
    base::Result<std::size_t> n = (*c)->Read(buf, sizeof buf);
    if (!n.ok()) break;
    out.append(buf, *n);
  }
  return out;
}

const std::string kGet = R"({"id":1,"method":"state.get","params":{"key":"k"}})" "\n";
const std::string kWant = R"({"id":1,"ok":true,"result":{"found":true,"value":"v"}})" "\n";

void BM_SequentialStateGet(benchmark::State& st) {
  Rig& r = TheRig();
  for (auto _ : st) {
    for (int i = 0; i < 1000; ++i) {
      const std::string got = Call(r.server->Path(), kGet);
      if (got != kWant) Fail("state.get answered " + got);
    }
  }
  st.counters["calls"] = benchmark::Counter(1000.0 * static_cast<double>(st.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SequentialStateGet)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConcurrentCalls(benchmark::State& st) {
  Rig& r = TheRig();
  for (auto _ : st) {
    std::atomic<int> answered{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 50; ++i) {
      callers.emplace_back([&] {
        if (Call(r.server->Path(), kGet) == kWant) ++answered;
      });
    }
    for (std::thread& t : callers) t.join();
    if (answered != 50) Fail(std::to_string(answered.load()) + " of 50 concurrent calls answered");
  }
}
BENCHMARK(BM_ConcurrentCalls)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

VANTEL_BENCH_TARGET(R"(ms("BM_SequentialStateGet") < 1000)");

BENCHMARK_MAIN();
