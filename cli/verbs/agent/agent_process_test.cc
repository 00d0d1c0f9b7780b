// The agent verb as a whole process: two relay gateways, gw1 and gw2, that
// the relay stand-in hands to a daemon stand-in each (gw1's through a link
// in the HOME, so that a test can take it away and bring it back), me's key
// enrolled on both.
#include "cli/verbs/agent/agent_verb.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "base/format.h"
#include "base/strings.h"
#include "cli/internal/boxes/relay_pref/relay_pref.h"
#include "cli/internal/verb_support/verb_kit/sessions_testutil.h"
#include "standin/quillane_harness.h"

namespace vantel::verbs::agent {
namespace agent_process_test {
namespace {

using verb_kit::testing::Prog;
using verb_kit::testing::RunOutcome;

constexpr char kGw1Sessions[] = R"({"sessions":[
  {"sid":"s-build","name":"build","state":"live","alive":true},
  {"sid":"s-other","name":"other","state":"live","alive":true}]})";
constexpr char kGw2Sessions[] = R"({"sessions":[{"sid":"s-two","name":"two","state":"live","alive":true}]})";

const std::string kQuestion100 = R"({"kind":"question","text":"text here","since":100})";

using verb_kit::testing::Watching;

class AgentProcess : public verb_kit::testing::SessionsProcess {
 protected:
  void SetUp() override {
    verb_kit::testing::SessionsProcess::SetUp();
    ASSERT_FALSE(base::WriteFile(scenario_,
                                 R"({"routes":{"fixture":)" +
                                     base::Quote(vantel::testing::SourceDir() + "/cli/verbs/agent/testdata/agent_routes.json") +
                                     "}}",
                                 0600));
    gw1_ = StartGateway("gw1", kGw1Sessions);
    gw2_ = StartGateway("gw2", kGw2Sessions);
    auto relay = standin::QuillaneStandin::Start({.scenario_json = R"({"ravudid_sockets":{"gw1":)" +
                                                                   base::Quote(Link("gw1")) + R"(,"gw2":)" +
                                                                   base::Quote(Link("gw2")) + "}}"});
    ASSERT_TRUE(relay.ok()) << relay.error().Text();
    relay_ = std::move(*relay);
    WriteBoxes(R"("users": [{"name": "me"}], "last_user": "me")");
    // Both gateways go through relay r1, which the addresses name.
    vantel::testing::ScopedEnv home("HOME", home_.path());
    for (const char* gw : {"gw1", "gw2"}) {
      ASSERT_FALSE(relay_pref::SaveGateway(relay_pref::DefaultDir(), gw, {.relays = {{.id = "r1"}}}, ""));
    }
  }

