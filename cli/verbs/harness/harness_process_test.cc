// The harness verbs run as the built program against the stand-in.
#include <csignal>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "base/wait_testutil.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/verb_support/verb_kit/cmd_help.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_flags.h"
#include "cli/verbs/harness/harness_process_test.h"

namespace vantel::verbs::harness {
namespace harness_process_test {
namespace {

using verb_kit::testing::Prog;
using verb_kit::testing::RunOutcome;
using ::testing::HasSubstr;

constexpr std::string_view kRef = "2025-01-01-demo/web";

std::string Daemon() { return std::string(build_channel::Names().Daemon); }

std::string Golden(const std::string& name) {
  return vantel::testing::ReadFileOrEmpty(vantel::testing::SourceDir() + "/cli/verbs/harness/testdata/" + name);
}

class HarnessVerbs : public testing::HarnessProcess {};

TEST_F(HarnessVerbs, ABadConfigurationStillShowsThePageAndFailsUsage) {
  WriteConfig("{not json");
  RunOutcome page = Run({"harness"});
  EXPECT_EQ(page.code, 0) << page.err;
  EXPECT_THAT(page.out, ::testing::StartsWith(Prog() + " harness \u2014 "));
  EXPECT_THAT(page.out, HasSubstr("\n  stream "));
  EXPECT_EQ(Run({"harness", "frob"}).code, 2);
  RunOutcome read = Run({"harness", "read"});
  EXPECT_EQ(read.code, 2) << read.err;
}

TEST_F(HarnessVerbs, UsageFailuresDialNothing) {
  StartHarnesses("{}");
  struct Case {
    std::vector<std::string> args;
    std::string text;
  };
  const Case cases[] = {
      {{"start", "2025-01-01-demo/web"}, "harness start: put the program after `--`"},
      {{"start", "--acp", "2025-01-01-demo/web", "--", "x"},
       "harness start: --acp takes no program: drop the `--` and what follows"},
      {{"start", "--agent", "claude", "--context", "400k", "2025-01-01-demo/web", "--", "x"},
       "harness start: --agent needs --acp"},
      {{"start", "--acp", "--context", "2m", "2025-01-01-demo/web"}, "harness start: --context: "},
      {{"start", "--acp", "--context", "", "2025-01-01-demo/web"}, "harness start: --context: "},
      {{"start", "nobody", "--", "sh"}, "harness start: "},
      {{"end"}, "harness end: protocol: invalid harness request: harness.end needs exactly one of harness and project"},
      {{"end", "--project", "2025-01-01-demo", "2025-01-01-demo/web"}, "harness end: "},
      {{"wait", "--timeout", "61m", "2025-01-01-demo/web"}, "harness wait: --timeout 1h1m0s is outside 0..1h0m0s"},
      {{"wait", "--state", "done", "2025-01-01-demo/web"}, "harness wait: --state \"done\" is not starting"},
      {{"read", "-n", "-3", "2025-01-01-demo/web"}, "harness read: -n takes a count or all, not \"-3\""},
      {{"status", "web"}, "harness status: "},
      {{"stream", "2025-01-01-demo/web", "more"}, ""},
      {{"quota", "--agent", "Bad_Kind"}, "harness quota: protocol: invalid harness quota: kind \"Bad_Kind\""},
      {{"agents", "extra"}, ""},
      {{"ls", "--project", "no/pe"}, "harness ls: "},
  };
  for (const Case& k : cases) {
    std::vector<std::string> args = {"harness"};
    args.insert(args.end(), k.args.begin(), k.args.end());
    RunOutcome o = Run(args);
    EXPECT_EQ(o.code, 2) << args[1] << " " << o.err;
    EXPECT_THAT(o.err, HasSubstr(k.text)) << args[1];
  }
  RunOutcome attach = Run({"harness", "attach", std::string(kRef)});
  EXPECT_EQ(attach.code, 2);
  EXPECT_THAT(attach.err, ::testing::StartsWith(Prog() + ": harness attach: needs a terminal\n"));
  EXPECT_EQ(Connections(), 0);
}

TEST_F(HarnessVerbs, ListGroupsByProjectAndSortsByName) {
  StartHarnesses(R"({"harnesses":[
    {"harness":"2025-01-02-b/x","state":"running"},
    {"harness":"2025-01-01-a/y","state":"running","viewers":2,"writer":{"device":"d1","label":"lé"}},
    {"harness":"2025-01-02-b/w","state":"exited","exit_code":0},
    {"harness":"2025-01-01-a/z","state":"running","transport":"acp","agent":"x","context_tokens":400000,"vudo":true}]})");
  RunOutcome o = Run({"harness", "ls"});
  ASSERT_EQ(o.code, 0) << o.err;
  const std::string pad(32, ' ');  // "running" padded to the ACP state's 37 code points plus two
  EXPECT_EQ(o.out,
            "2025-01-01-a\n"
            "  y  running" + pad + "—  —  2  lé\n"
            "  z  running · acp x · context 400k · vudo  —  —  0  —   —  push\n"
            "2025-01-02-b\n"
            "  w  exited 0" + std::string(31, ' ') + "—  —  0  —\n"
            "  x  running" + pad + "—  —  0  —\n");
}

TEST_F(HarnessVerbs, ListOfNoneSaysSoAndItsJSONIsAnEmptyList) {
  StartHarnesses(R"({"harnesses":[]})");
  RunOutcome table = Run({"harness", "ls"});
  EXPECT_EQ(table.code, 0);
  EXPECT_EQ(table.out, "");
  EXPECT_EQ(table.err, "no harnesses\n");
  RunOutcome json = Run({"harness", "ls", "--json"});
  EXPECT_EQ(json.code, 0) << json.err;
  EXPECT_EQ(json.out, "{\"harnesses\":[]}\n");
}

TEST_F(HarnessVerbs, ListJSONCarriesTheRefAndEachWakeMode) {
  StartHarnesses(R"({"harnesses":[
    {"harness":"2025-01-01-a/x","state":"running"},
    {"harness":"2025-01-01-a/q","state":"running"},
    {"harness":"2025-01-01-a/z","state":"running","transport":"acp","agent":"x"}],
    "wake":[{"v":1,"id":"1","topic":"session.wake","subject":"h:2025-01-01-a/x","at":"2025-01-01T00:00:00Z",
             "fields":{"wakeable":"pull"}}]})");
  RunOutcome o = Run({"harness", "ls", "--json"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out,
            R"({"harnesses":[{"harness_ref":"2025-01-01-a/q","state":"running"},)"
            R"({"harness_ref":"2025-01-01-a/x","state":"running","wakeable":"pull"},)"
            R"({"harness_ref":"2025-01-01-a/z","state":"running","transport":"acp","agent":"x","wakeable":"push"}]})"
            "\n");
  EXPECT_EQ(Requests("notify.latest").size(), 1u);
}

