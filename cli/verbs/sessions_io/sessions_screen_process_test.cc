// `sessions screen` as a whole process against the daemon stand-in, whose
// w1 runs a shell on a real pty.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "cli/internal/verb_support/verb_kit/sessions_testutil.h"

namespace vantel::verbs::sessions_io {
namespace sessions_screen_process_test {
namespace {

using verb_kit::testing::RunOutcome;

constexpr const char* kScreenSessions =
    R"([{"sid":"w1-0001","name":"w1","state":"live","alive":true,"pty":true,"cols":100,"rows":30}])";

class SessionsScreenProcess : public verb_kit::testing::SessionsProcess {
 protected:
  // verbs: further members of the scenario's control replies.
  void Start(const std::string& verbs = "") {
    daemon_ = client_auth::testkeys::StartStandin(
        R"({"auth":"required","daemon_version":"v0.5.0","login":{"users":{"alice":{"enrolled":[")" +
        client_auth::testkeys::PubLine(key_) + R"("]}}},"control":{)" + verbs + (verbs.empty() ? "" : ",") +
        R"("session.*":{"reply":{"sessions":)" + kScreenSessions + "}}}}");
    ASSERT_TRUE(daemon_);
    ::unlink(local_sock_.c_str());
    ASSERT_EQ(::symlink(daemon_->socket_path().c_str(), local_sock_.c_str()), 0);
  }
  // The shell's prompt is on the screen.
  RunOutcome WaitPrompt() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      RunOutcome r = Run({"sessions", "screen", "alice@local/w1", "--format", "text"});
      if ((r.code == 0 && r.out.find("$") != std::string::npos) || std::chrono::steady_clock::now() > until) return r;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
};

TEST_F(SessionsScreenProcess, TextJsonAndAnsiSnapshotsOfTheSameScreen) {
  Start();
  RunOutcome text = WaitPrompt();
  ASSERT_EQ(text.code, 0) << text.err;
  EXPECT_EQ(text.err, "");
  ASSERT_FALSE(text.out.empty());
  EXPECT_EQ(text.out.back(), '\n');
  EXPECT_EQ(text.out.find('\x1b'), std::string::npos);
  auto sent = Requests("session.screen");
  ASSERT_FALSE(sent.empty());
  EXPECT_NE(sent.back().raw.find(R"({"sid":"w1-0001","format":"text"})"), std::string::npos) << sent.back().raw;

  RunOutcome json = Run({"sessions", "screen", "--json", "alice@local/w1", "--format", "text"});
  ASSERT_EQ(json.code, 0) << json.err;
  const std::string head = R"({"cols":100,"rows":30,"cursor_x":)";
  ASSERT_EQ(json.out.substr(0, head.size()), head) << json.out;
  EXPECT_NE(json.out.find(R"(,"alt":false,"offset":)"), std::string::npos);
  EXPECT_NE(json.out.find(R"(,"format":"text","payload":")" + base::base64::Encode(text.out) + "\"}\n"),
            std::string::npos)
      << json.out;

  RunOutcome ansi = Run({"sessions", "screen", "alice@local/w1"});
  ASSERT_EQ(ansi.code, 0) << ansi.err;
  EXPECT_EQ(ansi.out.substr(0, 7), "\x1b[H\x1b[2J");
  EXPECT_NE(Requests("session.screen").back().raw.find(R"({"sid":"w1-0001","format":"ansi"})"), std::string::npos);
}

TEST_F(SessionsScreenProcess, UsageFailuresExitTwoBeforeAnythingIsDialled) {
  Start();
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"sessions", "screen"}, "sessions screen: takes exactly one <addr>, got 0"},
      {{"sessions", "screen", "a", "b"}, "sessions screen: takes exactly one <addr>, got 2"},
      {{"sessions", "screen", "alice@local/w1", "--format", "html"},
       "sessions screen: --format must be ansi or text, got \"html\""},
      {{"sessions", "screen", "alice@local/w1", "--ssh", "h", "--quillane"}, "mutually exclusive"},
  };
  for (const Case& c : cases) {
    RunOutcome r = Run(c.args);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find(c.want), std::string::npos) << r.err;
  }
  EXPECT_TRUE(Requests("session.screen").empty());
}

TEST_F(SessionsScreenProcess, ADaemonWithoutTheVerbGetsTheReadAdvice) {
  Start(R"("session.screen":{"reply":{"error":"unknown verb \"session.screen\""}})");
  RunOutcome r = Run({"sessions", "screen", "alice@local/w1"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(verb_kit::testing::InChannel(": the gateway's ravudid predates session.screen; use `sessions "
                                                    "read`/`attach` (text) until it is updated\n")),
            std::string::npos)
      << r.err;
}

TEST_F(SessionsScreenProcess, SilenceAfterAPlainSnapshotEndsAtTheDeadline) {
  Start();
  ASSERT_EQ(WaitPrompt().code, 0);
  ASSERT_FALSE(daemon_->Command("screen-silent on"));
  RunOutcome r = Run({"sessions", "screen", "alice@local/w1", "--format", "text"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("$"), std::string::npos);  // the snapshot came before the silence
  EXPECT_NE(r.err.find(": "), std::string::npos) << r.err;
  // One JSON object ends a one-shot run at once, silence or not.
  RunOutcome json = Run({"sessions", "screen", "alice@local/w1", "--json"});
  EXPECT_EQ(json.code, 0) << json.err;
  ASSERT_FALSE(daemon_->Command("screen-silent off"));
}

}  // namespace
}  // namespace sessions_screen_process_test
}  // namespace vantel::verbs::sessions_io