  // The configuration: boxes gw1 and gw2, each with these members.
  void WriteBoxes(const std::string& members) {
    WriteConfig(base::Sprintf(R"({"quillane_bin": %s, "socket": %s, "last_gateway": "gw1",
      "boxes": {"0000000a": {"id": "0000000a", "gateway_fp": "gw1", %s},
                "0000000b": {"id": "0000000b", "gateway_fp": "gw2", %s}}})",
                              base::Quote(standin::QuillaneBinDir() + "/quillane-cli"),
                              base::Quote(relay_->socket_path()), members, members));
  }

  std::string Link(const std::string& gw) const { return home_.Join(gw + ".sock"); }

  // A daemon stand-in where me may log in with the fixture's key, serving
  // the sessions, reached through gw's link.
  std::unique_ptr<standin::DaemonStandin> StartGateway(const std::string& gw, const std::string& sessions) {
    auto s = client_auth::testkeys::StartStandin(
        R"({"auth":"required","daemon_version":"v0.5.0","login":{"users":{"me":{"enrolled":[")" +
        client_auth::testkeys::PubLine(key_) + R"("]}}},"control":{"session.*":{"reply":)" + sessions + "}}}");
    if (s) {
      ::unlink(Link(gw).c_str());
      EXPECT_EQ(::symlink(s->socket_path().c_str(), Link(gw).c_str()), 0);
    }
    return s;
  }

  base::ProcessSpec AgentSpec(const std::vector<std::string>& args) const {
    base::ProcessSpec how = Launch(args);
    how.dir = home_.path();
    return how;
  }

  static void Cmd(const standin::DaemonStandin& d, const std::string& line) {
    base::Error err = d.Command(line);
    ASSERT_FALSE(err) << line << ": " << err.Text();
  }
  static int Count(const standin::DaemonStandin& d, const std::string& verb) {
    auto log = d.FrameLog();
    int n = 0;
    if (log.ok()) {
      for (const standin::FrameLogLine& l : *log) n += l.dir == "in" && l.kind == "control" && l.verb == verb;
    }
    return n;
  }
  static int Notes(const standin::DaemonStandin& d, const std::string& note) {
    int n = 0;
    for (const std::string& s : client_auth::testkeys::Notes(d)) n += s == note;
    return n;
  }
  static bool WaitNotes(const standin::DaemonStandin& d, const std::string& note, int count = 1) {
    return vantel::testing::Eventually([&] { return Notes(d, note) >= count; });
  }
  // Waits until the gateway's count-th listing was asked for.
  static bool WaitLists(const standin::DaemonStandin& d, int count) {
    return vantel::testing::Eventually([&] { return Count(d, "session.list") >= count; });
  }
  // Waits until the watching run has taken in a listing of the gateway's
  // sessions as they are now: a rename asks for a listing, and once a
  // second one is asked for, the first is done (a gateway's listings run
  // one after another).
  static void Settle(const standin::DaemonStandin& d) {
    ASSERT_TRUE(WaitNotes(d, "watch started"));
    const int before = Count(d, "session.list");
    for (int i = 1; i <= 2; ++i) {
      Cmd(d, R"(watch-event {"sid":"s-none","event":"renamed"})");
      ASSERT_TRUE(WaitLists(d, before + i));
    }
  }
  std::string Hits(const std::string& name = "hits") const { return vantel::testing::ReadFileOrEmpty(home_.Join(name)); }
  bool HitsAre(const std::string& want, const std::string& name = "hits") const {
    return vantel::testing::Eventually([&] { return Hits(name) == want; });
  }

  std::string scenario_ = home_.Join("quillane-scenario.json");
  vantel::testing::ScopedEnv scenario_env_{"QUILLANE_STANDIN_SCENARIO", scenario_};
  std::unique_ptr<standin::DaemonStandin> gw1_, gw2_;
  std::unique_ptr<standin::QuillaneStandin> relay_;
};

TEST_F(AgentProcess, EachAttentionPrintsOnceAndRunsTheCommand) {
  Watching w(AgentSpec({"agent", "--kinds", "question, chat", "--exec", R"(echo "$VANTEL_SID $VANTEL_KIND" >>hits)"}),
            home_.path());
  Settle(*gw1_);
  Settle(*gw2_);
  Cmd(*gw1_, R"(watch-event {"sid":"s-build","event":"attention","attention":)" + kQuestion100 + "}");
  ASSERT_TRUE(w.OutHas("s-build me@gw1#r1/build question \"text here\" -\n")) << w.Out() << w.Err();
  ASSERT_TRUE(HitsAre("s-build question\n"));
  // The same attention again, now by a listing: nothing.
  Cmd(*gw1_, "session-set s-build {\"attention\":" + kQuestion100 + "}");
  Settle(*gw1_);
  // A new since prints again.
  Cmd(*gw1_, R"(session-set s-build {"attention":{"kind":"question","text":"text here","since":200}})");
  Settle(*gw1_);
  ASSERT_TRUE(HitsAre("s-build question\ns-build question\n"));
  Cmd(*gw2_, R"(watch-event {"sid":"s-two","event":"attention","attention":{"kind":"question","text":"other","since":5}})");
  ASSERT_TRUE(HitsAre("s-build question\ns-build question\ns-two question\n"));
  EXPECT_EQ(w.Out(),
            "s-build me@gw1#r1/build question \"text here\" -\n"
            "s-build me@gw1#r1/build question \"text here\" -\n"
            "s-two me@gw2#r1/two question other -\n");
  w.Signal(SIGINT);
  EXPECT_EQ(w.Wait(), 0);
  EXPECT_EQ(w.Err(), "");
}

