// `notify watch` without a topic as a whole process against an older daemon
// stand-in: this session's queue drained oldest first and each entry
// marked, what cannot be handed on, a mark refused and retried, the entries
// queued while it runs, and the end on a signal.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "cli/verbs/notify/notify_testutil.h"

namespace vantel::verbs::notify {
namespace notify_drain_process_test {
namespace {

using testing::kOwnSID;
using testing::Program;
using testing::RunOutcome;

std::string Entry(const std::string& id, const std::string& code, const std::string& at, const std::string& enqueued,
                  const std::string& state = "queued") {
  return R"({"id":")" + id + R"(","code":")" + code + R"(","from":"bob@lab/77777777","at":")" + at +
         R"(","enqueued_at":")" + enqueued + R"(","state":")" + state + R"("})";
}

class NotifyDrain : public testing::NotifyProcess {
 protected:
  void SetUp() override {
    NotifyProcess::SetUp();
    env_ = {std::string("VANTEL_SID=") + kOwnSID};
  }
  // The marks sent, as id and via.
  std::vector<std::string> Marks() const {
    std::vector<std::string> out;
    for (const standin::FrameLogLine& l : Requests("notify.processed")) {
      out.push_back(l.json["payload"]["id"].text() + " " + l.json["payload"]["via"].text());
    }
    return out;
  }
};

TEST_F(NotifyDrain, DrainsOldestFirstMarksEachAndRetriesARefusedMark) {
  // Queued at 09:30:00Z, 09:29:59Z and 09:30:00Z (the tie broken by when
  // each was queued), one of an unknown code, one handled already; the
  // first mark of ...B is refused.
  Start(R"({"sessions":[]})",
        std::string(R"({"refuse_processed":["01JBBBBBBBBBBBBBBBBBBBBBB2"],"received":{")") + kOwnSID + R"(":[)" +
            Entry("01JAAAAAAAAAAAAAAAAAAAAAA1", "done", "2025-03-01T09:30:00Z", "2025-03-01T09:30:09Z") + "," +
            Entry("01JBBBBBBBBBBBBBBBBBBBBBB2", "review", "2025-03-01T09:29:59Z", "2025-03-01T09:30:05Z") + "," +
            Entry("01JCCCCCCCCCCCCCCCCCCCCCC3", "error", "2025-03-01T09:30:00Z", "2025-03-01T09:30:01Z") + "," +
            Entry("01JDDDDDDDDDDDDDDDDDDDDDD4", "bogus", "2025-03-01T09:29:00Z", "2025-03-01T09:29:00Z") + "," +
            Entry("01JEEEEEEEEEEEEEEEEEEEEEE5", "done", "2025-03-01T09:28:00Z", "2025-03-01T09:28:00Z", "processed") +
            "]}}");
  Background b = RunInBackground("watch", {"notify", "watch"});
  ASSERT_TRUE(WaitForLines(b.out, 3)) << vantel::testing::ReadFileOrEmpty(b.err);
  ASSERT_TRUE(vantel::testing::Eventually([&] { return Marks().size() >= 5; })) << vantel::testing::ReadFileOrEmpty(b.err);
  EXPECT_EQ(Marks(), (std::vector<std::string>{"01JDDDDDDDDDDDDDDDDDDDDDD4 unsupported", "01JBBBBBBBBBBBBBBBBBBBBBB2 adapter",
                                               "01JBBBBBBBBBBBBBBBBBBBBBB2 adapter", "01JCCCCCCCCCCCCCCCCCCCCCC3 adapter",
                                               "01JAAAAAAAAAAAAAAAAAAAAAA1 adapter"}));
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(b.out),
            "vantel-notify v0 01JBBBBBBBBBBBBBBBBBBBBBB2 review from=bob@lab/77777777 at=2025-03-01T09:29:59Z\n"
            "vantel-notify v0 01JCCCCCCCCCCCCCCCCCCCCCC3 error from=bob@lab/77777777 at=2025-03-01T09:30:00Z\n"
            "vantel-notify v0 01JAAAAAAAAAAAAAAAAAAAAAA1 done from=bob@lab/77777777 at=2025-03-01T09:30:00Z\n");

  // An entry queued while it watches: the daemon tells the watch.
  std::vector<std::string> harness = env_;
  env_.push_back("VANTEL_HARNESS=2025-03-01-site/builder");
  RunOutcome raised = Run({"notify", "gate", "--ref", "2025-03-01-login"});
  env_ = harness;
  ASSERT_EQ(raised.code, 0) << raised.err;
  ASSERT_TRUE(WaitForLines(b.out, 4)) << vantel::testing::ReadFileOrEmpty(b.err);
  ASSERT_TRUE(vantel::testing::Eventually([&] { return Marks().size() >= 6; }));

  ASSERT_FALSE(b.p->Kill(SIGTERM));
  EXPECT_EQ(Finish(b), 0) << vantel::testing::ReadFileOrEmpty(b.err);
  const std::string out = vantel::testing::ReadFileOrEmpty(b.out);
  const std::string last = out.substr(out.rfind('\n', out.size() - 2) + 1);
  EXPECT_EQ(last.rfind("vantel-notify v0 ", 0), 0u) << last;
  EXPECT_NE(last.find(" gate from=" + testing::OSUser() + "@"), std::string::npos) << last;
  EXPECT_NE(last.find(" ref=2025-03-01-login at="), std::string::npos) << last;
  EXPECT_EQ(Marks().back(), last.substr(17, 26) + " adapter");

  const std::string err = vantel::testing::ReadFileOrEmpty(b.err);
  const std::string unsupported = Program() + " notify watch: dropped an entry that is not a v0 notification: ";
  EXPECT_EQ(err.find(unsupported), err.rfind(unsupported)) << err;
  EXPECT_NE(err.find(unsupported), std::string::npos) << err;
  EXPECT_NE(err.find("queue busy, reconnecting\n"), std::string::npos) << err;
  // The watch names no origin in its logins.
  const std::vector<std::string> origins = HelloOrigins();
  ASSERT_FALSE(origins.empty());
  EXPECT_EQ(origins, std::vector<std::string>(origins.size(), "hello origin none"));
}

