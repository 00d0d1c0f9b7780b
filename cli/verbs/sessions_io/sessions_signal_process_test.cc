// `sessions signal` as a whole process against the daemon stand-in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/internal/verb_support/verb_kit/sessions_testutil.h"

namespace vantel::verbs::sessions_io {
namespace sessions_signal_process_test {
namespace {

using verb_kit::testing::RunOutcome;

constexpr const char* kSignalSessions = R"({"sessions":[{"sid":"w1-0001","name":"w1","state":"live","alive":true}]})";

class SessionsSignalProcess : public verb_kit::testing::SessionsProcess {};

TEST_F(SessionsSignalProcess, TheReportIsSentAndStatusShowsItFromTheHook) {
  StartDaemon(kSignalSessions);
  RunOutcome r = Run({"sessions", "signal", "alice@local/w1", "done", "all", "green"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  auto sent = Requests("session.signal");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].raw.find(R"({"sid":"w1-0001","kind":"done","text":"all green"})"), std::string::npos)
      << sent[0].raw;
  RunOutcome status = Run({"sessions", "status", "alice@local/w1", "--json"});
  ASSERT_EQ(status.code, 0) << status.err;
  EXPECT_NE(status.out.find(R"("kind":"done","source":"hook")"), std::string::npos) << status.out;

  RunOutcome typed = Run({"sessions", "signal", "alice@local/w1", "idle", "--notification-type", "idle_prompt"});
  ASSERT_EQ(typed.code, 0) << typed.err;
  EXPECT_NE(Requests("session.signal").back().raw.find(R"({"sid":"w1-0001","kind":"idle","notification_type":"idle_prompt"})"),
            std::string::npos);
}

TEST_F(SessionsSignalProcess, KindsAreMatchedExactly) {
  StartDaemon(kSignalSessions);
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"sessions", "signal", "alice@local/w1", "Done"},
       "unknown kind \"Done\" (want one of: question permission idle done waiting working error none)"},
      {{"sessions", "signal", "alice@local/w1"},
       "sessions signal: needs <addr> <kind> [text ...] (kinds: question permission idle done waiting working error "
       "none)"},
  };
  for (const Case& c : cases) {
    RunOutcome r = Run(c.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(c.want), std::string::npos) << r.err;
  }
  EXPECT_TRUE(Requests("session.signal").empty());
}

}  // namespace
}  // namespace sessions_signal_process_test
}  // namespace vantel::verbs::sessions_io