TEST_F(HarnessVerbs, StartWithPipedOutputSendsTheDefaultTerminal) {
  StartHarnesses("{}");
  RunOutcome o = Run({"harness", "start", std::string(kRef), "--", "sh", "-c", "echo hi; sleep 30"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "started 2025-01-01-demo/web\n");
  const std::vector<standin::FrameLogLine> starts = Requests("harness.start");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_THAT(starts[0].raw, HasSubstr(R"("argv":["sh","-c","echo hi; sleep 30"],"cols":120,"rows":40,"term":"xterm-256color")"));

  RunOutcome json = Run({"harness", "start", "--json", "2025-01-01-demo/js", "--", "sleep", "30"});
  ASSERT_EQ(json.code, 0) << json.err;
  EXPECT_THAT(json.out, ::testing::StartsWith(R"({"harness_ref":"2025-01-01-demo/js","project":"2025-01-01-demo",)"));
  EXPECT_THAT(json.out, ::testing::Not(HasSubstr("wakeable")));
}

TEST_F(HarnessVerbs, StartInATerminalSendsItsSize) {
  StartHarnesses("{}");
  verb_kit::testing::TmuxOptions opts;
  opts.cols = 100;
  opts.rows = 30;
  verb_kit::testing::TmuxRun run(home_.path(),
                            {"-i", key_, "harness", "start", std::string(kRef), "--", "sh", "-c", "sleep 30"},
                            {"TZ=UTC", "VANTEL_STATE_DIR=" + home_.Join("state")}, opts);
  ASSERT_TRUE(run.started());
  ASSERT_EQ(run.WaitForExit(), 0) << run.Screen();
  const std::vector<standin::FrameLogLine> starts = Requests("harness.start");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_THAT(starts[0].raw, HasSubstr(R"("cols":100,"rows":30,"term":"xterm-256color")"));
}

TEST_F(HarnessVerbs, AnAutomaticVudoChoiceFallsBackToSystem) {
  StartHarnesses(R"({"vudo_refusal":"unsupported"})", R"({"vudo_first":true})");
  RunOutcome o = Run({"harness", "start", std::string(kRef), "--", "sleep", "30"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.err, Prog() + " harness start: vudo unavailable — System harness\n");
  EXPECT_EQ(o.out, "started 2025-01-01-demo/web\n");
  const std::vector<std::string> starts = Payloads("harness.start");
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_THAT(starts[0], HasSubstr(R"("vudo":true)"));
  EXPECT_THAT(starts[1], ::testing::Not(HasSubstr("vudo")));
}

TEST_F(HarnessVerbs, AnExplicitVudoChoiceIsKept) {
  StartHarnesses(R"({"vudo_refusal":"unsupported"})", R"({"vudo_first":true})");
  RunOutcome vudo = Run({"harness", "start", "--vudo", std::string(kRef), "--", "sleep", "30"});
  EXPECT_EQ(vudo.code, 1);
  EXPECT_EQ(vudo.err, Prog() + " harness start: vudo sessions are not supported by this daemon\n");
  EXPECT_EQ(Payloads("harness.start").size(), 1u);

  const int before = Connections();
  RunOutcome plain = Run({"harness", "start", "--vudo=false", "2025-01-01-demo/other", "--", "sleep", "30"});
  EXPECT_EQ(plain.code, 0) << plain.err;
  EXPECT_EQ(Connections(), before + 1) << "no login for the daemon's hello";
}

TEST_F(HarnessVerbs, AContextWindowTheDaemonDroppedEndsTheHarness) {
  StartHarnesses(R"({"context_echo":false})");
  RunOutcome o = Run({"harness", "start", "--acp", "--context", "400k", "2025-01-01-demo/agent"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, Prog() + ": harness start: " + Daemon() + " did not apply --context (predates it?)\n");
  ASSERT_EQ(Payloads("harness.start").size(), 1u);
  EXPECT_THAT(Requests("harness.start")[0].raw, HasSubstr(R"("transport":"acp","context_tokens":400000)"));
  EXPECT_EQ(Payloads("harness.end"), std::vector<std::string>{R"({"harness":"2025-01-01-demo/agent"})"});
}

TEST_F(HarnessVerbs, ReadOfAnACPHarnessIsItsTranscriptAsText) {
  StartHarnesses(R"({"harnesses":[
    {"harness":"2025-01-01-demo/agent","state":"running","transport":"acp","agent":"x","transcript":true}]})");
  RunOutcome o = Run({"harness", "read", "2025-01-01-demo/ag"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, Golden("acp_two_turns.txt"));
  EXPECT_EQ(Payloads("harness.read"), std::vector<std::string>{R"({"harness":"2025-01-01-demo/agent","lines":50})"});
}

TEST_F(HarnessVerbs, ReadOfAProgramHarnessGivesItsLastLinesOrItsRing) {
  StartHarnesses(R"({"harnesses":[{"harness":"2025-01-01-demo/web","state":"running",
    "program":["sh","-c","printf 'one\\033[1mtwo\\nthr\\342\\200\\256ee\\nfour\\n'; sleep 30"]}]})");
  RunOutcome last;
  EXPECT_TRUE(vantel::testing::Eventually([&] {
    last = Run({"harness", "read", "-n", "2", std::string(kRef)});
    return last.code == 0 && last.out == "thr?ee\nfour\n";  // the bidirectional override cleaned
  })) << last.code << " " << last.out << last.err;
  RunOutcome raw = Run({"harness", "read", "--raw", std::string(kRef)});
  EXPECT_EQ(raw.code, 0) << raw.err;
  EXPECT_THAT(raw.out, HasSubstr("one\x1b[1mtwo"));
  RunOutcome bad = Run({"harness", "read", "-n", "ten", std::string(kRef)});
  EXPECT_EQ(bad.code, 2);
  EXPECT_THAT(bad.err, HasSubstr(R"(harness read: -n takes a count or all, not "ten")"));
}

