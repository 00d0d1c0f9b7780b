// `sessions new --like` as a whole process against the daemon stand-in,
// whose created sessions run /bin/sh on a real pty with a prompt that
// carries the shell-integration prompt-start mark.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/base64.h"
#include "cli/internal/verb_support/verb_kit/sessions_testutil.h"
#include "cli/internal/verb_support/verb_kit/cmd_test_main.h"

namespace vantel::verbs::sessions {

using verb_kit::testing::InChannel;
namespace sessions_new_like_process_test {
namespace {

using verb_kit::testing::RunOutcome;

constexpr const char* kLikeSessions = R"({"sessions":[
  {"sid":"w1-0001","name":"w1","state":"live","alive":true,"cols":80,"rows":30,
   "attention":{"kind":"idle","app":"tool"}},
  {"sid":"w2-0002","name":"w2","state":"live","alive":true,"cols":80,"rows":24,"vudo":false}]})";

class NewLikeProcess : public verb_kit::testing::SessionsProcess {
 protected:
  void SetUp() override {
    SessionsProcess::SetUp();
    WriteConfig(R"({"last_gateway": "local", "gateways": {"local": {"kind": "local"}},
      "trell_launch": {"tool": "tool -r"},
      "boxes": {"0000000a": {"id": "0000000a", "local": true, "users": [{"name": "alice"}], "last_user": "alice"}}})");
    daemon_ = client_auth::testkeys::StartStandin(
        R"({"auth":"required","daemon_version":"v0.5.0","login":{"users":{"alice":{"enrolled":[")" +
        client_auth::testkeys::PubLine(key_) +
        R"("]}}},"pty":{"env":{"PS1":"\u001b]133;A\u0007$ "}},"control":{"session.*":{"reply":)" + kLikeSessions +
        "}}}");
    ASSERT_TRUE(daemon_);
    ::unlink(local_sock_.c_str());
    ASSERT_EQ(::symlink(daemon_->socket_path().c_str(), local_sock_.c_str()), 0);
  }
  std::vector<std::string> Typed() const {
    std::vector<std::string> out;
    for (const standin::FrameLogLine& l : Requests("session.input")) {
      base::Result<std::string> b = base::base64::Decode(l.json["payload"]["bytes"].text());
      out.push_back(b.ok() ? *b : "?");
    }
    return out;
  }
  int PtyStreams() const {
    int n = 0;
    for (const standin::FrameLogLine& l : Log()) {
      if (l.dir == "in" && l.kind == "init" && l.raw.find(R"("kind":"pty")") != std::string::npos) ++n;
    }
    return n;
  }
};

TEST_F(NewLikeProcess, TheNewSessionTakesThePresetAndItsProgramIsTypedAtTheFirstPrompt) {
  RunOutcome r = Run({"sessions", "new", "--like", "alice@local/w1"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  auto created = Requests("session.new");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_NE(created[0].raw.find(R"("cols":80,"rows":30,)"), std::string::npos) << created[0].raw;
  EXPECT_NE(created[0].raw.find(R"("preset":"phone"})"), std::string::npos) << created[0].raw;
  auto typed = Requests("session.input");
  ASSERT_EQ(typed.size(), 1u);
  EXPECT_EQ(Typed(), std::vector<std::string>{"tool -r\r"});
  const std::string sid = r.out.substr(0, r.out.find('\n'));
  EXPECT_EQ(r.out, sid + "\n");
  EXPECT_NE(typed[0].raw.find(R"("sid":")" + sid + "\""), std::string::npos) << typed[0].raw;
}

TEST_F(NewLikeProcess, NothingIsTypedWithoutAStartCommand) {
  struct Case {
    std::vector<std::string> args;
    std::string size;
  };
  const std::vector<Case> cases = {
      {{"sessions", "new", "--like", "alice@local/w1", "--launch=false"}, R"("cols":80,"rows":30)"},
      // No attention record: no program to start; 80x24 is not the phone's size.
      {{"sessions", "new", "--like", "alice@local/w2"}, R"("cols":120,"rows":40)"},
      {{"sessions", "new", "--like", "alice@local/w2", "--preset", "phone"}, R"("cols":80,"rows":30)"},
  };
  for (const Case& c : cases) {
    const int streams = PtyStreams();
    RunOutcome r = Run(c.args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(PtyStreams(), streams) << c.args.back();
    auto created = Requests("session.new");
    ASSERT_FALSE(created.empty());
    EXPECT_NE(created.back().raw.find(c.size), std::string::npos) << created.back().raw;
  }
  EXPECT_TRUE(Requests("session.input").empty());
}

TEST_F(NewLikeProcess, AnUnknownSourceCreatesNothing) {
  RunOutcome r = Run({"sessions", "new", "--like", "alice@local/nope"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.rfind(InChannel("vantel: sessions new --like: "), 0), 0u) << r.err;
  EXPECT_TRUE(Requests("session.new").empty());
  RunOutcome bad = Run({"sessions", "new", "--like", "alice@local/w1", "alice@local"});
  EXPECT_EQ(bad.code, 2);
}

}  // namespace
}  // namespace sessions_new_like_process_test
}  // namespace vantel::verbs::sessions
