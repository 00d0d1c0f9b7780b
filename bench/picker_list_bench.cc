// The picker's unchanged-answer check: a list answer of 1,000 sessions and
// the box's 1,000 local records compared, every field, with the last ones
// (the answer is equal, so every element is compared whole). An unchanged
// answer is the common case of the 10 s refresh; the target is at most
// 0.3 ms median.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "cli/app/picker/picker_load.h"
#include "bench/target.h"

namespace {

std::vector<vantel::protocol::SessionInfo> Sessions(int n) {
  const int64_t now = 1765800000;
  std::vector<vantel::protocol::SessionInfo> out;
  for (int i = 0; i < n; ++i) {
    vantel::protocol::SessionInfo s;
    const std::string id = std::to_string(i);
    s.sid = "sid" + id + "abcdef0123";
    s.name = "build job " + id;
    s.shell = "/bin/bash";
    s.alive = i % 5 != 0;
    s.connected = i % 3 == 0;
    s.state = i % 11 == 0 ? "exited" : "live";
    s.created_at = now - 86400 - i;
    s.last_interact_at = now - 60 * i;
    s.last_output_at = now - 30 * i;
    s.output_bytes = 1000 * i;
    s.holder_version = i % 2 ? "v0.4.1" : "v0.4.7";
    s.opened_kind = i % 4 == 0 ? "app" : "tui";
    if (s.connected) {
      s.attached_by = "laptop";
      s.attached_kind = "tui";
      s.attached_fp = "SHA256:abc";
      s.attached_via = "quillane";
    }
    s.viewers = i % 3;
    if (i % 6 == 0) s.attention = vantel::attention::Attention{.kind = "working", .progress = i % 100};
    if (i % 50 == 0) s.writer = vantel::protocol::SessionWriter{.device = "phone", .fp = "SHA256:def"};
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<vantel::local_session::Meta> Records(int n) {
  std::vector<vantel::local_session::Meta> out;
  for (int i = 0; i < n; ++i) {
    const std::string id = std::to_string(i);
    out.push_back({.LocalID = "0a" + id, .Name = "local " + id, .NameSource = "auto", .SyncedPtyName = "build job " + id,
                   .PtySid = "sid" + id + "abcdef0123", .Socket = "/tmp/x.sock", .Gateway = "local", .User = "alice",
                   .InstanceID = "inst-1", .CreatedAt = 1765800000 - i, .LastUsedAt = 1765800000 - 2 * i});
  }
  return out;
}

void BM_UnchangedAnswer(benchmark::State& state) {
  const auto last_ptys = Sessions(1000);
  const auto ptys = Sessions(1000);
  const auto last_metas = Records(1000);
  const auto metas = Records(1000);
  for (auto _ : state) {
    bool same =
        vantel::app::picker::SameSessions(ptys, last_ptys) && vantel::app::picker::SameRecords(metas, last_metas);
    benchmark::DoNotOptimize(same);
  }
}
BENCHMARK(BM_UnchangedAnswer)->Unit(benchmark::kMicrosecond);

}  // namespace

VANTEL_BENCH_TARGET(R"(ms("BM_UnchangedAnswer") <= 0.3)");

BENCHMARK_MAIN();