TEST_F(HarnessVerbs, StatusPutsStateAndAttentionOnOneLine) {
  StartHarnesses(R"({"harnesses":[{"harness":"2025-01-01-demo/web","state":"running",
    "attention":{"kind":"question","progress":40,"text":"pick\none","since":1700000000}}],
    "wake":[{"v":1,"id":"1","topic":"session.wake","subject":"h:2025-01-01-demo/web","at":"2025-01-01T00:00:00Z",
             "fields":{"wakeable":"pending"}}]})");
  RunOutcome o = Run({"harness", "status", std::string(kRef)});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "running question 40% 2023-11-14T22:13:20Z pick one\n");
  RunOutcome json = Run({"harness", "status", "--json", "2025-01-01-demo/w"});
  ASSERT_EQ(json.code, 0) << json.err;
  EXPECT_THAT(json.out, ::testing::StartsWith(R"({"harness_ref":"2025-01-01-demo/web","state":"running",)"));
  EXPECT_THAT(json.out, ::testing::EndsWith(R"(,"wakeable":"pending"})" "\n"));
}

TEST_F(HarnessVerbs, AWaitTheDaemonTimedOutSaysTheStateNow) {
  StartHarnesses(R"({"harnesses":[{"harness":"2025-01-01-demo/web","state":"running","program":["sleep","30"]}]})");
  RunOutcome o = Run({"harness", "wait", std::string(kRef), "--timeout", "2s"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, Prog() + " harness wait: wait: timed out after 2s (state running)\n");
  EXPECT_EQ(Payloads("harness.wait"),
            std::vector<std::string>{R"({"harness":"2025-01-01-demo/web","timeout_ms":2000})"});
}

TEST_F(HarnessVerbs, ASignalEndsAWaitAndItsConnection) {
  StartHarnesses(R"({"harnesses":[{"harness":"2025-01-01-demo/web","state":"running","program":["sleep","30"]}]})");
  struct Case {
    int sig;
    int code;
  };
  for (const Case& k : {Case{SIGINT, 130}, Case{SIGTERM, 143}}) {
    const std::size_t asked = Requests("harness.wait").size();
    base::Process child = Start({"harness", "wait", std::string(kRef), "--timeout", "10m"});
    ASSERT_TRUE(WaitForNote("harness.wait held", static_cast<int>(asked) + 1));
    ASSERT_FALSE(child.Kill(k.sig));
    RunOutcome o = Finish(child);
    EXPECT_EQ(o.code, k.code) << k.sig;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    EXPECT_TRUE(WaitForNote("harness.wait ended by the client", static_cast<int>(asked) + 1)) << k.sig;
  }
}

TEST_F(HarnessVerbs, StreamPrintsEachChunkThroughTheEnd) {
  StartHarnesses(R"({"harnesses":[{"harness":"2025-01-01-demo/web","state":"running"}]})");
  RunOutcome o = Run({"harness", "stream", std::string(kRef)});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "{\"kind\":\"seed\",\"cols\":80,\"rows\":24}\n{\"kind\":\"end\"}\n");
  EXPECT_EQ(Payloads("harness.stream"), std::vector<std::string>{R"({"harness":"2025-01-01-demo/web"})"});
}

