// `notify follow` as a whole process against the daemon stand-in: a child
// session's notifications queued on this session, its activity relayed,
// the end when it closes, a signal while the daemon hangs, the origin its
// logins carry, and a newer daemon's pointer to the notices.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "cli/verbs/notify/notify_testutil.h"

namespace vantel::verbs::notify {
namespace notify_follow_process_test {
namespace {

using testing::kOwnSID;
using testing::kW2SID;
using testing::Program;
using testing::RunOutcome;

// w2 was created by this session.
const std::string kChild = std::string(R"({"sessions":[{"sid":")") + kW2SID +
                           R"(","name":"w2","state":"live","alive":true,"created_by":{"sid":")" + kOwnSID + R"("}}]})";
constexpr const char* kHostFP = "SHA256:labhostfingerprint";

class NotifyFollow : public testing::NotifyProcess {
 protected:
  void SetUp() override {
    NotifyProcess::SetUp();
    // The local box is named lab and pinned to its daemon's fingerprint.
    WriteConfig(std::string(R"({"last_gateway": "local", "gateways": {"local": {"kind": "local"}},
      "boxes": {"0000000a": {"id": "0000000a", "local": true, "name": "lab", "host_fp": ")") +
                kHostFP + R"(", "users": [{"name": "alice"}], "last_user": "alice"}}})");
    env_ = {std::string("VANTEL_SID=") + kOwnSID};
  }
  void StartGeneration(const std::string& notify_reply, const std::string& members = "") {
    Start(kChild, notify_reply,
          {.members = members, .login_result = std::string(R"({"host_fp":")") + kHostFP + R"("})"});
  }
  void Event(const std::string& words) { ASSERT_FALSE(daemon_->Command(std::string("session-event ") + kW2SID + " " + words)); }
};

TEST_F(NotifyFollow, RelaysNotificationsAndActivityUntilTheChildCloses) {
  StartGeneration("{}");
  Background b = RunInBackground("follow", {"notify", "follow", "alice@local/w2"});
  ASSERT_TRUE(WaitForNote("watch started")) << vantel::testing::ReadFileOrEmpty(b.err);

  Event(R"(notify {"id":"01JAAAAAAAAAAAAAAAAAAAAAA1","code":"done","from":"x@elsewhere/2b2b2b2b","at":"2025-03-01T09:30:00Z"})");
  ASSERT_TRUE(WaitForRequests("notify.enqueue", 1)) << vantel::testing::ReadFileOrEmpty(b.err);
  EXPECT_EQ(Payloads("notify.enqueue").front(),
            std::string(R"({"origin_sid":")") + kOwnSID +
                R"(","notification":{"id":"01JAAAAAAAAAAAAAAAAAAAAAA1","code":"done","from":"alice@local/)" +
                std::string(kW2SID).substr(0, 8) + R"(","at":"2025-03-01T09:30:00Z"}})");

  // The child's own record (no path) names the box it is on; a record of a
  // program further down keeps its own.
  Event(R"(activity [{"state":"running","app":"build","since":1,"session":{}},)"
        R"({"path":"1.2","state":"idle","since":2,"session":{"sid":"deeper"}}])");
  ASSERT_TRUE(WaitForRequests("activity.report", 1)) << vantel::testing::ReadFileOrEmpty(b.err);
  const base::json::Value report = Requests("activity.report").front().json["payload"];
  EXPECT_EQ(report["origin_sid"].text(), kOwnSID);
  EXPECT_EQ(report["child_created_by"].text(), kOwnSID);
  EXPECT_EQ(report["child"]["sid"].text(), kW2SID);
  const std::string child_fp = report["child"]["gateway_fp"].text();
  EXPECT_FALSE(child_fp.empty());
  EXPECT_EQ(report["child"]["box"].text(), "lab");
  ASSERT_EQ(report["records"].size(), 2u);
  EXPECT_EQ(report["records"][0]["session"]["gateway_fp"].text(), child_fp);
  EXPECT_EQ(report["records"][0]["session"]["box"].text(), "lab");
  EXPECT_EQ(report["records"][1]["session"].Find("box"), nullptr);
  EXPECT_EQ(report["records"][1]["session"]["sid"].text(), "deeper");

  Event("closed");
  EXPECT_EQ(Finish(b), 0) << vantel::testing::ReadFileOrEmpty(b.err);
  const std::vector<standin::FrameLogLine> reports = Requests("activity.report");
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1].json["payload"].Find("records"), nullptr) << reports[1].raw;
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(b.out), "");
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(b.err), "");

  // Every login of the run says it comes from this session.
  const std::string origin = std::string(R"(hello origin {"origin_sid":")") + kOwnSID +
                             R"(","origin_gateway":"lab","origin_gateway_fp":")" + kHostFP + R"("})";
  const std::vector<std::string> origins = HelloOrigins();
  ASSERT_FALSE(origins.empty());
  EXPECT_EQ(origins, std::vector<std::string>(origins.size(), origin));
}

TEST_F(NotifyFollow, ASignalWhileTheDaemonHangsEndsWithinTheExitBound) {
  StartGeneration("{}", R"("faults":{"silent_verbs":["activity.report"]})");
  Background b = RunInBackground("follow", {"notify", "follow", "alice@local/w2"});
  ASSERT_TRUE(WaitForNote("watch started")) << vantel::testing::ReadFileOrEmpty(b.err);
  Event(R"(activity [{"state":"running","since":1,"session":{}}])");
  ASSERT_TRUE(WaitForRequests("activity.report", 1));
  ASSERT_FALSE(b.p->Kill(SIGTERM));
  EXPECT_EQ(Finish(b), 0) << vantel::testing::ReadFileOrEmpty(b.err);
  // The hanging report's connection was cut by the exit bound, 2 s after
  // the signal, not by its own 5 s bound ("timed out"); the final empty
  // report, started after the bound, failed at once.
  const std::int64_t conn = Requests("activity.report").front().conn;
  bool cut = false;
  for (const standin::FrameLogLine& l : Log()) cut = cut || (l.conn == conn && l.note == "closed by the client");
  EXPECT_TRUE(cut);
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(b.out), "");
  const std::string err = vantel::testing::ReadFileOrEmpty(b.err);
  EXPECT_EQ(err.find("timed out"), std::string::npos) << err;
  EXPECT_EQ(Requests("activity.report").size(), 1u);
}

TEST_F(NotifyFollow, ANewerDaemonGetsThePointerToTheNotices) {
  StartGeneration(R"({"generation":"newer"})");
  RunOutcome r = Run({"notify", "follow", "alice@local/w2"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, Program() + " notify follow: this " + testing::Daemon() + " broadcasts notices: run `" + Program() +
                       " notify watch session.state --subject <address>` instead\n");
  EXPECT_TRUE(Requests("session.watch").empty());
}

}  // namespace
}  // namespace notify_follow_process_test
}  // namespace vantel::verbs::notify
