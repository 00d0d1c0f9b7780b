// The sessions listing, its front and `sessions status` as whole processes
// against the daemon stand-in on this machine's socket.
#include "cli/cmd/vantel/sessions_list.h"

#include <gtest/gtest.h>

#include "base/strings.h"
#include "cli/cmd/vantel/sessions_testutil.h"

namespace vantel::cmd {
namespace {

using testing::Prog;
using testing::RunOutcome;

// w1 live and written by alice's own key as an agent, an unnamed closed vudo
// session and an automatically named one.
constexpr char kThreeSessions[] = R"({"sessions":[
  {"sid":"aa11w1","name":"w1","state":"live","alive":true,"created_at":0,"output_bytes":-5,
   "writer":{"key":"@alice","kind":"agent"},"wake":"pty",
   "attention":{"kind":"question","app":"ed","progress":0,"text":"pick\tone","since":1700000000}},
  {"sid":"bb22","name":"","state":"closed","vudo":true},
  {"sid":"cc33","name":"shell-7","name_source":"auto","state":"live","alive":true}]})";

class SessionsListing : public testing::SessionsProcess {};

TEST_F(SessionsListing, AMistypedSubVerbIsRefusedBeforeAnythingIsDialled) {
  StartDaemon(kThreeSessions);
  RunOutcome o = Run({"sessions", "stats"});
  EXPECT_EQ(o.code, 2) << o.err;
  const std::string head = Prog() + ": sessions: unknown subcommand or gateway \"stats\"\n\n";
  EXPECT_EQ(o.err.substr(0, head.size()), head) << o.err;
  EXPECT_NE(o.err.find("list the daemon's pty sessions"), std::string::npos) << o.err;  // the page
  EXPECT_EQ(o.out, "");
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

TEST_F(SessionsListing, StatusOfAnAmbiguousOrUnknownSessionIsAUsageFailure) {
  StartDaemon(R"({"sessions":[{"sid":"ab01","name":"x","state":"live"},{"sid":"ab02","state":"live"}]})");
  RunOutcome two = Run({"sessions", "status", "alice@local/ab"});
  EXPECT_EQ(two.code, 2) << two.err;
  EXPECT_NE(two.err.find(Prog() + ": sessions status: session \"ab\" is ambiguous:\n  ab01 (x)\n  ab02\n"),
            std::string::npos)
      << two.err;
  RunOutcome none = Run({"sessions", "status", "alice@local/zz"});
  EXPECT_EQ(none.code, 2) << none.err;
  EXPECT_NE(none.err.find("unknown session \"zz\""), std::string::npos) << none.err;
}

}  // namespace
}  // namespace vantel::cmd