TEST_F(HarnessVerbs, AStreamEndsBySignalOrByADrop) {
  StartHarnesses(R"({"harnesses":[
    {"harness":"2025-01-01-demo/agent","state":"running","transport":"acp","agent":"x","transcript":true}]})");
  base::Process signalled = Start({"harness", "stream", "--no-transcript", "2025-01-01-demo/agent"});
  ASSERT_TRUE(WaitForRequests("harness.stream"));
  ASSERT_FALSE(signalled.Kill(SIGTERM));
  RunOutcome o = Finish(signalled);
  EXPECT_EQ(o.code, 143) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_THAT(Payloads("harness.stream")[0], HasSubstr(R"("no_transcript":true)"));

  base::Process dropped = Start({"harness", "stream", "2025-01-01-demo/agent"});
  ASSERT_TRUE(WaitForRequests("harness.stream", 2));
  ASSERT_FALSE(daemon_->Command("harness-drop"));
  RunOutcome d = Finish(dropped);
  EXPECT_EQ(d.code, 1);
  EXPECT_THAT(d.err, HasSubstr(Prog() + " harness stream: "));
  EXPECT_THAT(d.out, ::testing::Not(HasSubstr(R"("kind":"end")")));
}

TEST_F(HarnessVerbs, EndResolvesAUniquePrefixAndRefusesAnAmbiguousOne) {
  StartHarnesses(R"({"harnesses":[{"harness":"2025-01-01-demo/webapp","state":"running"},
                                   {"harness":"2025-01-01-demo/web","state":"running"},
                                   {"harness":"2025-01-01-demo/w","state":"running"}]})");
  RunOutcome amb = Run({"harness", "end", "2025-01-01-demo/we"});
  EXPECT_EQ(amb.code, 2);
  EXPECT_EQ(amb.err, Prog() + " harness end: harness 2025-01-01-demo/we is ambiguous: 2025-01-01-demo/web, "
                              "2025-01-01-demo/webapp\n");
  RunOutcome web = Run({"harness", "end", "2025-01-01-demo/web"});
  EXPECT_EQ(web.code, 0) << web.err;
  EXPECT_EQ(web.out, "ended 2025-01-01-demo/web\n");
  RunOutcome webapp = Run({"harness", "end", "2025-01-01-demo/weba"});
  EXPECT_EQ(webapp.code, 0) << webapp.err;
  EXPECT_EQ(webapp.out, "ended 2025-01-01-demo/webapp\n");
  RunOutcome project = Run({"harness", "end", "--project", "2025-01-01-demo"});
  EXPECT_EQ(project.code, 0) << project.err;
  EXPECT_EQ(project.out, "ended project 2025-01-01-demo\n");
  EXPECT_EQ(Payloads("harness.end"), (std::vector<std::string>{R"({"harness":"2025-01-01-demo/web"})",
                                                                R"({"harness":"2025-01-01-demo/webapp"})",
                                                                R"({"project":"2025-01-01-demo"})"}));
}

