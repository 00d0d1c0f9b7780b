// `notify watch <topic>…` as a whole process against the daemon stand-in's
// subscriptions: the request, the notice lines, every frame as JSON up to
// the end, a daemon without the verb, and a signal during the back-off.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/wait_testutil.h"
#include "cli/internal/verb_support/verb_kit/sessions_testutil.h"

namespace vantel::verbs::notify {
namespace notify_watch_process_test {
namespace {

using verb_kit::testing::RunOutcome;

std::string Prog() { return verb_kit::testing::Prog(); }

class NotifyWatch : public verb_kit::testing::SessionsProcess {
 protected:
  void SetUp() override {
    SessionsProcess::SetUp();
    verb_kit::testing::EnsureTree();
  }
  // The stand-in with the scenario's control entries and unknown verbs
  // answered as an older daemon does.
  void Start(const std::string& control) {
    StartScenario(R"({"auth":"required","daemon_version":"v0.5.0","unknown_verb":"unknown verb: %s",)"
                  R"("login":{"users":{"alice":{"enrolled":[")" +
                  client_auth::testkeys::PubLine(key_) + R"("]}}},"control":)" + control + "}");
  }
  bool WaitForOutput(const Background& b, int lines) const {
    return vantel::testing::Eventually([&] {
      const std::string out = vantel::testing::ReadFileOrEmpty(b.out);
      return std::count(out.begin(), out.end(), '\n') >= lines;
    });
  }
};

// The latest notices: one the selection names, one of a subject it leaves out.
// (Subjects are addresses or project refs, as the selection's check wants:
// a bare "s1" is refused as a usage failure.)
constexpr const char* kSubscribed = R"({"notify.subscribe":{"reply":{"ok":true}},
  "notify.latest":{"reply":{"notices":[
    {"topic":"session.state","subject":"s:w1","at":"2025-03-01T09:00:00Z","fields":{"state":"busy"},"from":{"address":"b1"}},
    {"topic":"session.state","subject":"s:w3","at":"2025-03-01T09:00:01Z","fields":{"state":"idle"},"from":{"address":"b1"}}]}}})";

TEST_F(NotifyWatch, PrintsALineANoticeUntilInterrupted) {
  Start(kSubscribed);
  Background b = RunInBackground("watch", {"notify", "watch", "session.state", "--subject", "s:w1,s:w2"});
  ASSERT_TRUE(WaitForNote("subscribed")) << vantel::testing::ReadFileOrEmpty(b.err);
  EXPECT_EQ(Payloads("notify.subscribe"), std::vector<std::string>{R"({"topics":["session.state"],"subjects":["s:w1","s:w2"]})"});
  ASSERT_TRUE(WaitForOutput(b, 1));
  ASSERT_FALSE(daemon_->Command(
      R"(notice-push {"topic":"t","subject":"s1","at":"2025-03-01T09:30:00Z","fields":{"state":"idle","alive":true},"from":{"address":"b1"}})"));
  ASSERT_FALSE(daemon_->Command(
      R"(notice-push {"topic":"t","subject":"s2","at":"2025-03-01T09:30:01Z","fields":{"n":1000000},"from":{"address":"b1"}})"));
  ASSERT_TRUE(WaitForOutput(b, 3));
  ASSERT_FALSE(b.p->Kill(SIGTERM));
  EXPECT_EQ(Finish(b), 0) << vantel::testing::ReadFileOrEmpty(b.err);
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(b.out),
            "2025-03-01T09:00:00Z session.state s:w1 state=busy from=b1\n"
            "2025-03-01T09:30:00Z t s1 alive=true state=idle from=b1\n"
            "2025-03-01T09:30:01Z t s2 n=1e+06 from=b1\n");
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(b.err), "");
}

TEST_F(NotifyWatch, JSONWritesEveryFrameUpToTheEnd) {
  Start(kSubscribed);
  Background b = RunInBackground("watch", {"notify", "watch", "session.state", "--subject", "s:w1", "--json"});
  ASSERT_TRUE(WaitForNote("subscribed"));
  ASSERT_FALSE(daemon_->Command("notice-error the feed hiccuped"));
  ASSERT_TRUE(WaitForOutput(b, 2));
  // The error frame ended that subscription; it had delivered a notice, so
  // the watch subscribes again at once, and the next stream ends.
  ASSERT_TRUE(WaitForNote("subscribed", 2));
  ASSERT_TRUE(WaitForOutput(b, 3));
  ASSERT_FALSE(daemon_->Command("notice-end"));
  EXPECT_EQ(Finish(b), 0) << vantel::testing::ReadFileOrEmpty(b.err);
  const std::string out = vantel::testing::ReadFileOrEmpty(b.out);
  ASSERT_EQ(std::count(out.begin(), out.end(), '\n'), 4) << out;
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t nl = out.find('\n', at);
    lines.push_back(out.substr(at, nl - at));
    at = nl + 1;
  }
  EXPECT_EQ(lines[0].rfind(R"({"kind":"notice","notice":{)", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(R"("subject":"s:w1")"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], R"({"kind":"error","error":"the feed hiccuped"})");
  EXPECT_EQ(lines[2], lines[0]);
  EXPECT_EQ(lines[3], R"({"kind":"end"})");
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(b.err), Prog() + " notify watch: the feed hiccuped\n");
}

TEST_F(NotifyWatch, ASubjectIsAnAddressOrAProjectRef) {
  Start(kSubscribed);
  RunOutcome r = Run({"notify", "watch", "session.state", "--subject", "s1,s2"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind(Prog() + ": notify watch: protocol: invalid notice: subject \"s1\" is neither an address nor a "
                                 "project ref\n\n",
                        0),
            0u)
      << r.err;
  EXPECT_EQ(Connections(), 0);
}

TEST_F(NotifyWatch, ADaemonWithoutTheVerbEndsItAtOnce) {
  Start("{}");
  RunOutcome r = Run({"notify", "watch", "session.state"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind(Prog() + " notify watch: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("unknown verb: notify.subscribe"), std::string::npos) << r.err;
  EXPECT_EQ(Requests("notify.subscribe").size(), 1u);
}

TEST_F(NotifyWatch, ASignalDuringTheBackOffEndsItCleanly) {
  Start(R"({"notify.subscribe":{"reply":{"ok":true}}})");
  Background b = RunInBackground("watch", {"notify", "watch", "session.state"});
  ASSERT_TRUE(WaitForNote("subscribed"));
  ASSERT_FALSE(daemon_->Command("notice-error not now"));
  // The subscription delivered no notice: the watch waits 3 s before the next.
  ASSERT_TRUE(vantel::testing::Eventually(
      [&] { return vantel::testing::ReadFileOrEmpty(b.err).find("not now") != std::string::npos; }));
  ASSERT_FALSE(b.p->Kill(SIGTERM));
  EXPECT_EQ(Finish(b), 0) << vantel::testing::ReadFileOrEmpty(b.err);
  EXPECT_EQ(Requests("notify.subscribe").size(), 1u);
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(b.out), "");
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(b.err), Prog() + " notify watch: not now\n");
}

}  // namespace
}  // namespace notify_watch_process_test
}  // namespace vantel::verbs::notify
