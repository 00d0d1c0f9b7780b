/*
 * Runs the trell client against real child processes and checks what it makes of their output and
 * exit codes. Tests of Run and Has write a small shell script as the tool, while detection with a
 * locator uses StandIn, which gives a scripted tool its answers through environment variables and
 * reads back its log. DetectLocated gets its environment and path lookups as lambdas, so those
 * cases do not depend on where the tests run. Error texts are compared in full, so a change of
 * wording in the client fails here.
 */
#include "cli/internal/trell/trell_client/trell_client.h"

#include <cstdlib>
#include <map>
#include <memory>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/testing.h"

namespace vantel::trell_client {
namespace trell_client_test {
namespace {

// The flag goes at the end, or just before a "--", since words after that are no longer options of
// trell itself. Arguments that already hold it stay as they are, and so does "api call".
TEST(TrellClient, WithJSONPlacesTheFlag) {
  using V = std::vector<std::string>;
  struct Case {
    V in, want;
  } cases[] = {
      {{"api", "call", "-s", "S", "m", "{}"}, {"api", "call", "-s", "S", "m", "{}"}},
      {{"api", "list"}, {"api", "list", "--json"}},
      {{"ls", "--json"}, {"ls", "--json"}},
      {{"server", "run", "--listen", "X", "--", "Y"}, {"server", "run", "--listen", "X", "--json", "--", "Y"}},
  };
  for (const Case& c : cases) EXPECT_EQ(WithJSON(c.in), c.want);
}

// A tool made of a shell script in a temporary folder.
std::string script(const testing::TempDir& tmp, const std::string& body) {
  // The path is the same for every script of one folder, so a later script replaces the earlier
  // one. Finish with one Client before writing the next, or it would run the new body.
  const std::string p = tmp.Join("trell");
  // WriteFile gives back an error that is false on success. The mode must include the execute
  // bits, as the client starts the file directly.
  EXPECT_FALSE(base::WriteFile(p, "#!/bin/sh\n" + body, 0755));
  return p;
}

// The prefix comes from the first two arguments. Codes 3, 4 and 130 have wordings of their own,
// and others give "exit status N". Of the error output only the first line is kept, trimmed: "
// first " and "second" give "first". With no error output, code 3 still ends in ": " while code 7
// has no colon.
TEST(TrellClient, RunShapesFailures) {
  testing::TempDir tmp;
  struct Case {
    std::string body;
    std::string want;
  } cases[] = {
      {"exit 3\n", "trell api call: target not found or ambiguous: "},
      {"echo ' first ' >&2; echo second >&2; exit 2\n", "trell api call: exit status 2: first"},
      {"exit 7\n", "trell api call: exit status 7"},
      {"exit 130\n", "trell api call: interrupted"},
      {"echo gone >&2; exit 4\n", "trell api call: server unreachable: gone"},
  };
  for (const Case& c : cases) {
    Client cl(script(tmp, c.body));
    auto r = cl.Run({"api", "call", "-s", "S", "m", "{}"});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), c.want);
  }
  // Matching text does not prove that callers can tell this failure apart by its kind, so base::Is
  // is checked separately.
  Client three(script(tmp, "exit 3\n"));
  EXPECT_TRUE(base::Is(three.Run({"api", "call"}).error(), kErrTargetNotFound));
}

TEST(TrellClient, RunPassesServerAndArgs) {
  testing::TempDir tmp;
  // The shell's printf repeats its format for each argument, so the bars show where one argument
  // ends and an empty or split one would be seen. The server has to arrive as -S and its value,
  // ahead of the caller's arguments.
  Client cl(script(tmp, "printf '%s|' \"$@\"\n"), "unix:///x.sock");
  auto r = cl.Run({"api", "call", "-s", "S", "m", "{}"});
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(*r, "-S|unix:///x.sock|api|call|-s|S|m|{}|");
}

// The listing may be an object with two lists, whose names are merged, or a bare array. An empty
// array is reported as a load error, which tells "nothing listed" from "this method is missing".
TEST(TrellClient, MethodSets) {
  testing::TempDir tmp;
  Client both(script(tmp, "echo '{\"methods\":[{\"name\":\"a\"}],\"block_methods\":[{\"name\":\"b\"}]}'\n"));
  EXPECT_TRUE(both.Has("a"));
  EXPECT_TRUE(both.Has("b"));
  EXPECT_FALSE(both.Has("c"));
  Client arr(script(tmp, "echo '[{\"name\":\"session.view\"}]'\n"));
  EXPECT_TRUE(arr.Has("session.view"));
  Client none(script(tmp, "echo '[]'\n"));
  EXPECT_FALSE(none.Has("session.view"));
  EXPECT_EQ(none.LoadError().Text(), "trell api list: no methods listed");
}

// The locator is null here, so a block without a session cannot be looked up and counts as
// outside, as does a session without a block. The switch is matched by exact case: "off" turns
// detection off, "OFF" does not.
TEST(TrellClient, DetectLocatedReasons) {
  struct Case {
    std::map<std::string, std::string> env;
    bool on_path;
    bool inside;
    std::string reason;
  } cases[] = {
      {{{"TRELL_SESSION", "S"}}, true, false, "not inside Trell"},
      {{{"TRELL_SESSION", "S"}, {"TRELL_BLOCK", "b"}}, false, false, "trell not on PATH"},
      {{{"TRELL_SESSION", "S"}, {"TRELL_BLOCK", "b"}, {"VANTEL_TRELL", "off"}}, true, false, "VANTEL_TRELL=off"},
      {{{"TRELL_SESSION", "S"}, {"TRELL_BLOCK", "b"}, {"VANTEL_TRELL", "OFF"}}, true, true, ""},
      {{{"TRELL_BLOCK", "b"}}, true, false, "not inside Trell"},
  };
  for (const Case& c : cases) {
    Host h = DetectLocated(
        [&](const std::string& n) {
          // An unset variable reads as empty, so detection cannot tell the two apart.
          auto it = c.env.find(n);
          return it == c.env.end() ? std::string() : it->second;
        },
        [&](const std::string&) -> base::Result<std::string> {
          if (c.on_path) return std::string("/bin/trell");
          return base::MakeError("not found");
        },
        nullptr);
    EXPECT_EQ(h.Inside, c.inside);
    EXPECT_EQ(h.Reason, c.reason);
  }
  // With a locator present, TRELL_BLOCK alone is enough to ask. An empty Located then changes the
  // reason from "not inside Trell" to one that says the search found nothing.
  Host located = DetectLocated([](const std::string& n) { return n == "TRELL_BLOCK" ? std::string("b") : ""; },
                               [](const std::string&) -> base::Result<std::string> { return std::string("/t"); },
                               [](const std::string&, const std::string&, const std::string&) { return Located{}; });
  EXPECT_EQ(located.Reason, "no Trell server holds TRELL_BLOCK");
}

TEST(TrellClient, RunOfAToolEndedByASignalReportsMinusOne) {
  testing::TempDir tmp;
  // The shell kills itself through $$, so there is no exit code to report and -1 takes its place.
  // What it wrote before dying is still used.
  Client cl(script(tmp, "echo dying >&2; kill -9 $$\n"));
  auto r = cl.Run({"api", "call", "-s", "S", "m", "{}"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "trell api call: exit status -1: dying");
}

// A child of the tool that keeps its output open past the limit does not
// hold the run: after the kill the output is read for a short grace only.
TEST(TrellClient, RunGivesUpOnOutputHeldPastTheGrace) {
  testing::TempDir tmp;
  testing::ScopedEnv limit("VANTEL_TEST_TRELL_LIMIT_MS", "300");
  const std::string pid_file = tmp.Join("pid");
  // setsid moves the first sleep into a session of its own, out of reach of a kill sent to the
  // tool's process group, while it still holds the inherited output open. The exec makes the tool
  // itself the second sleep, so no shell is left between.
  Client cl(script(tmp, "setsid sleep 30 & echo $! > " + pid_file + "\nexec sleep 30\n"));
  auto r = cl.Run({"api", "list"});
  ASSERT_FALSE(r.ok());
  // The text names 2s although the variable above is set to 300, so the wording does not follow
  // it.
  EXPECT_EQ(r.error().Text(), "trell api list: no answer within 2s");
  // The detached sleep outlives the run, so it is ended by its recorded pid. A failed kill does
  // not fail the test.
  if (auto pid = base::ReadFile(pid_file); pid.ok()) (void)std::system(("kill " + *pid).c_str());
}

// The reason is inserted untouched: an empty one leaves two spaces before the dash.
TEST(TrellClient, FallbackLine) {
  struct Case {
    std::string glyph, reason, want;
  } cases[] = {
      {"!", "trell lists no session.new_layer", "! Trell: trell lists no session.new_layer — using the terminal instead"},
      {"⚠", "", "⚠ Trell:  — using the terminal instead"},
  };
  for (const Case& c : cases) EXPECT_EQ(FallbackLine(c.glyph, c.reason), c.want);
}

// The trell stand-in with a script, its calls logged.
struct StandIn {
  // Declared first so that it is destroyed last, after the variables that point into the folder
  // have been restored.
  testing::TempDir tmp;
  std::string bin = vantel::testing::SourceDir() + "/standin/trell/bin/trell";
  std::unique_ptr<testing::ScopedEnv> script_env, log_env;
  explicit StandIn(const std::string& script) {
    EXPECT_FALSE(base::WriteFile(tmp.Join("script.json"), script, 0644));
    script_env = std::make_unique<testing::ScopedEnv>("TRELL_STANDIN_SCRIPT", tmp.Join("script.json"));
    log_env = std::make_unique<testing::ScopedEnv>("TRELL_STANDIN_LOG", tmp.Join("log"));
  }
  // A log that was never written reads as empty, so a tool that was not called shows up as a
  // failed search in the text.
  std::string log() { return base::ReadFile(tmp.Join("log")).value_or(""); }
};

// A block counts as located only by a single resolved result that names the same block and has a
// session. The other answers, and a failing tool, end in the same reason.
TEST(TrellClient, DetectionWithTheLocator) {
  const std::string one =
      R"({"results":[{"status":"resolved","target":{"session_id":"s7","block_id":"b1"}}]})";
  const std::string other_block =
      R"({"results":[{"status":"resolved","target":{"session_id":"s7","block_id":"b2"}}]})";
  const std::string two =
      R"({"results":[{"status":"resolved","target":{"session_id":"s7","block_id":"b1"}},)"
      R"({"status":"resolved","target":{"session_id":"s8","block_id":"b1"}}]})";
  const std::string ambiguous = R"({"results":[{"status":"ambiguous","target":{"session_id":"s7","block_id":"b1"}}]})";
  const std::string no_session = R"({"results":[{"status":"resolved","target":{"block_id":"b1"}}]})";
  // In "named server only" the default server would resolve b1 but the named one lists nothing;
  // the expected failure shows that there is no falling back to the default.
  struct Case {
    std::string name, script, server;
    bool inside;
    std::string session, reason;
  } cases[] = {
      {"default server", R"({"resolve":)" + one + "}", "", true, "s7", ""},
      {"named server", R"({"servers":{"unix:///v.sock":{"resolve":)" + one + "}}}", "unix:///v.sock", true, "s7", ""},
      {"named server only", R"({"resolve":)" + one + R"(,"servers":{"unix:///v.sock":{"resolve":{"results":[]}}}})", "unix:///v.sock", false,
       "", "no Trell server holds TRELL_BLOCK"},
      {"two results", R"({"resolve":)" + two + "}", "", false, "", "no Trell server holds TRELL_BLOCK"},
      {"not resolved", R"({"resolve":)" + ambiguous + "}", "", false, "", "no Trell server holds TRELL_BLOCK"},
      {"another block", R"({"resolve":)" + other_block + "}", "", false, "", "no Trell server holds TRELL_BLOCK"},
      {"no session", R"({"resolve":)" + no_session + "}", "", false, "", "no Trell server holds TRELL_BLOCK"},
      {"tool fails", R"({"faults":{"target.resolve":{"code":4}}})", "", false, "", "no Trell server holds TRELL_BLOCK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so the log holds this case's calls alone.
    StandIn trell(c.script);
    std::map<std::string, std::string> env{{"TRELL_BLOCK", "b1"}, {"TRELL_SERVER", c.server}};
    Host h = DetectLocated(
        [&](const std::string& n) { return env.count(n) ? env[n] : std::string(); },
        [&](const std::string&) -> base::Result<std::string> { return trell.bin; },
        [](const std::string& bin, const std::string& block, const std::string& server) {
          return LocateOn(bin, block, {server});
        });
    EXPECT_EQ(h.Inside, c.inside);
    EXPECT_EQ(h.Reason, c.reason);
    EXPECT_EQ(h.Session, c.session);
    // The server that was asked about is reported even when the block was not found.
    EXPECT_EQ(h.Server, c.server);
    // One question, without starting a server for it.
    const std::string log = trell.log();
    EXPECT_NE(log.find(R"("method": "target.resolve", "payload": {"kinds": ["block"], "queries": ["b1"]}, )"
                       R"("autostart": false})"),
              std::string::npos)
        << log;
  }
}

}  // namespace
}  // namespace trell_client_test
}  // namespace vantel::trell_client