TEST_F(HarnessVerbs, ADaemonBeforeHarnessesIsNamedWithItsVersion) {
  StartHarnesses(R"({"unknown":true})", "", "v0.3.0");
  RunOutcome o = Run({"harness", "ls"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, Prog() + " harness ls: " + Daemon() + " v0.3.0 on local predates harness verbs\n");
}

constexpr std::string_view kQuota = R"({"box":"devbox","user":"alice","harnesses":[
  {"kind":"claude-code","transport":"acp","auth":"signed_in","plan":"max","state":"ok","windows":[
    {"kind":"five_hour","name":"5h","percent":91.5},
    {"kind":"weekly_all","name":"weekly","percent":95,"severity":"warning"},
    {"kind":"opus","name":"opus","percent":40,"severity":"critical"},
    {"kind":"sonnet","name":"sonnet","percent":12}]},
  {"kind":"kimi","auth":"auth_required","state":"auth_required"},
  {"kind":"codex","auth":"signed_in","state":"rate_limited"}]})";

constexpr std::string_view kAgents = R"({"scanned_at":"2025-01-01T10:00:00Z","pick":"claude","agents":[
  {"name":"claude","kind":"claude-code","path":"/usr/bin/claude","argv":["claude","--acp"],"version":"1.2.0",
   "source":"path","supports_mcp_servers":true,"supports_load_session":false,"usable":true,"seen_at":""},
  {"name":"gëmini","kind":"gemini","path":"/opt/g","argv":["gemini","--experimental-acp"],"source":"config",
   "supports_mcp_servers":false,"supports_load_session":false,"usable":false,"reason":"no key","seen_at":""}]})";

TEST_F(HarnessVerbs, QuotaAndAgentsMatchTheirTables) {
  StartHarnesses(R"({"quota":)" + std::string(kQuota) + R"(,"agents":)" + std::string(kAgents) + "}");
  RunOutcome quota = Run({"harness", "quota"});
  ASSERT_EQ(quota.code, 0) << quota.err;
  EXPECT_EQ(quota.out, Golden("harness_quota.txt"));
  RunOutcome agents = Run({"harness", "agents"});
  ASSERT_EQ(agents.code, 0) << agents.err;
  EXPECT_EQ(agents.out, Golden("harness_agents.txt"));
}

TEST_F(HarnessVerbs, AQuotaKindTheBoxLacksIsAUsageFailureAfterAsking) {
  StartHarnesses(R"({"quota":)" + std::string(kQuota) + "}");
  for (const char* json : {"--json=false", "--json"}) {
    RunOutcome o = Run({"harness", "quota", json, "--agent", "nope"});
    EXPECT_EQ(o.code, 2) << json;
    EXPECT_EQ(o.out, "");
    EXPECT_THAT(o.err, HasSubstr(R"(harness quota: no harness kind "nope" on this box)"));
  }
  EXPECT_EQ(Payloads("harness.quota"), (std::vector<std::string>{R"({"kind":"nope"})", R"({"kind":"nope"})"}));
}

TEST_F(HarnessVerbs, NoAgentsSaysSo) {
  StartHarnesses(R"({"agents":{"agents":[],"scanned_at":"2025-01-01T10:00:00Z"}})");
  RunOutcome o = Run({"harness", "agents"});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "no acp agents\n");
}

}  // namespace
}  // namespace harness_process_test
}  // namespace vantel::verbs::harness
