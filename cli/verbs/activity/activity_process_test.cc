// `vantel activity` as a whole process against the daemon stand-in on this
// HOME's local socket: the session VANTEL_SID names (reached as this
// machine's user, as the local daemon is) or the one an address names
// (reached as alice), its table as a tree and as JSON, and the failures.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli/internal/verb_support/verb_kit/sessions_testutil.h"

namespace vantel::verbs::activity {
namespace activity_process_test {
namespace {

using verb_kit::testing::RunOutcome;

constexpr const char* kW1 = "5e55104a000000000000000000000001";
constexpr const char* kW2 = "2b2b2b2b000000000000000000000002";
constexpr const char* kA = "a0a0a0a0aaaaaaaaaaaaaaaaaaaaaaaa";
constexpr const char* kB = "b1b2b3b4b5b6b7b8b9babbbcbdbebfb0";

// w1's table, written as the program writes records back: itself, a
// working, and a/b blocked on a question, unnamed, on ana's lab box.
const std::string kTable =
    std::string(R"([{"state":"working","since":1700000000,"session":{"box":"local","user":"alice","sid":")") + kW1 +
    R"(","name":"build"}},)" +
    R"({"path":"a","state":"working","since":1700000001,"session":{"box":"local","user":"alice","sid":")" + kA +
    R"(","name":"a"}},)" +
    R"({"path":"a/b","state":"blocked","kind":"question","msg":"pick a database","since":1700000002,)" +
    R"("session":{"box":"lab","user":"ana","sid":")" + kB + R"("}}])";

std::string OSUser() {
  const passwd* pw = ::getpwuid(::geteuid());
  return pw != nullptr ? pw->pw_name : "";
}

class ActivityProcess : public verb_kit::testing::SessionsProcess {
 protected:
  void SetUp() override {
    SessionsProcess::SetUp();
    verb_kit::testing::EnsureTree();
    env_.push_back("LANG=C.UTF-8");
    // Both alice (the addressed box's user) and this machine's user (as whom
    // the local daemon is reached) may log in with the key.
    const std::string key = client_auth::testkeys::PubLine(key_);
    StartScenario(R"({"auth":"required","daemon_version":"v0.5.0","login":{"users":{"alice":{"enrolled":[")" + key +
                  R"("]},")" + OSUser() + R"(":{"enrolled":[")" + key +
                  R"("]}}},"control":{"session.*":{"reply":{"sessions":[)" + R"({"sid":")" + kW1 +
                  R"(","name":"build","state":"live","alive":true,"activity":)" + kTable + "}," +
                  R"({"sid":")" + kW2 + R"(","name":"w2","state":"live","alive":true}]}}}})");
  }

  // A run in the session sid names (empty: outside any).
  RunOutcome RunIn(const std::string& sid, const std::vector<std::string>& args) {
    std::erase_if(env_, [](const std::string& e) { return e.starts_with("VANTEL_SID="); });
    if (!sid.empty()) env_.push_back("VANTEL_SID=" + sid);
    return Run(args);
  }

  // A run whose standard output is /dev/full.
  RunOutcome RunToFullDevice(const std::string& sid, const std::vector<std::string>& args) const {
    base::ProcessSpec how = Launch(args);
    how.env.push_back("VANTEL_SID=" + sid);
    how.argv.insert(how.argv.begin(), {"/bin/sh", "-c", R"(exec "$0" "$@" >/dev/full)"});
    base::RunResult r = base::Run(how, std::chrono::steady_clock::now() + verb_kit::testing::kProgramWait);
    return {r.error ? -1 : (r.status.exited() ? r.status.code : -1), r.out, r.err};
  }

  static std::string Prog() { return verb_kit::testing::Prog(); }
};

const std::string kTree = std::string("working  build  alice@local/5e55104a0000\n") +
                          "  working  a  alice@local/a0a0a0a0aaaa\n" +
                          "    blocked:question    ana@lab/b1b2b3b4b5b6  pick a database\n";