TEST_F(NotifyDrain, TheTopicFlagsNeedATopic) {
  Start(R"({"sessions":[]})", "{}");
  RunOutcome r = Run({"notify", "watch", "--json"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind(Program() + ": notify watch: --subject, --keep, --json and --box need a <topic>\n\n", 0), 0u)
      << r.err;
  EXPECT_EQ(Connections(), 0);
}

// The daemon decides first: a broadcasting one gets the pointer, in a
// session or not, and no watch; an older one needs this session's id.
TEST_F(NotifyDrain, TheDaemonsKindDecidesFirst) {
  Start(R"({"sessions":[]})", R"({"generation":"newer"})");
  const std::string pointer = Program() + " notify watch: this " + testing::Daemon() + " broadcasts notices: run `" +
                              Program() + " notify watch <topic\u2026>` (or `" + Program() + " mcp` in a harness)\n";
  for (const bool in_session : {true, false}) {
    if (!in_session) env_.clear();
    RunOutcome r = Run({"notify", "watch"});
    EXPECT_EQ(r.code, 0) << in_session << ": " << r.err;
    EXPECT_EQ(r.out, "") << in_session;
    EXPECT_EQ(r.err, pointer) << in_session;
  }
  EXPECT_TRUE(Requests("session.watch").empty());
}

TEST_F(NotifyDrain, AnOlderDaemonOutsideASessionEndsAfterTheProbe) {
  Start(R"({"sessions":[]})", "{}");
  env_.clear();
  RunOutcome r = Run({"notify", "watch"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, Program() + " notify watch: not inside a " + Program() + " session\n");
  EXPECT_EQ(Requests("notify.topics").size(), 1u);
  EXPECT_TRUE(Requests("session.watch").empty());
}

}  // namespace
}  // namespace notify_drain_process_test
}  // namespace vantel::verbs::notify
