// The session-start hook's verb as a whole process: this HOME's generated
// key enrolled for this machine's user on the daemon stand-in that answers
// on the local socket, and the sessions it lists.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/files.h"
#include "base/process.h"
#include "base/testing.h"
#include "cli/internal/routes/client_auth/testkeys_test.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/verb_support/verb_kit/sessions_testutil.h"

namespace vantel::verbs::session_start {
namespace session_start_process_test {
namespace {

using verb_kit::testing::RunOutcome;

constexpr const char* kSID = "5e55104a0000000000000000000000c1";
constexpr const char* kUnnamedSID = "5e55104a0000000000000000000000c2";

std::string OSUser() {
  const passwd* pw = ::getpwuid(::geteuid());
  return pw != nullptr ? pw->pw_name : "";
}

// Sessions, one named with characters a web page would take for markup,
// one without name, writer or viewers.
const std::string kSessions = std::string(R"({"sessions":[{"sid":")") + kSID +
                              R"(","name":"a<b>&c","state":"live","writer":{"kind":"tui","device":"phone"},)"
                              R"("viewers":2,"opened_kind":"agent"},{"sid":")" +
                              kUnnamedSID + R"(","state":"live","opened_kind":"tui"}]})";

class SessionStartProcess : public verb_kit::testing::SessionsProcess {
 protected:
  void SetUp() override {
    SessionsProcess::SetUp();
    generated_ = client_auth::testkeys::Keygen(home_.Join(".vantel"), "id_ed25519", "ed25519");
    WriteConfig(R"({"last_gateway": "local", "gateways": {"local": {"kind": "local"}},
      "boxes": {"0000000a": {"id": "0000000a", "local": true, "name": "devbox", "users": [{"name": "alice"}],
                             "last_user": "alice"}}})");
  }

  // The stand-in serving kSessions to the generated key, the listing held
  // back for list_delay_ms.
  void StartDaemon(int list_delay_ms = 0) {
    std::string reply = kSessions;
    if (list_delay_ms > 0) reply.insert(reply.size() - 1, ",\"list_delay_ms\":" + std::to_string(list_delay_ms));
    StartScenario(R"({"auth":"required","daemon_version":"v0.5.0","login":{"users":{")" + OSUser() +
                  R"(":{"enrolled":[")" + client_auth::testkeys::PubLine(generated_) +
                  R"("]}}},"control":{"session.*":{"reply":)" + reply + "}}}");
  }

  // The program with these words and nothing before them; VANTEL_SID set
  // to sid unless it is empty.
  RunOutcome Internal(const std::vector<std::string>& words, const std::string& sid,
                      const std::vector<std::string>& env = {}) const {
    base::ProcessSpec how = Launch({});
    how.argv = {verb_kit::testing::ProgramBinary()};
    how.argv.insert(how.argv.end(), words.begin(), words.end());
    if (!sid.empty()) how.env.push_back("VANTEL_SID=" + sid);
    // A loaded machine may take more than the second a real hook gets; the
    // case of a late daemon gives the second back.
    how.env.push_back("VANTEL_TEST_SESSION_START_LIMIT_MS=20000");
    how.unset_env.push_back("SSH_AUTH_SOCK");
    for (const std::string& e : env) {
      std::erase(how.unset_env, e.substr(0, e.find('=')));
      how.env.push_back(e);
    }
    base::RunResult r = base::Run(how, std::chrono::steady_clock::now() + verb_kit::testing::kProgramWait);
    return {r.error ? -1 : (r.status.exited() ? r.status.code : -1), r.out, r.err};
  }

  std::string generated_;
};

