// The sessions listing, its front and `sessions status` as whole processes
// against the daemon stand-in on this machine's socket.
#include "cli/verbs/sessions/sessions_list.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/strings.h"
#include "cli/internal/verb_support/verb_kit/sessions_testutil.h"
#include "base/format.h"
#include "cli/internal/sessions/local_session/local_session.h"
#include "cli/internal/boxes/relay_pref/relay_pref.h"
#include "standin/quillane_harness.h"

namespace vantel::verbs::sessions {
namespace sessions_list_test {
namespace {

using verb_kit::testing::Prog;
using verb_kit::testing::RunOutcome;

// w1 live and written by alice's own key as an agent, an unnamed closed vudo
// session and an automatically named one.
constexpr char kThreeSessions[] = R"({"sessions":[
  {"sid":"aa11w1","name":"w1","state":"live","alive":true,"created_at":0,"output_bytes":-5,
   "writer":{"key":"@alice","kind":"agent"},"wake":"pty",
   "attention":{"kind":"question","app":"ed","progress":0,"text":"pick\tone","since":1700000000}},
  {"sid":"bb22","name":"","state":"closed","vudo":true},
  {"sid":"cc33","name":"shell-7","name_source":"auto","state":"live","alive":true}]})";

class SessionsListing : public verb_kit::testing::SessionsProcess {
 protected:
  // Runs the program with args, the loader reporting on standard error each
  // library it maps.
  base::RunResult RunReportingLibraries(const std::vector<std::string>& args) {
    base::ProcessSpec launch = Launch(args);
    launch.env.push_back("LD_DEBUG=files");
    base::RunOptions opts;
    opts.max_stderr = std::size_t(16) << 20;
    return base::Run(launch, std::chrono::steady_clock::now() + verb_kit::testing::kProgramWait, opts);
  }
};
using verb_kit::testing::Watching;

