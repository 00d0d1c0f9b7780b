// The relay selection's two hot steps. The route matrix is read from the
// relay tool's export on every launch that goes through a relay: a
// 100-gateway, 500-relay export is parsed in at most 5 ms. Every relay dial
// goes through dialPriority, which looks at the local networks (the real
// getifaddrs), orders the relays and books the outcome: at most 100 µs a
// call with a dial and a file write that do nothing.
#include <memory>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "base/format.h"
#include "base/unix_socket.h"
#include "cli/internal/routes/quillane_matrix/quillane_matrix.h"
#include "cli/internal/boxes/relay_pref/relay_pref.h"
#include "cli/internal/routes/relay_select/selector.h"
#include "bench/target.h"

namespace {

namespace qm = vantel::quillane_matrix;
namespace rs = vantel::relay_select;

constexpr int kGateways = 100;
constexpr int kRelays = 500;
constexpr int kEdgesPerGateway = 12;

// Relay i: every tenth a system relay; every other one advertises a LAN URL
// and two faces (a LAN one and an edge one).
std::string Export() {
  std::string out = R"({"schema":2,"gateways":[)";
  for (int g = 0; g < kGateways; ++g) {
    if (g > 0) out += ',';
    out += vantel::base::Sprintf(R"({"id":"gw-%03d-%s","name":"gateway %d","relays":{"system":"r%d","edges":[)", g,
                                 std::string(48, 'a' + g % 26), g, (g * 10) % kRelays);
    for (int e = 0; e < kEdgesPerGateway; ++e) {
      if (e > 0) out += ',';
      out += vantel::base::Sprintf(R"("r%d")", (g * 5 + e * 7 + 1) % kRelays);
    }
    out += "]}}";
  }
  out += R"(],"relays":[)";
  for (int r = 0; r < kRelays; ++r) {
    if (r > 0) out += ',';
    out += vantel::base::Sprintf(R"({"id":"r%d","relay_id":"R%d","short_id":"s%d","name":"relay %d","kind":"%s",)", r,
                                 r, r, r, r % 10 == 0 ? "system" : "edge");
    out += vantel::base::Sprintf(R"("origin":"wss://relay-%d.example:443")", r);
    if (r % 2 == 0) {
      out += vantel::base::Sprintf(
          R"(,"lan":["wss://10.%d.%d.5:7443"],"faces":[)"
          R"({"address":"wss://10.%d.%d.5:7443","face":"lan","pick":"wss://10.%d.%d.5:7443@s%d","dialable":true},)"
          R"({"address":"wss://edge-%d.example","face":"edge","pick":"wss://edge-%d.example@s%d","dialable":true}])",
          r / 256, r % 256, r / 256, r % 256, r / 256, r % 256, r, r, r, r);
    }
    out += '}';
  }
  out += R"(],"defaults":{"gateway":"gw-000"}})";
  return out;
}

void BM_ParseExport(benchmark::State& state) {
  const std::string text = Export();
  for (auto _ : state) {
    auto m = qm::Parse(text);
    if (!m.ok() || (*m)->Gateways().size() != kGateways) {
      state.SkipWithError(m.ok() ? "wrong gateway count" : m.error().Text().c_str());
      return;
    }
    benchmark::DoNotOptimize(*m);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseExport)->Unit(benchmark::kMillisecond);

void BM_DialPriority(benchmark::State& state) {
  auto m = qm::Parse(Export());
  if (!m.ok()) {
    state.SkipWithError(m.error().Text().c_str());
    return;
  }
  const std::string gw = (*m)->Gateways()[7];
  auto sel = std::make_shared<rs::Selector>(rs::Selector::Init{
      .dir = "/nonexistent-bench-dir",
      .gateway = gw,
      .matrix = *m,
      .set = qm::MatrixRelaySet(**m, gw),
      .seams = {.networksFn = vantel::relay_pref::LocalNetworks,
                .writeFile = [](const std::string&, std::string_view) { return vantel::base::Error(); }},
  });
  auto pair = vantel::base::SocketPair();
  if (!pair.ok()) {
    state.SkipWithError("socketpair");
    return;
  }
  const std::shared_ptr<vantel::base::Conn> conn = pair->first;
  const rs::Selector::DialFn dial = [&conn](const std::string&, const std::string&)
      -> vantel::base::Result<std::shared_ptr<vantel::base::Conn>> { return conn; };
  for (auto _ : state) {
    auto c = sel->dialPriority(dial);
    if (!c.ok()) {
      state.SkipWithError(c.error().Text().c_str());
      return;
    }
    benchmark::DoNotOptimize(*c);
  }
}
BENCHMARK(BM_DialPriority)->Unit(benchmark::kMicrosecond);

}  // namespace

VANTEL_BENCH_TARGET(R"(ms("BM_ParseExport") <= 5)");
VANTEL_BENCH_TARGET(R"(us("BM_DialPriority") <= 100)");

BENCHMARK_MAIN();