TEST_F(SessionStartProcess, TellsTheAgentItsSession) {
  StartDaemon();
  const std::string named_text = "Vantel session: " + OSUser() + "@devbox/a<b>&c (sid " + kSID +
                                 ")\nDesktop: System\nWriter: tui phone, viewers 2\nOpened as: agent\n";
  struct Case {
    std::vector<std::string> words;
    std::string sid, out;
  };
  const Case cases[] = {
      {{"__internal", "session-start", "--agent", "cursor"}, kSID,
       "{\"additional_context\":\"Vantel session: " + OSUser() + "@devbox/a\\u003cb\\u003e\\u0026c (sid " + kSID +
           ")\\nDesktop: System\\nWriter: tui phone, viewers 2\\nOpened as: agent\\n\"}\n"},
      {{"__internal", "session-start", "--agent", "claude"}, kSID, named_text},
      {{"__internal", "session-start", "--agent=codex", "extra"}, kSID, named_text},
      {{"__internal", "session-start", "--agent", "cursor", "--agent", "grok"}, kSID, named_text},
      {{"__internal", "session-start", "--agent", "claude"}, kUnnamedSID,
       "Vantel session: " + OSUser() + "@devbox/" + kUnnamedSID + " (sid " + kUnnamedSID +
           ")\nDesktop: System\nWriter: none, viewers 0\nOpened as: human\n"},
  };
  for (const Case& c : cases) {
    RunOutcome r = Internal(c.words, c.sid);
    EXPECT_EQ(r.code, 0) << c.words.back();
    EXPECT_EQ(r.out, c.out) << c.words.back();
    EXPECT_EQ(r.err, "") << c.words.back();
  }
}

TEST_F(SessionStartProcess, ABrokenConfigurationStillGivesTheTextWithTheLocalBox) {
  StartDaemon();
  WriteConfig("{ this is not json");
  RunOutcome r = Internal({"__internal", "session-start", "--agent", "claude"}, kSID);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out.starts_with("Vantel session: " + OSUser() + "@local/a<b>&c (sid " + kSID + ")\n")) << r.out;
}

// Whenever it cannot tell, nothing reaches either stream and the code is 0.
TEST_F(SessionStartProcess, SilentWheneverItCannotTell) {
  StartDaemon();
  const std::vector<std::string> claude = {"__internal", "session-start", "--agent", "claude"};
  struct Case {
    std::string what;
    std::vector<std::string> words;
    std::string sid;
  };
  const Case cases[] = {
      {"upper-case sid", claude, "5E55104A0000000000000000000000C1"},
      {"31 digits", claude, std::string(kSID).substr(0, 31)},
      {"no sid", claude, ""},
      {"not listed", claude, "5e55104a0000000000000000000000ff"},
      {"internal alone", {"__internal"}, kSID},
      {"another internal verb", {"__internal", "session-end", "--agent", "claude"}, kSID},
      {"agent without a value", {"__internal", "session-start", "--agent"}, kSID},
      {"unknown agent", {"__internal", "session-start", "--agent", "gemini"}, kSID},
  };
  for (const Case& c : cases) {
    RunOutcome r = Internal(c.words, c.sid);
    EXPECT_EQ(r.code, 0) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.err, "") << c.what;
  }
  EXPECT_EQ(Requests("session.list").size(), 1u);

  // Without the generated key, an ssh agent holding the enrolled one is
  // not asked.
  client_auth::testkeys::Agent agent(home_.Join("agent.sock"));
  agent.Add(generated_);
  ASSERT_FALSE(base::Rename(generated_, home_.Join("moved_key")));
  RunOutcome no_key = Internal(claude, kSID, {"SSH_AUTH_SOCK=" + agent.sock()});
  EXPECT_EQ(no_key.code, 0);
  EXPECT_EQ(no_key.out, "");
  EXPECT_EQ(no_key.err, "");
  EXPECT_EQ(Requests("session.list").size(), 1u);
}

TEST_F(SessionStartProcess, SilentWhenTheDaemonIsLateOrDown) {
  // A listing later than the limit: the limit is longer than a real hook's
  // second so that, on a loaded machine too, the login is over and the
  // listing asked before it runs out.
  StartDaemon(5000);
  const std::vector<std::string> claude = {"__internal", "session-start", "--agent", "claude"};
  RunOutcome late = Internal(claude, kSID, {"VANTEL_TEST_SESSION_START_LIMIT_MS=3000"});
  EXPECT_EQ(late.code, 0);
  EXPECT_EQ(late.out, "");
  EXPECT_EQ(late.err, "");
  EXPECT_TRUE(WaitForNote("listing delayed by 5000 ms"));

  ASSERT_FALSE(daemon_->Stop());
  RunOutcome down = Internal(claude, kSID);
  EXPECT_EQ(down.code, 0);
  EXPECT_EQ(down.out, "");
  EXPECT_EQ(down.err, "");
}

}  // namespace
}  // namespace session_start_process_test
}  // namespace vantel::verbs::session_start