TEST_F(ActivityProcess, ThisSessionsTableAsATreeAndAsJSON) {
  RunOutcome tree = RunIn(kW1, {"activity"});
  EXPECT_EQ(tree.code, 0) << tree.err;
  EXPECT_EQ(tree.out, kTree);
  RunOutcome json = RunIn(kW1, {"activity", "--json"});
  EXPECT_EQ(json.code, 0) << json.err;
  EXPECT_EQ(json.out, R"({"activity":)" + kTable + "}\n");
  EXPECT_EQ(tree.err + json.err, "");
  // Both were read from the local daemon as this machine's user.
  EXPECT_EQ(Requests("session.list").size(), 2u);
}

TEST_F(ActivityProcess, AnAddressedSessionsTable) {
  RunOutcome r = RunIn("", {"activity", "alice@local/build"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, kTree);
  EXPECT_EQ(r.err, "");
}

TEST_F(ActivityProcess, AnEmptyTable) {
  RunOutcome tree = RunIn(kW2, {"activity"});
  EXPECT_EQ(tree.code, 0) << tree.err;
  EXPECT_EQ(tree.out, "");
  RunOutcome json = RunIn(kW2, {"activity", "--json"});
  EXPECT_EQ(json.code, 0) << json.err;
  EXPECT_EQ(json.out, "{\"activity\":[]}\n");
}

TEST_F(ActivityProcess, OutsideASessionWithoutAnAddress) {
  // Upper-case digits, or one digit short, are no session id either.
  for (const std::string& sid : {std::string(), std::string("5E55104A000000000000000000000001"),
                                std::string(kW1).substr(1)}) {
    RunOutcome r = RunIn(sid, {"activity"});
    EXPECT_EQ(r.code, 2) << sid;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(Prog() + ": activity: needs an <addr> outside a " + Prog() + " session\n\n"))
        << r.err;
    EXPECT_NE(r.err.find("Usage:"), std::string::npos) << r.err;
  }
  EXPECT_TRUE(Requests("session.list").empty());
}

TEST_F(ActivityProcess, ASessionTheLocalDaemonDoesNotList) {
  RunOutcome r = RunIn("0123456789abcdef0123456789abcdef", {"activity"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, Prog() + ": activity: this session is not listed on the local " +
                       std::string(build_channel::Names().Daemon) + "\n");
}

TEST_F(ActivityProcess, UsageFailures) {
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  };
  const Case cases[] = {
      {{"activity", "a", "b"}, "activity: takes at most one <addr>, got 2"},
      {{"activity", "--ssh", "h", "--quillane"}, "activity: --ssh and --quillane are mutually exclusive"},
  };
  for (const Case& c : cases) {
    RunOutcome r = RunIn(kW1, c.args);
    EXPECT_EQ(r.code, 2) << c.first_line;
    EXPECT_TRUE(r.err.starts_with(Prog() + ": " + c.first_line + "\n\n")) << r.err;
  }
}

TEST_F(ActivityProcess, HelpNeedsNoConfiguration) {
  WriteConfig("{ not a configuration");
  RunOutcome broken = RunIn(kW1, {"activity"});
  ASSERT_EQ(broken.code, 1);
  EXPECT_NE(broken.err.find("read config"), std::string::npos) << broken.err;
  for (const std::vector<std::string>& args : {std::vector<std::string>{"activity", "-h"},
                                               std::vector<std::string>{"activity", "x", "--help"}}) {
    RunOutcome help = RunIn(kW1, args);
    EXPECT_EQ(help.code, 0) << help.err;
    EXPECT_NE(help.out.find("print a session's activity table (its own state and the sessions it spawned) as a tree"),
              std::string::npos)
        << help.out;
    EXPECT_NE(help.out.find("--json"), std::string::npos) << help.out;
    EXPECT_EQ(help.err, "");
  }
}

TEST_F(ActivityProcess, LostOutputFailsTheRun) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"activity"}, std::vector<std::string>{"activity", "--json"}}) {
    RunOutcome r = RunToFullDevice(kW1, args);
    EXPECT_EQ(r.code, 1) << args.size();
    EXPECT_EQ(r.err, Prog() + ": write stdout: no space left on device\n");
  }
}

}  // namespace
}  // namespace activity_process_test
}  // namespace vantel::verbs::activity
