// The sessions verbs that change a session, as whole processes: a private
// HOME whose local link leads to the daemon stand-in, alice enrolled with
// the test key, no relay tool.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/strings.h"
#include "base/testing.h"
#include "cli/internal/routes/client_auth/testkeys_test.h"
#include "cli/internal/verb_support/verb_kit/cmd_run_test.h"
#include "cli/internal/verb_support/verb_kit/cmd_test_main.h"
#include "cli/verbs/sessions/sessions_new.h"
#include "cli/internal/verb_support/verb_kit/sessions_testutil.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/sessions/local_session/local_session.h"
#include "cli/internal/routes/local_transport/local_transport.h"
#include "standin/harness.h"

namespace vantel::verbs::sessions {
namespace sessions_write_process_test {
namespace {

using verb_kit::testing::Prog;
using verb_kit::testing::RunOutcome;

// The box's sessions most tests start from: w1 live and written by the test
// key, an unnamed closed vudo session, and an automatically named one; two
// sids share the start "ab".
constexpr const char* kSessions = R"([
  {"sid":"w1-0001","name":"w1","state":"live","alive":true,"writer":{"key":"@alice","kind":"agent"}},
  {"sid":"ab12","name":"","state":"closed","alive":false,"vudo":true},
  {"sid":"ab34","name":"shell-9","name_source":"auto","state":"live","alive":true}])";

class SessionsWriteProcess : public verb_kit::testing::SessionsProcess {
 protected:
  // The stand-in with the sessions above: store holds further members of
  // the sessions' configuration; login further members of alice's login.
  void Start(const std::string& store = "", const std::string& login = "") {
    StartDaemon(std::string(R"({"sessions":)") + kSessions + store + "}", login);
  }
  std::vector<standin::FrameLogLine> Sent(const std::string& verb) const { return Requests(verb); }
  // The hellos of the logins, in order.
  std::vector<std::string> Hellos() const {
    std::vector<std::string> out;
    for (auto& l : Log()) {
      if (l.dir == "in" && l.kind == "auth" && l.raw.find("\"pubkeys\"") != std::string::npos) out.push_back(l.raw);
    }
    return out;
  }
  static std::string FirstLine(const std::string& s) { return s.substr(0, s.find('\n')); }