TEST_F(AgentProcess, OnceSurfacesTheBacklogRunsEveryCommandAndExits) {
  Cmd(*gw1_, "session-set s-build {\"attention\":" + kQuestion100 + "}");
  Cmd(*gw2_, R"(session-set s-two {"attention":{"kind":"question","text":"other","since":5}})");
  struct Case {
    std::vector<std::string> flags;
    std::string out;
  } cases[] = {
      {{}, "s-build me@gw1#r1/build question \"text here\" -\ns-two me@gw2#r1/two question other -\n"},
      {{"--json"},
       R"({"sid":"s-build","addr":"me@gw1#r1/build","kind":"question","text":"text here"})"
       "\n"
       R"({"sid":"s-two","addr":"me@gw2#r1/two","kind":"question","text":"other"})"
       "\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string hits = "hits" + std::to_string(++n);
    std::vector<std::string> args = {"agent", "--once", "--exec", "sleep 0.2; echo \"$VANTEL_ADDR\" >>" + hits};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Watching w(AgentSpec(args), home_.path());
    EXPECT_EQ(w.Wait(), 0) << w.Err();
    EXPECT_EQ(w.Out(), c.out);
    EXPECT_EQ(w.Err(), "");
    // Both commands ran before the end, one after the other.
    EXPECT_EQ(Hits(hits), "me@gw1#r1/build\nme@gw2#r1/two\n");
  }
  EXPECT_EQ(Count(*gw1_, "session.watch"), 0);
}

TEST_F(AgentProcess, ChatPrintsFromAnotherDeviceOnlyOnASessionThisKeyWrites) {
  const std::string fp = client_auth::testkeys::KeygenFingerprint(key_);
  Cmd(*gw1_, R"(session-set s-build {"writer":{"device":"laptop","fp":")" + fp + R"("}})");
  Cmd(*gw1_, R"(session-set s-other {"writer":{"device":"laptop","fp":"SHA256:someone-else"}})");
  Watching w(AgentSpec({"agent", "--gateway", "gw1", "--kinds", "question,chat"}), home_.path());
  Settle(*gw1_);
  auto chat = [&](const std::string& sid, const std::string& device, const std::string& text) {
    Cmd(*gw1_, R"(watch-event {"sid":")" + sid + R"(","event":"chat","chat":{"seq":1,"at":0,"device":")" + device +
                   R"(","text":")" + text + R"("}})");
  };
  chat("s-build", "phone", "hi");
  chat("s-build", "laptop", "from the writer");
  chat("s-other", "phone", "on another key's session");
  // A new writer: chats wait for its fingerprint.
  Cmd(*gw1_, R"(session-set s-build {"writer":{"device":"tablet","fp":"SHA256:tablet"}})");
  Cmd(*gw1_, R"(watch-event {"sid":"s-build","event":"role","role":"writer","by_device":"tablet"})");
  chat("s-build", "phone", "after the role change");
  Cmd(*gw1_, R"(watch-event {"sid":"s-build","event":"attention","attention":{"kind":"question","text":"end","since":1}})");
  ASSERT_TRUE(w.OutHas(" end ")) << w.Out() << w.Err();
  EXPECT_EQ(w.Out(),
            "s-build me@gw1#r1/build chat \"phone: hi\" laptop\n"
            "s-build me@gw1#r1/build question end tablet\n");
  w.Signal(SIGTERM);
  EXPECT_EQ(w.Wait(), 0);
}

TEST_F(AgentProcess, AStoppedDaemonWarnsOnceAndAgainWhenItIsBack) {
  Watching w(AgentSpec({"agent"}), home_.path());
  ASSERT_TRUE(WaitNotes(*gw1_, "watch started"));
  ASSERT_TRUE(WaitNotes(*gw2_, "watch started"));
  (void)gw1_->Stop();
  const std::string head = Prog() + " agent: gw1: watch: ";
  ASSERT_TRUE(w.ErrHas(head)) << w.Err();
  gw1_ = StartGateway("gw1", kGw1Sessions);
  ASSERT_TRUE(gw1_);
  ASSERT_TRUE(w.ErrHas(head + "reconnected\n")) << w.Err();
  ASSERT_TRUE(WaitNotes(*gw1_, "watch started"));
  w.Signal(SIGINT);
  EXPECT_EQ(w.Wait(), 0);
  // A listing that meets the stopped daemon warns of its own (without
  // "watch:"); the watch warns once, then says it is back. Only gw1 warns.
  std::vector<std::string> watch_lines;
  for (const std::string& line : base::strings::Split(base::strings::TrimRight(w.Err(), "\n"), "\n")) {
    EXPECT_EQ(line.rfind(Prog() + " agent: gw1: ", 0), 0u) << w.Err();
    if (line.rfind(head, 0) == 0) watch_lines.push_back(line);
  }
  ASSERT_EQ(watch_lines.size(), 2u) << w.Err();
  EXPECT_NE(watch_lines[0], head + "reconnected");
  EXPECT_EQ(watch_lines[1], head + "reconnected");
  EXPECT_EQ(w.Out(), "");
}

