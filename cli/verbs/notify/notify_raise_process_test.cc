// Raising a code as a whole process: the sequence on the controlling
// terminal (standard output without one) before any configuration is read,
// the usage and session failures, and the hand-over to the local daemon in
// a harness.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "cli/verbs/notify/notify_testutil.h"

namespace vantel::verbs::notify {
namespace notify_raise_process_test {
namespace {

using testing::kOwnSID;
using testing::OSUser;
using testing::Program;
using testing::PtyOutcome;
using testing::RunOutcome;

constexpr const char* kReviewSequence = "\x1b]7501;notify=review:ref=2025-03-01-login/02-tests\x1b\\";

class NotifyRaise : public testing::NotifyProcess {
 protected:
  void SetUp() override {
    NotifyProcess::SetUp();
    Start(R"({"sessions":[]})", "{}");
  }
};

TEST_F(NotifyRaise, WritesTheSequenceToTheTerminalWithoutReadingTheConfiguration) {
  WriteConfig("{ this is not json");
  env_ = {std::string("VANTEL_SID=") + kOwnSID};
  PtyOutcome r = RunUnderPty({"notify", "review", "--ref", "2025-03-01-login/02-tests"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.tty, kReviewSequence);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Connections(), 0);
}

TEST_F(NotifyRaise, WithoutAControllingTerminalTheSequenceGoesToStandardOutput) {
  WriteConfig("{ this is not json");
  env_ = {std::string("VANTEL_SID=") + kOwnSID};
  base::ProcessSpec how = Launch({"notify", "review", "--ref", "2025-03-01-login/02-tests"});
  how.argv.insert(how.argv.begin(), {"setsid", "-w"});
  base::RunResult r = base::Run(how, std::chrono::steady_clock::now() + verb_kit::testing::kProgramWait);
  EXPECT_TRUE(r.status.success()) << r.err;
  EXPECT_EQ(r.out, kReviewSequence);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Connections(), 0);
}

TEST_F(NotifyRaise, UsageAndSessionFailures) {
  env_ = {std::string("VANTEL_SID=") + kOwnSID};
  RunOutcome bogus = Run({"notify", "bogus"});
  EXPECT_EQ(bogus.code, 2);
  EXPECT_EQ(bogus.out, "");
  const std::string head = Program() + ": notify: unknown code \"bogus\"\n\n";
  ASSERT_EQ(bogus.err.rfind(head, 0), 0u) << bogus.err;
  EXPECT_NE(bogus.err.find("Usage:", head.size()), std::string::npos) << bogus.err;

  env_ = {"VANTEL_SID=" + std::string(kOwnSID).substr(0, 31)};
  RunOutcome short_sid = Run({"notify", "done"});
  EXPECT_EQ(short_sid.code, 1);
  EXPECT_EQ(short_sid.out, "");
  EXPECT_EQ(short_sid.err, Program() + " notify: not inside a " + Program() + " session\n");
  EXPECT_EQ(Connections(), 0);
}

// In a harness the code is queued on the session by the local daemon, the
// sender named after the local route: its name when that is a host label
// (at most 63 characters), else its part before the first dot when that is
// one, else localhost.
TEST_F(NotifyRaise, InAHarnessTheLocalDaemonQueuesIt) {
  struct Case {
    std::string route_name, box;
  };
  const Case cases[] = {{"lab", "lab"}, {"my_box.local", "localhost"}, {"build-01.example-of-a-very-long-domain-name-that-does-not-fit-the-label", "build-01"}};
  env_ = {std::string("VANTEL_SID=") + kOwnSID, "VANTEL_HARNESS=2025-03-01-site/builder"};
  std::size_t asked = 0;
  for (const Case& c : cases) {
    WriteConfig(R"({"last_gateway": "local", "gateways": {"local": {"kind": "local"}},
      "boxes": {"0000000a": {"id": "0000000a", "local": true, "name": ")" +
                c.route_name + R"(", "users": [{"name": "alice"}], "last_user": "alice"}}})");
    PtyOutcome r = RunUnderPty({"notify", "done"});
    EXPECT_EQ(r.code, 0) << c.route_name << ": " << r.err;
    EXPECT_EQ(r.tty, "") << c.route_name;
    EXPECT_EQ(r.out, "") << c.route_name;
    const std::vector<std::string> sent = Payloads("notify.enqueue");
    ASSERT_EQ(sent.size(), ++asked) << c.route_name;
    const std::regex want(R"(\{"origin_sid":")" + std::string(kOwnSID) +
                          R"(","notification":\{"id":"[0-7][0-9A-HJKMNP-TV-Z]{25}","code":"done","from":")" +
                          OSUser() + "@" + c.box + "/" + std::string(kOwnSID).substr(0, 8) +
                          R"(","at":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ"\}\})");
    EXPECT_TRUE(std::regex_match(sent.back(), want)) << sent.back();
  }
}

}  // namespace
}  // namespace notify_raise_process_test
}  // namespace vantel::verbs::notify
