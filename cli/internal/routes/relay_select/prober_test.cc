// The prober against the relay stand-in's `relays probe --json`: the two
// runs, their error texts and the time limit; then the report's reading and
// its narrowing to one gateway.
#include "cli/internal/routes/relay_select/prober.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/strings.h"
#include "base/testing.h"
#include "standin/quillane_harness.h"

namespace vantel::relay_select {
namespace prober_test {
namespace {

using relay_pref::ProbeResult;

// One id names its gateway and the other does not, and one relay is ok while the other failed.
// Probe must hand back both ids unchanged, because scoping is a separate call.
constexpr const char* kProbeReport =
    R"({"relays":[{"id":"gw1/r1","state":"ok","latency":"12ms","total_latency":"30ms"},)"
    R"({"id":"r3","state":"error","err":"dial tcp: refused"}],"probed_at":"now"})";

// The fixture is built anew for each test, so the scenario, the run log and the socket path lie in
// a fresh folder and one test's runs cannot be counted in another.
class ProbeRun : public ::testing::Test {
 protected:
  // The stand-in answers the probe runs as the scenario's probe member says
  // and logs the words of every run.
  void Script(const std::string& probe_json) {
    const std::string path = dir_.Join("scenario.json");
    // The tool is started in this process's environment, which is how the variable reaches it. A
    // second Script call in one test ends the earlier setting before making the new one.
    env_.emplace("QUILLANE_STANDIN_SCENARIO", path);
    // A false error means the file was written. A failed ASSERT here leaves only Script, not the
    // test that called it.
    ASSERT_FALSE(base::WriteFile(path, R"({"argv_log":")" + ArgvLog() + R"(","probe":)" + probe_json + "}"));
  }
  std::string ArgvLog() const { return dir_.Join("argv.log"); }
  std::vector<std::string> Runs() const {
    // Trimming first removes the log's last newline, which would otherwise add an empty run at the
    // end.
    return base::strings::Split(base::strings::TrimSpace(testing::ReadFileOrEmpty(ArgvLog())), "\n");
  }
  std::string Tool() const { return standin::QuillaneBinDir() + "/quillane-cli"; }
  std::string Socket() const { return dir_.Join("transport.sock"); }