TEST_F(AgentProcess, OnceWithEveryListingFailingIsNoGatewayAnswered) {
  ::unlink(Link("gw1").c_str());
  ::unlink(Link("gw2").c_str());
  RunOutcome o = Run({"agent", "--once"});
  EXPECT_EQ(o.code, 1) << o.err;
  EXPECT_EQ(o.err.rfind(Prog() + " agent: gw1: ", 0), 0u) << o.err;
  EXPECT_NE(o.err.find("\n" + Prog() + " agent: gw2: "), std::string::npos) << o.err;
  const std::string tail = Prog() + " agent: no gateway answered\n";
  ASSERT_GE(o.err.size(), tail.size());
  EXPECT_EQ(o.err.substr(o.err.size() - tail.size()), tail);
  EXPECT_EQ(o.out, "");
}

TEST_F(AgentProcess, OneInterruptEndsTheWatchAndASecondEndsTheProcessAtOnce) {
  struct Case {
    std::string sessions;  // gw1's
    int interrupts;
    int code;
  } cases[] = {
      {kGw1Sessions, 1, 0},
      // A listing that takes long holds the wind-down up: the second interrupt ends it.
      {R"({"sessions":[],"list_delay_ms":5000})", 2, 130},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.interrupts);
    gw1_ = StartGateway("gw1", c.sessions);
    ASSERT_TRUE(gw1_);
    Watching w(AgentSpec({"agent", "--gateway", "gw1"}), home_.path());
    ASSERT_TRUE(WaitNotes(*gw1_, "watch started"));
    ASSERT_TRUE(WaitLists(*gw1_, 1));
    const int closed = Notes(*gw1_, "closed by the client");
    w.Signal(SIGINT);
    // The first one cancelled the watch: its stream is closed.
    ASSERT_TRUE(WaitNotes(*gw1_, "closed by the client", closed + 1)) << w.Err();
    if (c.interrupts == 2) w.Signal(SIGINT);
    EXPECT_EQ(w.Wait(), c.code) << w.Err();
  }
}

TEST_F(AgentProcess, UsageFailures) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"agent", "--kinds", "Question"},
       "agent: --kinds: unknown kind \"Question\" (want a comma list of: question permission idle done waiting "
       "working error chat)"},
      {{"agent", "--kinds", "question,none"},
       "agent: --kinds: unknown kind \"none\" (want a comma list of: question permission idle done waiting working "
       "error chat)"},
      {{"agent", "--kinds", ",,"}, "agent: --kinds names no kind"},
      {{"agent", "stray"}, "agent: unexpected argument(s): stray"},
      {{"agent", "--gateway", "nowhere"}, "agent: unknown gateway \"nowhere\""},
  };
  for (const Case& c : cases) {
    RunOutcome o = Run(c.args);
    EXPECT_EQ(o.code, 2) << o.err;
    EXPECT_EQ(o.err.substr(0, o.err.find('\n')), Prog() + ": " + c.message);
    EXPECT_NE(o.err.find("headless monitor"), std::string::npos) << o.err;  // the page
    EXPECT_EQ(o.out, "");
  }
  EXPECT_EQ(Count(*gw1_, "session.list"), 0);
}

TEST_F(AgentProcess, WithNoSelectedUserThePinnedGatewayIsWatched) {
  WriteBoxes(R"("users": [{"name": "me"}])");  // a user, none selected
  Cmd(*gw1_, "session-set s-build {\"attention\":" + kQuestion100 + "}");
  Cmd(*gw2_, R"(session-set s-two {"attention":{"kind":"question","text":"other","since":5}})");
  RunOutcome o = Run({"--user", "me", "agent", "--once"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "s-build me@gw1#r1/build question \"text here\" -\n");
  EXPECT_EQ(Count(*gw2_, "session.list"), 0);
}

}  // namespace
}  // namespace agent_process_test
}  // namespace vantel::verbs::agent
