// Decoding a session.list reply of 1,000 sessions (the picker's first read of
// a busy box) into SessionInfo records. The target is under 10 ms.
#include <string>

#include <benchmark/benchmark.h>

#include "base/json.h"
#include "core/protocol/session.h"
#include "bench/target.h"

namespace {

std::string ListReply(int n) {
  std::string out = R"({"sessions":[)";
  for (int i = 0; i < n; ++i) {
    if (i) out += ",";
    std::string id = std::to_string(i);
    out += R"({"sid":"sess-)" + id + R"(","name":"build )" + id +
           R"(","name_source":"auto","shell":"/bin/bash","shell_info":{"name":"bash","version":"5.2"},)"
           R"("cols":200,"rows":50,"created_at":1700000000,"last_interact_at":1700000100,"state":"running",)"
           R"("restart_count":0,"disk_bytes":123456,"output_bytes":987654,"last_output_at":1700000200,)"
           R"("alive":true,"holder_pid":4242,"connected":true,"attached_by":"laptop","attached_kind":"tui",)"
           R"("attached_fp":"SHA256:abcdefghijklmnop","holder_version":"v0.5.0",)"
           R"("writer":{"device":"laptop","fp":"SHA256:abcdefghijklmnop","kind":"tui","via":"local","mode":"write"},)"
           R"("viewers":1,"attention":{"state":"working","progress":40},"cwd":"/home/u/src/project",)"
           R"("connections":[{"device":"laptop","fp":"SHA256:abc","kind":"tui","via":"local","role":"writer","since":1700000050},)"
           R"({"device":"phone","role":"viewer","since":1700000060}],)"
           R"("created_by":{"gateway":"gw","user":"u","kind":"tui"},"notifications":{"queued":2},)"
           R"("activity":[{"kind":"tool","text":"running tests","at":1700000150}],"deliver":"on"})";
  }
  return out + "]}";
}

void BM_DecodeSessionList(benchmark::State& state) {
  const std::string reply = ListReply(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    vantel::protocol::SessionListResponse list;
    auto err = vantel::base::json::Unmarshal(reply, list);
    benchmark::DoNotOptimize(err);
    benchmark::DoNotOptimize(list.sessions.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(reply.size()));
}
BENCHMARK(BM_DecodeSessionList)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

VANTEL_BENCH_TARGET(R"(ms("BM_DecodeSessionList/1000") < 10)");

BENCHMARK_MAIN();