  testing::TempDir dir_;
  std::optional<testing::ScopedEnv> env_;
};

// Leading blank lines are trimmed before the check for '{', so the first output is accepted. The
// single logged run shows that no second one was made.
TEST_F(ProbeRun, AReportAfterBlankLinesIsTakenFromTheFirstRun) {
  Script(std::string(R"({"mode":"blank_lines","report":)") + kProbeReport + "}");
  QuillaneProber prober(Tool(), Socket());
  auto got = prober.Probe();
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(*got, (std::vector<ProbeResult>{
                      {.id = "gw1/r1", .state = "ok", .latency = "12ms", .total_latency = "30ms"},
                      {.id = "r3", .state = "error", .err = "dial tcp: refused"},
                  }));
  EXPECT_EQ(Runs(), std::vector<std::string>{R"(["relays", "probe", "--json"])"});
}

// In plain mode the tool exits with success but prints no object, so the exit status alone must
// not end the probe. The second run differs only by the added socket arguments.
TEST_F(ProbeRun, NoObjectFromTheFirstRunAsksAgainWithTheSocket) {
  Script(std::string(R"({"mode":"plain","socket_mode":"ok","report":)") + kProbeReport + "}");
  auto got = QuillaneProber(Tool(), Socket()).Probe();
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(got->size(), 2u);
  EXPECT_EQ(Runs(), (std::vector<std::string>{R"(["relays", "probe", "--json"])",
                                              R"(["relays", "probe", "--json", "--socket", ")" + Socket() + R"("])"}));
}

// The first run can fail in two ways: it succeeds with output that is not JSON, or it exits
// non-zero. The two give different texts, and neither may mention the second run's refusal.
TEST_F(ProbeRun, WhenBothRunsFailTheFirstRunsReasonIsReported) {
  struct Case {
    const char* mode;
    std::string want;
  } cases[] = {
      {"plain", R"(quillane-cli relays probe: probe output is not JSON: "not json\n")"},
      {"fail", "quillane-cli relays probe: exit status 1: probe: no relay answered"},
  };
  for (const Case& c : cases) {
    // The log holds the runs of earlier cases, so it is removed to make the count of two apply to
    // this case alone.
    ASSERT_FALSE(base::RemoveAll(ArgvLog()));
    Script(std::string(R"({"mode":")") + c.mode + R"(","socket_mode":"refuse"})");
    auto got = QuillaneProber(Tool(), Socket()).Probe();
    ASSERT_FALSE(got.ok()) << c.mode;
    EXPECT_EQ(got.error().Text(), c.want);
    EXPECT_EQ(Runs().size(), 2u) << c.mode;  // the second run was made; its refusal is not shown
  }
}

TEST_F(ProbeRun, AHangingRunIsKilledAtTheLimitAndNeverRunAgain) {
  Script(R"({"mode":"hang","socket_mode":"ok"})");
  // Puts a one-second limit in place of kProbeLimit, so the test need not wait 300 seconds. The
  // former function returns when this object leaves scope.
  ScopedProbeExec within([](const std::string& tool, const std::string& socket) {
    return probeExecWithin(tool, socket, std::chrono::seconds(1));
  });
  auto got = QuillaneProber(Tool(), Socket()).Probe();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Text(), "quillane-cli relays probe: timed out after 1s");
  // The sentinel must still match through both layers of added text, "after 1s" and the tool's
  // name.
  EXPECT_TRUE(base::Is(got.error(), errProbeTimedOut));
  // The second run was scripted to succeed, so a retry after the timeout would show both here and
  // as a good result above.
  EXPECT_EQ(Runs(), std::vector<std::string>{R"(["relays", "probe", "--json"])"});
}

// No scenario is needed, as there is no program to start. The reason after the prefix comes from
// the system, so only the beginning is compared.
TEST_F(ProbeRun, AMissingToolIsNamedByItsBaseName) {
  auto got = QuillaneProber(dir_.Join("no-such-tool"), Socket()).Probe();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Text().rfind("no-such-tool relays probe: ", 0), 0u) << got.error().Text();
}

// A report without the member is valid and gives an empty list, while JSON that breaks off is an
// error.
TEST(ParseProbe, TheRelaysMemberOrNothing) {
  auto none = parseQuillaneProbe(R"({"other":1})");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  auto bad = parseQuillaneProbe(R"({"relays":)");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text().rfind("quillane_prober: parse probe JSON: ", 0), 0u) << bad.error().Text();
  // The member must be an array: a single relay object in its place is refused, not read as a list
  // of one.
  EXPECT_FALSE(parseQuillaneProbe(R"({"relays":{"id":"r1"}})").ok());
}

TEST(ScopeProbe, ToOneGateway) {
  auto ids = [](const std::vector<ProbeResult>& rs) {
    std::vector<std::string> out;
    for (const ProbeResult& r : rs) out.push_back(r.id);
    return out;
  };
  // State and latency are filled in so that the loop below can show that scoping changes the id
  // and nothing else.
  auto results = [](std::vector<std::string> ids) {
    std::vector<ProbeResult> out;
    for (std::string& id : ids) out.push_back({.id = std::move(id), .state = "ok", .latency = "5ms"});
    return out;
  };
  // The last two rows hold the empty cases: "/r1" has an empty gateway part and so matches gateway
  // "", and "gw1/" is kept for gw1 with an empty id.
  struct Case {
    std::vector<std::string> ids;
    std::string gateway;
    std::vector<std::string> want;
  } cases[] = {
      {{"gw1/r1", "gw2/r2", "r3"}, "gw1", {"r1", "r3"}},
      {{"gw1/r1", "gw2/r2", "r3"}, "gw2", {"r2", "r3"}},
      {{"gw1/r1", "gw2/r2"}, "gw3", {}},
      {{"gw1/r1/x"}, "gw1", {"r1/x"}},
      {{"gw1/r1/x"}, "gw1/r1", {}},  // cut at the first slash only
      {{"/r1", "gw1/"}, "", {"r1"}},
      {{"/r1", "gw1/"}, "gw1", {""}},
  };
  for (const Case& c : cases) {
    const std::vector<ProbeResult> scoped = scopeProbeToGateway(results(c.ids), c.gateway);
    EXPECT_EQ(ids(scoped), c.want) << c.gateway;
    for (const ProbeResult& r : scoped) {
      EXPECT_EQ(r.state, "ok");
      EXPECT_EQ(r.latency, "5ms");
    }
  }
}

}  // namespace
}  // namespace prober_test
}  // namespace vantel::relay_select
