// One paint of an ACP harness's transcript, the work of every frame and
// tick while it is shown: 500 turns holding 5,000 tool calls, 20 of them
// expanded with 2,000 lines of output each, drawn at 200 x 50. Target: at
// most 1 ms median; only the rows the view keeps may be built.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/timefmt.h"
#include "cli/app/harness_acp/harness_acp_model.h"
#include "cli/app/harness_acp/harness_acp_render.h"
#include "cli/internal/screen_text/glyph/glyph.h"
#include "bench/target.h"

namespace {

namespace acp = vantel::app::harness_acp;

constexpr int kTurns = 500;
constexpr int kToolsPerTurn = 10;
constexpr int kExpanded = 20;
constexpr int kOutputLines = 2000;

std::string At(int second) {
  return "2025-01-01T" + std::to_string(10 + second / 3600) + ":" + std::to_string(10 + second / 60 % 50) + ":" +
         std::to_string(10 + second % 50) + "Z";
}

// The transcript as the daemon's records give it, one line each.
acp::Model Transcript() {
  acp::Model m("agent");
  std::string output;
  for (int i = 0; i < kOutputLines; ++i) output += "line " + std::to_string(i) + " of the test run\\n";
  int clock = 0;
  int tool = 0;
  for (int t = 1; t <= kTurns; ++t) {
    const std::string msg = "m" + std::to_string(t);
    m.Apply(R"({"at":")" + At(clock++) + R"(","kind":"turn-start","message":")" + msg + R"(","turn":)" +
            std::to_string(t) + R"(,"prompt":"vantel message )" + msg +
            R"( from d:laptop (human, 2025-01-01T10:00:00Z)\n\nrun the tests again"})");
    m.Apply(R"({"at":")" + At(clock) + R"(","kind":"update","update":{"update":{"sessionUpdate":"agent_message_chunk",)"
            R"("content":{"type":"text","text":"Running the tests and reading what they print."}}}})");
    for (int k = 0; k < kToolsPerTurn; ++k, ++tool) {
      const std::string id = "t" + std::to_string(tool);
      // Spread over the transcript, the newest tool call among them.
      constexpr int kEvery = kTurns * kToolsPerTurn / kExpanded;
      const bool long_output = tool % kEvery == kEvery - 1;
      m.Apply(R"({"at":")" + At(clock) + R"(","kind":"update","update":{"update":{"sessionUpdate":"tool_call",)"
              R"("toolCallId":")" + id + R"(","title":"Run tests","status":"in_progress",)"
              R"("rawInput":{"command":["make","test"]}}}})");
      m.Apply(R"({"at":")" + At(clock + 1) + R"(","kind":"update","update":{"update":{"sessionUpdate":)"
              R"("tool_call_update","toolCallId":")" + id + R"(","status":"completed","rawOutput":{"output":")" +
              (long_output ? output : std::string("ok\\n")) + R"(","exit_code":0}}}})");
      if (long_output) m.expanded[id] = true;
    }
    m.Apply(R"({"at":")" + At(++clock) + R"(","kind":"turn-end","message":")" + msg + R"(","turn":)" +
            std::to_string(t) + R"(,"state":"done","stop_reason":"end_turn"})");
    ++clock;
  }
  return m;
}

void BM_Paint(benchmark::State& st) {
  const acp::Model m = Transcript();
  const acp::Glyphs style = acp::StyleFor(vantel::glyph::Now());
  const vantel::base::Time now = vantel::base::Time::Now();
  std::size_t tools = 0;
  for (const acp::Turn& t : m.turns) {
    for (const acp::Entry& e : t.entries) tools += e.tool ? 1 : 0;
  }
  if (m.turns.size() != kTurns || tools != kTurns * kToolsPerTurn) {
    st.SkipWithError("the transcript did not fold into the turns and tools it was made of");
    return;
  }
  for (auto _ : st) {
    std::vector<std::string> rows = acp::Render(m, 200, 50, true, now, style);
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_Paint)->Unit(benchmark::kMicrosecond);

}  // namespace

VANTEL_BENCH_TARGET(R"(ms("BM_Paint") <= 1)");

BENCHMARK_MAIN();