// Signing in with an Ed25519 key, the kind most people have, starts most
// verbs: it loads no libcrypto, whose loading and set-up cost such a start
// more than the rest of it. An ECDSA key still signs by libcrypto, which the
// loader reports as it maps it.
TEST_F(SessionsListing, AnEd25519LoginLoadsNoLibcrypto) {
  for (const std::string type : {"ed25519", "ecdsa"}) {
    SCOPED_TRACE(type);
    key_ = client_auth::testkeys::Keygen(home_.path(), "id-" + type, type);
    StartDaemon(kThreeSessions);
    const base::RunResult r = RunReportingLibraries({"sessions"});
    ASSERT_TRUE(r.status.success()) << r.err;
    EXPECT_NE(r.out.find("aa11w1"), std::string::npos) << r.out;
    ASSERT_NE(r.err.find("libc.so"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("libcrypto") != std::string::npos, type == "ecdsa") << r.err;
  }
}

TEST_F(SessionsListing, ACryptoLibraryIsLoadedOnlyByTheRunThatSigns) {
  // Every run past the help reads the configuration and digests it: a help
  // page loads no crypto library for that, and only the run that signs in
  // with its Ed25519 key loads nettle's, which the loader reports as it maps
  // them.
  StartDaemon(kThreeSessions);
  const struct {
    std::vector<std::string> args;
    bool signs;
  } cases[] = {{{"sessions", "--help"}, false}, {{"sessions"}, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const base::RunResult r = RunReportingLibraries(c.args);
    ASSERT_TRUE(r.status.success()) << r.err;
    ASSERT_NE(r.err.find("libc.so"), std::string::npos) << r.err;
    for (const char* lib : {"libnettle", "libhogweed"}) {
      EXPECT_EQ(r.err.find(lib) != std::string::npos, c.signs) << lib << "\n" << r.err;
    }
    EXPECT_EQ(r.err.find("libcrypto"), std::string::npos) << r.err;
  }
}

TEST_F(SessionsListing, AnUnresolvablePrefixIsRefusedBeforeAnythingIsDialled) {
  StartDaemon(kThreeSessions);
  struct Case {
    std::string prefix;
    std::string message;
  } cases[] = {
      {"stats", "sessions: unknown subcommand or gateway \"stats\""},  // a mistyped sub-verb reads as one
      {"bob@nowhere", "sessions: unknown gateway \"nowhere\""},
  };
  for (const Case& c : cases) {
    RunOutcome o = Run({"sessions", c.prefix});
    EXPECT_EQ(o.code, 2) << o.err;
    const std::string head = Prog() + ": " + c.message + "\n\n";
    EXPECT_EQ(o.err.substr(0, head.size()), head) << o.err;
    EXPECT_NE(o.err.find("list the daemon's pty sessions"), std::string::npos) << o.err;  // the page
    EXPECT_EQ(o.out, "");
  }
  EXPECT_EQ(Connections(), 0);
}

TEST_F(SessionsListing, TheTableOfAPrefix) {
  StartDaemon(kThreeSessions);
  RunOutcome o = Run({"sessions", "alice@local"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out,
            "SESSION ID  NAME     STATE\n"
            "aa11w1      w1       live\n"
            "bb22        \xE2\x80\x94        closed \xC2\xB7 vudo\n"
            "cc33        shell-7  live\n");
  // One login and one listing on one control stream.
  EXPECT_EQ(Requests("session.list").size(), 1u);
  EXPECT_EQ(Connections(), 1);
}

TEST_F(SessionsListing, JSONIsOneLineWhereverTheFlagStands) {
  StartDaemon(kThreeSessions);
  RunOutcome before = Run({"sessions", "--json", "alice@local"});
  RunOutcome after = Run({"sessions", "alice@local", "--json"});
  ASSERT_EQ(before.code, 0) << before.err;
  ASSERT_EQ(after.code, 0) << after.err;
  EXPECT_EQ(before.out, after.out);
  ASSERT_FALSE(before.out.empty());
  EXPECT_EQ(before.out.find('\n'), before.out.size() - 1);  // one line
  const std::string& j = before.out;
  EXPECT_NE(j.find(R"("sid":"aa11w1")"), std::string::npos) << j;
  EXPECT_NE(j.find(R"("writer":{"device":"laptop","kind":"agent","mine":true})"), std::string::npos) << j;
  EXPECT_NE(j.find(R"("created":"")"), std::string::npos) << j;
  EXPECT_NE(j.find(R"("output_bytes":0)"), std::string::npos) << j;
  EXPECT_NE(j.find(R"("gateway":"local")"), std::string::npos) << j;
  EXPECT_NE(j.find(R"("user":"alice")"), std::string::npos) << j;
  // The other two have no writer.
  std::size_t nulls = 0;
  for (std::size_t at = j.find(R"("writer":null)"); at != std::string::npos; at = j.find(R"("writer":null)", at + 1)) {
    ++nulls;
  }
  EXPECT_EQ(nulls, 2u) << j;
}

TEST_F(SessionsListing, RowsIntoAPipeCarryNoEscape) {
  StartDaemon(kThreeSessions);
  RunOutcome o = Run({"sessions", "alice@local", "--rows"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.out.find("aa11w1"), std::string::npos) << o.out;
  EXPECT_EQ(o.out.find('\x1b'), std::string::npos) << o.out;
  RunOutcome painted = Run({"sessions", "alice@local", "--rows", "--color"});
  ASSERT_EQ(painted.code, 0) << painted.err;
  EXPECT_NE(painted.out.find('\x1b'), std::string::npos) << painted.out;
}

TEST_F(SessionsListing, RowsJoinTheLocalRecordsAndReportUnreadableOnes) {
  // The daemon names its instance: the first run moves the local records
  // into that instance's bucket.
  StartDaemon(kThreeSessions, R"("instance_id":"box-1")");
  {
    vantel::testing::ScopedEnv state("VANTEL_STATE_DIR", home_.Join("state"));
    ASSERT_TRUE(local_session::Create("local", "local", "alice", "mine", 5, "aa11w1", "").ok());
    ASSERT_TRUE(local_session::Create("local", "local", "alice", "gone", 4, "dead99", "").ok());
  }
  RunOutcome first = Run({"sessions", "alice@local", "--rows", "--json"});
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(first.err, "");
  EXPECT_NE(first.out.find(R"("sid":"dead99")"), std::string::npos) << first.out;  // a record the box does not list
  EXPECT_NE(first.out.find(R"("sid":"aa11w1")"), std::string::npos) << first.out;

  const std::string broken = home_.Join("state") + "/box-1/broken";
  ASSERT_FALSE(base::MkdirAll(broken, 0700));
  ASSERT_FALSE(base::WriteFile(broken + "/meta.json", "{", 0600));
  RunOutcome o = Run({"sessions", "alice@local", "--rows", "--json"});
  ASSERT_EQ(o.code, 0) << o.err;  // the rows are still printed
  EXPECT_EQ(o.err, Prog() + ": local sessions: 1 unreadable session(s) skipped: broken\n");
  EXPECT_NE(o.out.find(R"("sid":"dead99")"), std::string::npos) << o.out;
}

TEST_F(SessionsListing, UsageFailuresEndBeforeTheConfiguration) {
  StartDaemon(kThreeSessions);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"sessions", "--watch", "--json"}, "sessions: --watch and --json are exclusive"},
      {{"sessions", "--rows"}, "sessions: --rows needs a <user>@<box>"},
      {{"sessions", "--rows", "--watch", "alice@local"}, "sessions: --rows and --watch are exclusive"},
      {{"sessions", "--agent"}, "sessions: --agent needs --rows"},
      {{"sessions", "--color", "alice@local"}, "sessions: --color needs --rows"},
      {{"sessions", "alice@local", "bob@local"}, "sessions: unexpected argument(s): bob@local"},
      {{"sessions", "status"}, "sessions status: takes exactly one <addr>, got 0"},
      {{"sessions", "status", "--ssh", "h", "--quillane", "alice@local/w1"},
       "sessions status: --ssh and --quillane are mutually exclusive"},
  };
  for (const Case& c : cases) {
    RunOutcome o = Run(c.args);
    EXPECT_EQ(o.code, 2) << base::strings::Join(c.args, " ") << "\n" << o.err;
    const std::string head = Prog() + ": " + c.message + "\n\n";
    EXPECT_EQ(o.err.substr(0, head.size()), head) << base::strings::Join(c.args, " ");
  }
  EXPECT_EQ(Connections(), 0);
}

TEST_F(SessionsListing, StatusOfOneSession) {
  StartDaemon(kThreeSessions);
  RunOutcome o = Run({"sessions", "status", "alice@local/w1"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "question ed 0% 2023-11-14T22:13:20Z pick one wake=pty\n");
  RunOutcome j = Run({"sessions", "status", "--json", "alice@local/w1"});
  ASSERT_EQ(j.code, 0) << j.err;
  EXPECT_EQ(j.out,
            R"({"kind":"question","source":"hook","app":"ed","progress":0,"text":"pick\tone",)"
            R"("since":"2023-11-14T22:13:20Z","state":"live","opened_kind":"","wake":"pty"})"
            "\n");
  // A help word after the address is still a help request.
  RunOutcome help = Run({"sessions", "status", "alice@local/w1", "-h"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("print the session's attention"), std::string::npos) << help.out;
}

TEST_F(SessionsListing, StatusOfAnAmbiguousSessionIsAUsageFailureAndOfAnUnknownOneNoSuchSession) {
  StartDaemon(R"({"sessions":[{"sid":"ab01","name":"x","state":"live"},{"sid":"ab02","state":"live"}]})");
  RunOutcome two = Run({"sessions", "status", "alice@local/ab"});
  EXPECT_EQ(two.code, 2) << two.err;
  EXPECT_NE(two.err.find(Prog() + ": sessions status: session \"ab\" is ambiguous:\n  ab01 (x)\n  ab02\n"),
            std::string::npos)
      << two.err;
  RunOutcome none = Run({"sessions", "status", "alice@local/zz"});
  EXPECT_EQ(none.code, 1) << none.err;
  EXPECT_EQ(none.err, Prog() + ": sessions status: no such session alice@local/zz\n");
}

// Whether line reads "HH:MM:SS<rest>" with two-digit fields.
bool ClockThen(const std::string& line, const std::string& rest) {
  if (line.size() < 8 || line.substr(8) != rest) return false;
  for (int i : {0, 1, 3, 4, 6, 7}) {
    if (line[i] < '0' || line[i] > '9') return false;
  }
  return line[2] == ':' && line[5] == ':';
}

TEST_F(SessionsListing, AWatchPrintsPushedEventsUntilTheStreamEnds) {
  struct Case {
    std::string end;  // the command that ends the watch
    int code;
  } cases[] = {{"watch-end", 0}, {"watch-drop", 1}};
  StartDaemon(kThreeSessions);
  int watches = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.end);
    Watching w(Launch({"sessions", "alice@local", "--watch"}), home_.path());
    ASSERT_TRUE(WaitForNote("watch started", ++watches)) << w.Err();
    base::Error pushed = daemon_->Command(R"(watch-event {"sid":"aa11w1","event":"role","role":"viewer","by_device":"my phone"})");
    ASSERT_FALSE(pushed) << pushed.Text();
    ASSERT_TRUE(w.OutHas("my phone\n")) << w.Out() << w.Err();
    ASSERT_FALSE(daemon_->Command(c.end));
    EXPECT_EQ(w.Wait(), c.code) << w.Err();
    EXPECT_TRUE(ClockThen(w.Out(), " role aa11w1 viewer - my phone\n")) << w.Out();
    if (c.code == 0) {
      EXPECT_EQ(w.Err(), "");
    } else {
      EXPECT_EQ(w.Err().rfind(Prog() + ": ", 0), 0u) << w.Err();
    }
  }
}

// Activity goes by as lines; when the daemon itself goes away the watch is
// lost: one line, exit 1, whether the box was the selected one or named.
TEST_F(SessionsListing, AWatchWhoseDaemonGoesAwayIsLost) {
  const std::vector<std::string> runs[] = {
      {"sessions", "--watch"},
      {"sessions", "alice@local", "--watch"},
  };
  for (const std::vector<std::string>& args : runs) {
    SCOPED_TRACE(base::strings::Join(args, " "));
    StartDaemon(kThreeSessions);
    Watching w(Launch(args), home_.path());
    ASSERT_TRUE(WaitForNote("watch started")) << w.Err();
    ASSERT_FALSE(daemon_->Command(
        R"(watch-event {"sid":"aa11w1","event":"activity","activity":[{"state":"working","app":"make","since":1700000000,"session":{"sid":"aa11w1"}}]})"));
    ASSERT_TRUE(w.OutHas(" activity aa11w1\n")) << w.Out() << w.Err();
    ASSERT_FALSE(daemon_->Stop());
    EXPECT_EQ(w.Wait(), 1) << w.Err();
    const std::string err = w.Err();
    EXPECT_EQ(err.rfind(Prog() + ": session watch lost: ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_TRUE(ClockThen(w.Out(), " activity aa11w1\n")) << w.Out();
  }
}

TEST_F(SessionsListing, AWatchEndsOnAFailedWrite) {
  StartDaemon(kThreeSessions);
  Watching w(Launch({"sessions", "alice@local", "--watch"}), home_.path(), "/dev/full");
  ASSERT_TRUE(WaitForNote("watch started")) << w.Err();
  base::Error pushed = daemon_->Command(R"(watch-event {"sid":"aa11w1","event":"closed"})");
  ASSERT_FALSE(pushed) << pushed.Text();
  // It ends on its own, without the stream ending.
  EXPECT_EQ(w.Wait(), 1);
  EXPECT_EQ(w.Err(), Prog() + ": write: no space left on device\n");  // said once
}

TEST_F(SessionsListing, OutputThatCannotBeWrittenFailsOnce) {
  StartDaemon(kThreeSessions);
  const std::vector<std::string> runs[] = {
      {"sessions", "alice@local"},
      {"sessions", "alice@local", "--json"},
      {"sessions", "alice@local", "--rows"},
      {"sessions", "status", "alice@local/w1"},
  };
  for (const std::vector<std::string>& args : runs) {
    Watching w(Launch(args), home_.path(), "/dev/full");
    EXPECT_EQ(w.Wait(), 1) << base::strings::Join(args, " ");
    EXPECT_EQ(w.Err(), Prog() + ": write stdout: no space left on device\n") << base::strings::Join(args, " ");
  }
}

TEST_F(SessionsListing, AWatchTheDaemonDoesNotAcknowledgeEndsAtOnce) {
  StartDaemon(R"({"sessions":[],"watch_ok":false})");
  RunOutcome o = Run({"sessions", "alice@local", "--watch"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, Prog() + ": session.watch not acknowledged\n");
  EXPECT_EQ(o.out, "");
}

TEST_F(SessionsListing, WithoutAPrefixTheSelectedBoxIsListed) {
  StartDaemon(kThreeSessions);
  RunOutcome table = Run({"sessions"});
  ASSERT_EQ(table.code, 0) << table.err;
  EXPECT_EQ(table.out.substr(0, table.out.find('\n')), "SESSION ID  NAME     STATE");
  EXPECT_NE(table.out.find("aa11w1      w1       live\n"), std::string::npos) << table.out;
  RunOutcome json = Run({"sessions", "--json"});
  ASSERT_EQ(json.code, 0) << json.err;
  EXPECT_NE(json.out.find(R"("gateway":"local","gateway_name":"local","user":"alice","relay":"")"), std::string::npos)
      << json.out;
  RunOutcome status = Run({"sessions", "status", "/w1"});  // the pinned gateway and its user
  ASSERT_EQ(status.code, 0) << status.err;
  EXPECT_EQ(status.out.substr(0, 12), "question ed ");
}

// A relayed box: the relay stand-in hands gw-a's streams to the daemon
// stand-in; the relay tool's stand-in exports one relay, r1.
class SessionsOverARelay : public verb_kit::testing::SessionsProcess {
 protected:
  void SetUp() override {
    verb_kit::testing::SessionsProcess::SetUp();
    StartDaemon(kThreeSessions);
    auto relay = standin::QuillaneStandin::Start(
        {.scenario_json = R"({"ravudid_sockets":{"gw-a":)" + base::Quote(daemon_->socket_path()) + "}}"});
    ASSERT_TRUE(relay.ok()) << relay.error().Text();
    relay_ = std::move(*relay);
    ASSERT_FALSE(base::WriteFile(scenario_,
                                 R"({"routes":{"fixture":)" +
                                     base::Quote(vantel::testing::SourceDir() +
                                                 "/cli/verbs/testdata/gateways_two_relays.json") +
                                     "}}",
                                 0600));
    WriteConfig(base::Sprintf(R"({"quillane_bin": %s, "socket": %s, "last_gateway": "gw-a",
      "boxes": {"0000000a": {"id": "0000000a", "gateway_fp": "gw-a", "users": [{"name": "alice"}], "last_user": "alice"}}})",
                              base::Quote(standin::QuillaneBinDir() + "/quillane-cli"),
                              base::Quote(relay_->socket_path())));
  }

  std::string scenario_ = home_.Join("quillane-scenario.json");
  vantel::testing::ScopedEnv scenario_env_{"QUILLANE_STANDIN_SCENARIO", scenario_};
  std::unique_ptr<standin::QuillaneStandin> relay_;
};

TEST_F(SessionsOverARelay, APrefixAndTheSelectedBoxListOverTheRelay) {
  // The prefix names no relay: the gateway's relay preferences give it.
  {
    vantel::testing::ScopedEnv home("HOME", home_.path());
    ASSERT_FALSE(relay_pref::SaveGateway(relay_pref::DefaultDir(), "gw-a",
                                         {.relays = {{.id = "r0", .skip = true}, {.id = "r1"}}}, ""));
  }
  RunOutcome by_prefix = Run({"sessions", "alice@gw-a", "--json"});
  ASSERT_EQ(by_prefix.code, 0) << by_prefix.err;
  EXPECT_NE(by_prefix.out.find(R"("gateway":"gw-a","gateway_name":"alpha","user":"alice","relay":"r1")"),
            std::string::npos)
      << by_prefix.out;
  RunOutcome selected = Run({"sessions", "--json"});
  ASSERT_EQ(selected.code, 0) << selected.err;
  EXPECT_NE(selected.out.find(R"("gateway":"gw-a","gateway_name":"alpha","user":"alice","relay":"r1")"),
            std::string::npos)
      << selected.out;
  EXPECT_EQ(Requests("session.list").size(), 2u);
}

TEST_F(SessionsListing, AnEmptyBox) {
  StartDaemon(R"({"sessions":[]})");
  RunOutcome table = Run({"sessions", "alice@local"});
  ASSERT_EQ(table.code, 0) << table.err;
  EXPECT_EQ(table.out, "SESSION ID  NAME  STATE\n");
  RunOutcome json = Run({"sessions", "alice@local", "--json"});
  ASSERT_EQ(json.code, 0) << json.err;
  EXPECT_EQ(json.out, "[]\n");
  RunOutcome rows = Run({"sessions", "alice@local", "--rows", "--json"});
  ASSERT_EQ(rows.code, 0) << rows.err;
  EXPECT_NE(rows.out.find(R"("rows":[])"), std::string::npos) << rows.out;
}

}  // namespace
}  // namespace sessions_list_test
}  // namespace vantel::verbs::sessions
