// The pure parts of the sessions verbs that change a session: their usage
// checks, requests and printed lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/io.h"
#include "base/testing.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_test_main.h"
#include "cli/verbs/sessions/sessions_deliver.h"
#include "cli/verbs/sessions/sessions_new.h"
#include "cli/verbs/sessions/sessions_purge.h"
#include "cli/verbs/sessions/sessions_rename.h"
#include "cli/verbs/sessions/sessions_stop.h"
#include "cli/internal/routes/addr/addr.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/routes/route/control_exchange.h"

namespace vantel::verbs::sessions {
namespace sessions_write_test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using verb_kit::testing::EnsureTree;
using verb_kit::testing::Prog;
using Words = std::vector<std::string>;

class SessionsWrite : public ::testing::Test {
 protected:
  void SetUp() override { EnsureTree(); }
  // The first line of standard error (a usage failure's diagnosis).
  std::string FirstErrLine() const {
    const std::string& e = err_.data();
    return e.substr(0, e.find('\n'));
  }
  base::StringWriter out_, err_;
  verb_kit::ScopedStdio stdio_{&out_, &err_};
};

TEST_F(SessionsWrite, UsageFailuresOfEachVerb) {
  struct Case {
    std::string word;
    Words args;
    std::string line;  // after "<program>: "; empty: accepted
  } cases[] = {
      {"stop", {"a@b/c", "--ssh", "h", "--quillane"}, "sessions stop: --ssh and --quillane are mutually exclusive"},
      {"stop", {"a@b/c", "a@b/d"}, "sessions stop: takes exactly one <addr>, got 2"},
      {"stop", {"--json", "a@b/c"}, ""},
      {"purge", {}, "sessions purge: takes exactly one <addr>, got 0"},
      {"purge", {"a@b/c", "--json"}, ""},
      {"deliver", {"a@b/c", "On"}, "sessions deliver: \"On\" is not on or off"},
      {"deliver", {"a@b/c"}, "sessions deliver: needs <addr> on|off, got 1 arguments"},
      {"deliver", {"a@b/c", "off"}, ""},
      {"rename", {"--auto", "a@b/c", "name"}, "sessions rename: takes <addr> <name>, or --auto <addr>; got 2 arguments"},
      {"rename", {"a@b/c"}, "sessions rename: takes <addr> <name>, or --auto <addr>; got 1 arguments"},
      {"rename", {"a@b/c", " \t "}, "sessions rename: an empty name — use --auto to clear it"},
      {"rename", {"a@b/c", " x "}, ""},
      {"rename", {"a@b/c", "--auto"}, ""},
      {"new", {"--cols", "0"}, "sessions new: --cols/--rows must be 1..65535"},
      {"new", {"--preset", "phone", "--rows", "65536"}, "sessions new: --cols/--rows must be 1..65535"},
      {"new", {"--preset", "Phone"}, "sessions new: --preset must be default or phone, got \"Phone\""},
      {"new", {"--preset", ""}, ""},
      {"new", {"--like", "a@b/c", "a@b"}, "sessions new: --like names the source; it takes no <addr>"},
      {"new", {"a@b", "c@d", "e@f"}, "sessions new: unexpected argument(s): c@d e@f"},
      {"new", {"--ssh", "h", "--quillane"}, "sessions new: --ssh and --quillane are mutually exclusive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word + " " + ::testing::PrintToString(c.args));
    err_ = {};
    bool stop = false;
    int code = 0;
    if (c.word == "stop") {
      sessions_io::SessionsArgs a = ParseSessionsStop(c.args);
      stop = a.stop, code = a.code;
    } else if (c.word == "purge") {
      PurgeArgs p = ParseSessionsPurge(c.args);
      stop = p.a.stop, code = p.a.code;
    } else if (c.word == "rename") {
      RenameArgs r = ParseSessionsRename(c.args);
      stop = r.a.stop, code = r.a.code;
    } else if (c.word == "deliver") {
      DeliverArgs d = ParseSessionsDeliver(c.args);
      stop = d.a.stop, code = d.a.code;
    } else {
      NewArgs n = ParseSessionsNew(c.args);
      stop = n.a.stop, code = n.a.code;
    }
    if (c.line.empty()) {
      EXPECT_FALSE(stop);
      EXPECT_EQ(err_.data(), "");
      continue;
    }
    EXPECT_TRUE(stop);
    EXPECT_EQ(code, 2);
    EXPECT_EQ(FirstErrLine(), Prog() + ": " + c.line);
    EXPECT_THAT(err_.data(), HasSubstr("\n\nUsage:")) << err_.data();
  }
}

TEST_F(SessionsWrite, TheNewRequestTakesThePresetThenTheGivenSize) {
  auto env = [](const std::string& name) { return name == "LANG" ? std::string("C.UTF-8") : std::string(); };
  struct Case {
    Words args;
    std::uint16_t cols, rows;
    std::string preset;
  } cases[] = {
      {{}, 120, 40, "default"},
      {{"--preset", "phone"}, 80, 30, "phone"},
      {{"--preset", "phone", "--cols", "100"}, 100, 30, "phone"},
      {{"--preset", ""}, 120, 40, ""},
      {{"--rows", "40", "--preset", "phone"}, 80, 40, "phone"},  // a default value given counts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    NewArgs n = ParseSessionsNew(c.args);
    ASSERT_FALSE(n.a.stop) << err_.data();
    protocol::SessionNewRequest req = NewSessionRequest(n, env, false);
    EXPECT_EQ(req.cols, c.cols);
    EXPECT_EQ(req.rows, c.rows);
    EXPECT_EQ(req.preset, c.preset);
    EXPECT_EQ(req.term, "xterm-256color");
    EXPECT_EQ(req.lang, "C.UTF-8");
    EXPECT_EQ(req.color_term, "");
    EXPECT_FALSE(req.shell.has_value());
  }
  NewArgs n = ParseSessionsNew({"--preset", "phone", "--shell", "/bin/zsh", "--vudo=false"});
  EXPECT_TRUE(n.given.count("vudo"));
  EXPECT_FALSE(n.vudo);
  EXPECT_EQ(base::json::Marshal(NewSessionRequest(n, [](const std::string&) { return std::string(); }, true)).value(),
            R"({"shell":"/bin/zsh","cols":80,"rows":30,"term":"xterm-256color","preset":"phone","vudo":true})");
}

TEST_F(SessionsWrite, OnlyAUserNameBlocksANewName) {
  std::vector<protocol::SessionInfo> listed(3);
  listed[0].sid = "a1", listed[0].name = "w1", listed[0].name_source = "auto";
  listed[1].sid = "b2", listed[1].name = "w1";
  listed[2].sid = "c3", listed[2].name = "w2";
  EXPECT_EQ(CheckNameFree("w1", listed).Text(), R"(a session named "w1" already exists on this gateway (b2))");
  listed.erase(listed.begin() + 1);
  EXPECT_FALSE(CheckNameFree("w1", listed));
  EXPECT_FALSE(CheckNameFree("W2", listed));
}

TEST_F(SessionsWrite, RefusalsOfANewSession) {
  const std::string daemon(build_channel::Names().Daemon);
  EXPECT_EQ(CreateRefusalLine(kVudoUnsupported), "sessions new --vudo: vudo sessions are not supported by this daemon");
  EXPECT_EQ(CreateRefusalLine(NoVudoHostText()),
            "sessions new --vudo: no vudo host: this user is not logged into the desktop, or has not logged in again "
            "since " + daemon + " was installed — log into that user's desktop (or log in again if " + daemon +
                " was installed since) and retry");
  EXPECT_EQ(CreateRefusalLine("disk \x1b[2Jfull"), "session.new refused: disk ?[2Jfull");
}

TEST_F(SessionsWrite, PrintedLines) {
  base::StringWriter out;
  EXPECT_EQ(StopVerbSuccess(out, false, "s1", kStopped), 0);
  EXPECT_EQ(StopVerbSuccess(out, false, "s2", kAlreadyStopped), 0);
  EXPECT_EQ(StopVerbSuccess(out, true, "s3", kStopped), 0);
  EXPECT_EQ(StopVerbSuccess(out, true, "s4", kAlreadyStopped), 0);
  EXPECT_EQ(PurgeVerbSuccess(out, false, "s5"), 0);
  EXPECT_EQ(PurgeVerbSuccess(out, true, "s6"), 0);
  EXPECT_EQ(out.data(),
            "stopped s1\nalready stopped s2\n"
            R"({"sid":"s3","state":"stopped"})" "\n" R"({"sid":"s4","state":"already_stopped"})" "\n"
            "purged s5\n" R"({"sid":"s6"})" "\n");

  NewArgs plain = ParseSessionsNew({"--name", "w3"});
  NewArgs json = ParseSessionsNew({"--name", "w3", "--json"});
  base::StringWriter created;
  PrintSessionResult(created, "s7", "local", "alice", false, plain);
  PrintSessionResult(created, "s7", "local", "alice", false, json);
  PrintSessionResult(created, "s7", "local", "alice", true, json);
  EXPECT_EQ(created.data(), "s7\n"
                            R"({"sid":"s7","name":"w3","gateway":"local","user":"alice"})" "\n"
                            R"({"sid":"s7","name":"w3","gateway":"local","user":"alice","vudo":true})" "\n");

  // A sid comes from the daemon: printed plainly, it is made safe first.
  base::StringWriter odd;
  StopVerbSuccess(odd, false, "s\x1b]0;x\a", kStopped);
  PurgeVerbSuccess(odd, false, "s\x1b[2J");
  PrintSessionResult(odd, "s\r9", "local", "alice", false, plain);
  EXPECT_EQ(odd.data(), "stopped s?]0;x?\npurged s?[2J\ns?9\n");

  EXPECT_EQ(DeliverLine({.sid = "s8", .deliver = "on", .wake = "pty"}), "s8 deliver=on wake=pty\n");
  EXPECT_EQ(DeliverLine({.sid = "s\x1b" "8", .deliver = "off"}), "s?8 deliver=off wake=—\n");
}

TEST_F(SessionsWrite, FailureLinesCarryTheProgramOnce) {
  EXPECT_EQ(StopFailureLine(Prog() + ": session.close: busy"), 1);
  EXPECT_EQ(RenameFailureLine(route::refusalError("session.rename", "x").Text()), 1);
  EXPECT_EQ(RenameFailureLine("no such ssh host"), 1);
  EXPECT_EQ(err_.data(), Prog() + ": sessions stop: session.close: busy\n" + Prog() +
                             ": sessions rename: session.rename: x\n" + Prog() + ": sessions rename: no such ssh host\n");

  const std::string daemon(build_channel::Names().Daemon);
  EXPECT_EQ(ExplainDeliverError(base::Error::New("unknown verb session.deliver")),
            "the gateway's " + daemon + " predates session.deliver; update it");
}

TEST_F(SessionsWrite, AMatchFailureIsNoSuchSessionAUsageFailureOrTheListingsLine) {
  struct Case {
    base::Error err;
    int code;
    std::string first_line;
  } cases[] = {
      {addr::NewResolveError({.Part = "session", .Input = "zz", .Err = addr::kErrUnknown}), 1,
       Prog() + ": sessions stop: no such session alice@local/zz"},
      {addr::NewResolveError({.Part = "session", .Input = "ab", .Candidates = {"ab1 (x)", "ab2"}, .Err = addr::kErrAmbiguous}),
       2, Prog() + ": sessions stop: session \"ab\" is ambiguous:"},
      {addr::NewResolveError({.Part = "gateway", .Input = "q", .Err = addr::kErrUnknown}), 2,
       Prog() + ": sessions stop: unknown gateway \"q\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_line);
    err_ = {};
    sessions_io::SessionsArgs a = ParseSessionsStop({"alice@local/zz"});
    EXPECT_EQ(VerbMatchFailure("stop", a, "alice@local/zz", c.err), c.code);
    EXPECT_EQ(FirstErrLine(), c.first_line);
  }
  err_ = {};
  sessions_io::SessionsArgs a = ParseSessionsStop({"alice@local/zz"});
  EXPECT_EQ(VerbMatchFailure("stop", a, "alice@local/zz", base::Error::Wrap("read: EOF", {route::kErrInternal})), 1);
  EXPECT_EQ(err_.data(), Prog() + ": sessions stop: read: EOF\n");
}

TEST_F(SessionsWrite, LocalRecordsMatchByNameOrByTheOneRemoteSid) {
  auto rec = [](std::string id, std::string name, std::string sid, std::string source = "") {
    local_session::Meta m;
    m.LocalID = std::move(id), m.Name = std::move(name), m.PtySid = std::move(sid), m.NameSource = std::move(source);
    return m;
  };
  const std::vector<local_session::Meta> one_sid = {rec("l1", "", "ab12"), rec("l2", "", "ab12"), rec("l3", "", "ab12")};
  const std::vector<local_session::Meta> two_sids = {rec("l1", "", "ab12"), rec("l2", "", "ab34")};
  const std::vector<local_session::Meta> named = {rec("l1", "w9", "ab12", "auto"), rec("l2", "w9", "cd34")};
  struct Case {
    const char* name;
    std::string query;
    const std::vector<local_session::Meta>* records;
    std::string want_id;  // empty: fails
    bool ambiguous;
  } cases[] = {
      {"three records of one session", "ab", &one_sid, "l1", false},
      {"two sessions share the prefix", "ab", &two_sids, "", true},
      {"a user name wins over an auto name", "w9", &named, "l2", false},
      {"a full sid", "ab34", &two_sids, "l2", false},
      {"nothing", "zz", &two_sids, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<local_session::Meta> m = MatchLocalSession(c.query, *c.records);
    if (c.want_id.empty()) {
      ASSERT_FALSE(m.ok());
      const addr::ResolveError* re = base::As<addr::ResolveError>(m.error());
      ASSERT_NE(re, nullptr);
      EXPECT_EQ(re->Part, "session");
      EXPECT_EQ(base::Is(m.error(), addr::kErrAmbiguous), c.ambiguous);
      EXPECT_EQ(base::Is(m.error(), addr::kErrUnknown), !c.ambiguous);
      continue;
    }
    ASSERT_TRUE(m.ok()) << m.error().Text();
    EXPECT_EQ(m->LocalID, c.want_id);
  }
}

}  // namespace
}  // namespace sessions_write_test
}  // namespace vantel::verbs::sessions
