// `sessions harness` as a whole process against the daemon stand-in: the
// report as the daemon receives it, the precheck's usage failures, and the
// daemon's refusal and its missing verb.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/files.h"
#include "base/process.h"
#include "base/strings.h"
#include "cli/internal/verb_support/verb_kit/sessions_testutil.h"
#include "cli/internal/verb_support/verb_kit/cmd_test_main.h"

namespace vantel::verbs::sessions {

using verb_kit::testing::InChannel;
namespace sessions_harness_process_test {
namespace {

using verb_kit::testing::kProgramWait;
using verb_kit::testing::RunOutcome;

constexpr const char* kHarnessSessions =
    R"({"sessions":[{"sid":"0123456789abcdef0123456789abcdef","name":"w1","state":"live","alive":true}]})";

class HarnessProcess : public verb_kit::testing::SessionsProcess {
 protected:
  // The stand-in with w1 listed; answer is the session.harness entry (empty:
  // none, so the verb is unknown to it).
  void StartWith(const std::string& answer) {
    daemon_ = client_auth::testkeys::StartStandin(
        R"({"auth":"required","daemon_version":"v0.5.0","login":{"users":{"alice":{"enrolled":[")" +
        client_auth::testkeys::PubLine(key_) + R"("]}}},"control":{"session.*":{"reply":)" + kHarnessSessions + "}" +
        (answer.empty() ? "" : R"(,"session.harness":)" + answer) + "}}");
    ASSERT_TRUE(daemon_);
    ::unlink(local_sock_.c_str());
    ASSERT_EQ(::symlink(daemon_->socket_path().c_str(), local_sock_.c_str()), 0);
  }
  // A run from the folder dir.
  RunOutcome RunIn(const std::string& dir, const std::vector<std::string>& args) const {
    base::ProcessSpec how = Launch(args);
    how.dir = dir;
    base::RunResult r = base::Run(how, std::chrono::steady_clock::now() + kProgramWait);
    return {r.error ? -1 : (r.status.exited() ? r.status.code : -1), r.out, r.err};
  }
  std::string Payload(const standin::FrameLogLine& l) const {
    const std::size_t at = l.raw.find(R"("payload":)");
    return at == std::string::npos ? "" : l.raw.substr(at + 10, l.raw.size() - at - 11);
  }
};

TEST_F(HarnessProcess, TheReportCarriesTheCanonicalNameAndAbsolutePaths) {
  StartWith(R"({"reply":{"ok":true}})");
  const std::string p = home_.Join("p");
  ASSERT_FALSE(base::MkdirAll(p, 0700));
  RunOutcome r = RunIn(p, {"sessions", "harness", "alice@local/w1", "My-Harness", "c1", "--start-dir", "."});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  RunOutcome t = RunIn(p, {"sessions", "harness", "--transcript", "../t.jsonl", "alice@local/w1", "codex", "c2",
                           "--start-dir", "/abs/dir"});
  ASSERT_EQ(t.code, 0) << t.err;
  RunOutcome c = RunIn(p, {"sessions", "harness", "alice@local/w1", "codex", "--clear"});
  ASSERT_EQ(c.code, 0) << c.err;
  auto sent = Requests("session.harness");
  ASSERT_EQ(sent.size(), 3u);
  const std::string sid = "0123456789abcdef0123456789abcdef";
  EXPECT_EQ(Payload(sent[0]),
            R"({"sid":")" + sid + R"(","harness":"my-harness","session_id":"c1","start_dir":")" + p + R"("})");
  EXPECT_EQ(Payload(sent[1]), R"({"sid":")" + sid + R"(","harness":"codex","session_id":"c2","start_dir":"/abs/dir",)" +
                                  R"("transcript":")" + home_.path() + R"(/t.jsonl"})");
  EXPECT_EQ(Payload(sent[2]), R"({"sid":")" + sid + R"(","harness":"codex","clear":true})");
}

TEST_F(HarnessProcess, AWrongFormIsAUsageFailureAndNothingIsDialled) {
  StartWith(R"({"reply":{"ok":true}})");
  struct Case {
    std::vector<std::string> words;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"alice@local/w1", "codex", "c1", "--clear"}, "--clear takes no session id, got 3 arguments"},
      {{"alice@local/w1", "codex", "--clear", "--start-dir", "/x"}, "--clear takes no --start-dir or --transcript"},
      {{"alice@local/w1", "codex", "--clear", "--start-dir", ""}, "--start-dir is empty"},
      {{"alice@local/w1", "codex", "c1", "--start-dir", "/x", "--transcript", ""}, "--transcript is empty"},
      {{"alice@local/w1", "codex"}, "needs a <session-id>, or --clear"},
      {{"alice@local/w1"}, "needs <addr> <harness> and a <session-id> --start-dir <dir>, or --clear"},
      {{"alice@local/w1", "codex", "c1"}, "--start-dir is required with a session id"},
      {{"alice@local/w1", ".codex", "c1", "--start-dir", "/x"},
       R"(harness ".codex" does not match ^[a-z0-9][a-z0-9._-]{0,31}$ (for example claude-code, codex, grok))"},
      {{"alice@local/w1", std::string(33, 'a'), "c1", "--start-dir", "/x"},
       "harness \"" + std::string(33, 'a') +
           R"(" does not match ^[a-z0-9][a-z0-9._-]{0,31}$ (for example claude-code, codex, grok))"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"sessions", "harness"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    RunOutcome r = Run(args);
    EXPECT_EQ(r.code, 2) << base::strings::Join(c.words, " ");
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), InChannel("vantel: sessions harness: ") + c.message);
  }
  // A session id that begins with "-" is no flag: the check refuses it.
  RunOutcome dash = Run({"sessions", "harness", "alice@local/w1", "codex", "-c1", "--start-dir", "/x"});
  EXPECT_EQ(dash.code, 2);
  EXPECT_EQ(dash.err.rfind(InChannel("vantel: sessions harness: proto: session.harness: "), 0), 0u) << dash.err;
  EXPECT_EQ(Requests("session.harness").size(), 0u);
  EXPECT_EQ(Requests("session.list").size(), 0u);
}

TEST_F(HarnessProcess, ARefusalAndAMissingVerbExit1) {
  StartWith("");
  RunOutcome old = Run({"sessions", "harness", "alice@local/w1", "codex", "--clear"});
  EXPECT_EQ(old.code, 1);
  EXPECT_EQ(old.err, InChannel("vantel: the gateway's ravudid predates session.harness; update it\n"));
  EXPECT_EQ(Requests("session.harness").size(), 1u);  // never retried

  StartWith(R"({"reply":{"ok":false,"error":"no harness \u001b[1mhere"}})");
  RunOutcome refused = Run({"sessions", "harness", "alice@local/w1", "codex", "--clear"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err.rfind(InChannel("vantel: "), 0), 0u) << refused.err;
  EXPECT_NE(refused.err.find("no harness ?[1mhere"), std::string::npos) << refused.err;
}

}  // namespace
}  // namespace sessions_harness_process_test
}  // namespace vantel::verbs::sessions