  std::string Bucket() const { return local_session::sessionStoreKey("local"); }
  std::string Record(const std::string& sid, const std::string& name = "") {
    vantel::testing::ScopedEnv state("VANTEL_STATE_DIR", home_.Join("state"));
    auto s = local_session::Create(Bucket(), "local", "alice", name, 1, sid, "");
    EXPECT_TRUE(s.ok());
    return s.ok() ? (*s)->meta().LocalID : "";
  }
  std::vector<std::string> Records() {
    vantel::testing::ScopedEnv state("VANTEL_STATE_DIR", home_.Join("state"));
    std::vector<std::string> ids;
    // A login may move the route's records into its daemon instance's bucket.
    auto all = local_session::ListAll();
    EXPECT_TRUE(all.ok());
    if (all.ok()) {
      for (auto& [gateway, records] : *all) {
        for (auto& m : records) ids.push_back(m.LocalID);
      }
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  // The program's environment is this process's: no colour or language
  // members in the requests.
  vantel::testing::ScopedEnv lang_{"LANG", std::nullopt};
  vantel::testing::ScopedEnv colorterm_{"COLORTERM", std::nullopt};
};

TEST_F(SessionsWriteProcess, NewNamesTheSessionOnTheCreateConnection) {
  Start();
  RunOutcome r = Run({"sessions", "new", "alice@local", "--name", "w3", "--preset", "phone"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  auto created = Sent("session.new");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_NE(created[0].raw.find(R"("cols":80,"rows":30,"term":"xterm-256color","preset":"phone")"), std::string::npos)
      << created[0].raw;
  auto renamed = Sent("session.rename");
  ASSERT_EQ(renamed.size(), 1u);
  EXPECT_EQ(renamed[0].id, 2u);
  EXPECT_EQ(renamed[0].conn, created[0].conn);
  EXPECT_NE(renamed[0].raw.find(R"({"sid":")" + FirstLine(r.out) + R"(","name":"w3"})"), std::string::npos)
      << renamed[0].raw;
  // The name is a user name now: the address finds the session by it.
  RunOutcome stopped = Run({"sessions", "stop", "alice@local/w3", "--json"});
  EXPECT_EQ(stopped.out, R"({"sid":")" + FirstLine(r.out) + R"(","state":"stopped"})" "\n") << stopped.err;
  // The create login says tui: the listing before it is the verb's own (agent).
  std::vector<std::string> hellos = Hellos();
  ASSERT_GE(hellos.size(), 2u);
  EXPECT_NE(hellos[1].find(R"("client_kind":"tui")"), std::string::npos) << hellos[1];

  const std::size_t listings = Sent("session.list").size();
  RunOutcome agent = Run({"sessions", "new", "alice@local", "--agent"});
  ASSERT_EQ(agent.code, 0) << agent.err;
  hellos = Hellos();
  EXPECT_NE(hellos.back().find(R"("client_kind":"agent")"), std::string::npos) << hellos.back();
  EXPECT_EQ(Sent("session.rename").size(), 1u);  // no name: no rename
  EXPECT_EQ(Sent("session.list").size(), listings);  // and no listing before the creation

  // Without an address the configured box and its user are the target.
  RunOutcome bare = Run({"sessions", "new", "--json"});
  EXPECT_EQ(bare.code, 0) << bare.err;
  EXPECT_NE(bare.out.find(R"(","name":"","gateway":"local","user":"alice"})"), std::string::npos) << bare.out;
}

TEST_F(SessionsWriteProcess, NewRefusesANameAUserGaveAnotherSession) {
  Start();
  RunOutcome r = Run({"sessions", "new", "alice@local", "--name", "w1"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(FirstLine(r.err),
            Prog() + R"(: sessions new: a session named "w1" already exists on this gateway (w1-0001))");
  EXPECT_TRUE(Sent("session.new").empty());
  // An automatic name never blocks.
  RunOutcome autoname = Run({"sessions", "new", "alice@local", "--name", "shell-9"});
  EXPECT_EQ(autoname.code, 0) << autoname.err;
}

TEST_F(SessionsWriteProcess, VudoFirstFallsBackToOneSystemSession) {
  Start(R"(,"new":[{"ok":false,"error":"vudo sessions are not supported by this daemon"}])",
        R"("result":{"vudo_first":true})");
  RunOutcome r = Run({"sessions", "new", "alice@local", "--json"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, Prog() + ": sessions new: vudo unavailable — System session\n");
  auto created = Sent("session.new");
  ASSERT_EQ(created.size(), 2u);
  EXPECT_NE(created[0].raw.find(R"("vudo":true)"), std::string::npos) << created[0].raw;
  EXPECT_EQ(created[1].raw.find("vudo"), std::string::npos) << created[1].raw;
  EXPECT_NE(created[0].conn, created[1].conn);
  EXPECT_EQ(r.out.find("vudo"), std::string::npos) << r.out;

  // --vudo=false asks for no vudo and never falls back.
  RunOutcome plain = Run({"sessions", "new", "alice@local", "--vudo=false"});
  EXPECT_EQ(plain.code, 0) << plain.err;
  created = Sent("session.new");
  ASSERT_EQ(created.size(), 3u);
  EXPECT_EQ(created[2].raw.find("vudo"), std::string::npos) << created[2].raw;
}

TEST_F(SessionsWriteProcess, ARefusedNewSessionPrintsTheDaemonsReason) {
  Start(R"(,"new":[{"ok":false},{"ok":false,"error":"no \u001b[2Jroom"}])");
  RunOutcome bare = Run({"sessions", "new", "alice@local", "--name", "x"});
  EXPECT_EQ(bare.code, 1);
  EXPECT_EQ(bare.out, "");
  EXPECT_EQ(bare.err, Prog() + ": session.new refused: \n");
  RunOutcome reason = Run({"sessions", "new", "alice@local"});
  EXPECT_EQ(reason.code, 1);
  EXPECT_EQ(reason.err, Prog() + ": session.new refused: no ?[2Jroom\n");
  EXPECT_TRUE(Sent("session.rename").empty());
}

TEST_F(SessionsWriteProcess, AVudoThatTheDaemonDroppedIsClosedAndPurged) {
  Start(R"(,"new":[{"drop_vudo":true,"sid":"plain-1"}])");
  RunOutcome r = Run({"sessions", "new", "alice@local", "--vudo", "--name", "x"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, Prog() + ": sessions new --vudo: the daemon is too old for vudo — nothing was left behind\n");
  auto closed = Sent("session.close");
  auto purged = Sent("session.purge");
  ASSERT_EQ(closed.size(), 1u);
  ASSERT_EQ(purged.size(), 1u);
  EXPECT_NE(closed[0].raw.find(R"({"sid":"plain-1"})"), std::string::npos);
  EXPECT_NE(purged[0].raw.find(R"({"sid":"plain-1"})"), std::string::npos);
  EXPECT_TRUE(Sent("session.rename").empty());
}

TEST_F(SessionsWriteProcess, TheRenameAfterASlowVudoCheckHasItsOwnDeadline) {
  // The create connection's replies are given 1.5 s here (5 s in use), and
  // each login and listing takes 0.8 s: the check's login and listing spend
  // more than the create's deadline before the rename is sent.
  vantel::testing::ScopedEnv deadline(kCreateReplyEnv, "1500");
  Start(R"(,"list_delay_ms":800)", R"("verdict_delay_ms":800)");
  RunOutcome r = Run({"sessions", "new", "alice@local", "--vudo", "--name", "x"});
  EXPECT_EQ(r.code, 0) << r.err;
  auto renamed = Sent("session.rename");
  ASSERT_EQ(renamed.size(), 1u);
  EXPECT_NE(renamed[0].raw.find(R"({"sid":")" + FirstLine(r.out) + R"(","name":"x"})"), std::string::npos)
      << renamed[0].raw;
}

TEST_F(SessionsWriteProcess, RenameAndItsRefusal) {
  Start();
  RunOutcome r = Run({"sessions", "rename", "--auto", "alice@local/w1"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "auto-named w1-0001\n");
  auto sent = Sent("session.rename");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].raw.find(R"({"sid":"w1-0001","name":""})"), std::string::npos) << sent[0].raw;

  RunOutcome spaced = Run({"sessions", "rename", "alice@local/ab12", " x "});
  EXPECT_EQ(spaced.out, "renamed ab12\n") << spaced.err;
  sent = Sent("session.rename");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[1].raw.find(R"({"sid":"ab12","name":" x "})"), std::string::npos) << sent[1].raw;
}

TEST_F(SessionsWriteProcess, ARefusedRenameNamesTheProgramOnce) {
  Start(R"(,"rename_error":"x")");
  RunOutcome r = Run({"sessions", "rename", "alice@local/w1", "w9"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, Prog() + ": sessions rename: session.rename: x\n");
}

TEST_F(SessionsWriteProcess, StopAndTheAddressesThatMatchNothing) {
  Start();
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;
    std::string err_head;
  } cases[] = {
      {{"alice@local/w1"}, 0, "stopped w1-0001\n", ""},
      {{"alice@local/ab12", "--json"}, 0, R"({"sid":"ab12","state":"already_stopped"})" "\n", ""},
      {{"alice@local/ab"}, 2, "", Prog() + R"(: sessions stop: session "ab" is ambiguous:)"},
      {{"alice@local/zz"}, 1, "", Prog() + ": sessions stop: no such session alice@local/zz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> args = {"sessions", "stop"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunOutcome r = Run(args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(FirstLine(r.err), c.err_head);
    if (c.code == 2) {
      EXPECT_NE(r.err.find("\n  ab12\n  ab34 (shell-9)\n"), std::string::npos) << r.err;
    }
  }
  // Only the live session was sent a close.
  auto closed = Sent("session.close");
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_NE(closed[0].raw.find(R"({"sid":"w1-0001"})"), std::string::npos);

  // A stopped session answers "already stopped" with nothing sent.
  RunOutcome again = Run({"sessions", "stop", "alice@local/w1"});
  EXPECT_EQ(again.out, "already stopped w1-0001\n") << again.err;
  EXPECT_EQ(Sent("session.close").size(), 1u);
}

TEST_F(SessionsWriteProcess, AnUnknownSshHostIsRefusedBeforeAnyDial) {
  Start();
  RunOutcome r = Run({"sessions", "stop", "--ssh", "nohost", "alice@local/w1"});
  // A route that names nothing is a refused choice, as in every verb.
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, Prog() + R"(: sessions stop: no such ssh host "nohost" — run: )" + Prog() + " ssh add nohost\n");
  EXPECT_EQ(Connections(), 0);
}

TEST_F(SessionsWriteProcess, PurgeRemovesTheSessionAndEveryRecordBoundToIt) {
  Start();
  const std::string one = Record("w1-0001"), two = Record("w1-0001"), other = Record("ab34");
  RunOutcome r = Run({"sessions", "purge", "--json", "alice@local/w1"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, R"({"sid":"w1-0001"})" "\n");
  EXPECT_EQ(Sent("session.close").size(), 1u);
  EXPECT_EQ(Sent("session.purge").size(), 1u);
  EXPECT_EQ(Records(), std::vector<std::string>{other});

  // A listed sid that names a parent folder is purged like any other (its
  // history cache is never touched: see the purge steps' own tests).
}

// The purged session's history cache goes from every store; another
// session's stays.
TEST_F(SessionsWriteProcess, PurgeForgetsTheSessionsHistoryCache) {
  Start();
  const std::string root =
      home_.Join(std::string(build_channel::Names().UserDir)) + "/" + build_channel::StateName("session-cache");
  for (const std::string& dir : {root + "/store-a/w1-0001", root + "/store-b/w1-0001", root + "/store-a/ab34"}) {
    ASSERT_FALSE(base::MkdirAll(dir, 0700));
    for (const char* f : {"/transcript", "/watermark", "/lock"}) ASSERT_FALSE(base::WriteFileAtomic(dir + f, "", 0600));
  }
  RunOutcome r = Run({"sessions", "purge", "alice@local/w1"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(base::Stat(root + "/store-a/w1-0001")->exists);
  EXPECT_FALSE(base::Stat(root + "/store-b")->exists) << "a store left empty goes too";
  EXPECT_TRUE(base::Stat(root + "/store-a/ab34/transcript")->exists);
}

TEST_F(SessionsWriteProcess, ASessionThatEndedMeanwhileIsStoppedOrPurgedAlready) {
  Start(R"(,"refuse":{"session.close":"session not found"})");
  const std::string one = Record("w1-0001"), other = Record("ab34");
  RunOutcome stop = Run({"sessions", "stop", "alice@local/w1"});
  EXPECT_EQ(stop.code, 0) << stop.err;
  EXPECT_EQ(stop.out, "already stopped w1-0001\n");

  RunOutcome purge = Run({"sessions", "purge", "alice@local/w1"});
  EXPECT_EQ(purge.code, 0) << purge.err;
  EXPECT_EQ(purge.out, "purged w1-0001\n");
  EXPECT_EQ(Sent("session.close").size(), 2u);
  EXPECT_TRUE(Sent("session.purge").empty());
  EXPECT_EQ(Records(), std::vector<std::string>{other});  // the verb removes the gone session's records
}

TEST_F(SessionsWriteProcess, AFailedPurgeStepIsReportedWithTheDaemonsLine) {
  Start(R"(,"refuse":{"session.purge":"disk busy"})");
  const std::string one = Record("ab12");
  RunOutcome r = Run({"sessions", "purge", "alice@local/ab12"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, Prog() + ": sessions purge: " + Prog() + ": session.purge: disk busy\n");
  EXPECT_TRUE(Sent("session.close").empty());  // not live
  EXPECT_EQ(Records(), std::vector<std::string>{one});
}

TEST_F(SessionsWriteProcess, PurgeRefusesTheSessionAttachedFromThisDevice) {
  const std::string fp = client_auth::testkeys::KeygenFingerprint(key_);
  Start(R"(,"sessions":[{"sid":"w1-0001","name":"w1","state":"live","alive":true,"connected":true,"attached_fp":")" + fp +
        R"("}])");
  RunOutcome r = Run({"sessions", "purge", "alice@local/w1"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, Prog() +
                       ": sessions purge: w1-0001 is attached from this device — detach it before purging (purge never "
                       "attaches)\n");
  EXPECT_TRUE(Sent("session.close").empty());
  EXPECT_TRUE(Sent("session.purge").empty());
}

TEST_F(SessionsWriteProcess, PurgeOfALocalRecordWhoseSessionTheBoxLost) {
  Start(R"(,"sessions":[{"sid":"../x","name":"odd","state":"closed","alive":false}])");
  const std::string lost = Record("lost-77", "old"), kept = Record("../x");
  RunOutcome r = Run({"sessions", "purge", "alice@local/old"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "purged lost-77\n");
  EXPECT_TRUE(Sent("session.purge").empty());
  EXPECT_EQ(Records(), std::vector<std::string>{kept});

  RunOutcome odd = Run({"sessions", "purge", "alice@local/odd"});
  EXPECT_EQ(odd.code, 0) << odd.err;
  EXPECT_EQ(odd.out, "purged ../x\n");
  EXPECT_TRUE(Records().empty());

  RunOutcome none = Run({"sessions", "purge", "alice@local/zz"});
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.err, Prog() + ": sessions purge: no such session alice@local/zz\n");
}

TEST_F(SessionsWriteProcess, DeliverIsAPersonsSwitch) {
  Start();
  const std::string daemon(build_channel::Names().Daemon);
  RunOutcome bad = Run({"sessions", "deliver", "alice@local/w1", "On"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(FirstLine(bad.err), Prog() + R"(: sessions deliver: "On" is not on or off)");
  EXPECT_EQ(Connections(), 0);

  RunOutcome person = Run({"--role", "person", "sessions", "deliver", "alice@local/w1", "on"});
  EXPECT_EQ(person.code, 0) << person.err;
  EXPECT_EQ(person.out, "w1-0001 deliver=on wake=pty\n");

  RunOutcome agent = Run({"sessions", "deliver", "alice@local/w1", "off"});
  EXPECT_EQ(agent.code, 1);
  EXPECT_EQ(agent.out, "");
  EXPECT_EQ(FirstLine(agent.err), Prog() + ": session.deliver is a person's switch: refused for an agent");
}

TEST_F(SessionsWriteProcess, DeliverOnADaemonThatPredatesIt) {
  Start(R"(,"deliver_error":"unknown verb session.deliver")");
  RunOutcome r = Run({"--role", "person", "sessions", "deliver", "alice@local/w1", "on"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, Prog() + ": the gateway's " + std::string(build_channel::Names().Daemon) +
                       " predates session.deliver; update it\n");
}

}  // namespace
}  // namespace sessions_write_process_test
}  // namespace vantel::verbs::sessions
