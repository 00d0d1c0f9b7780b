// `notify publish`, `latest` and `topics` as whole processes against a newer
// daemon stand-in: typed fields about this session, the time to live, the
// usage failures that dial nothing, and what the daemon then holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "cli/verbs/notify/notify_testutil.h"

namespace vantel::verbs::notify {
namespace notify_notices_process_test {
namespace {

using testing::kOwnSID;
using testing::RunOutcome;

class NotifyNotices : public testing::NotifyProcess {
 protected:
  void SetUp() override {
    NotifyProcess::SetUp();
    Start(R"({"sessions":[]})", R"({"generation":"newer","endpoint":"s:)" + std::string(kOwnSID) + R"("})");
    env_ = {std::string("VANTEL_SID=") + kOwnSID};
  }
};

TEST_F(NotifyNotices, PublishTypesTheFieldsAndNamesThisSession) {
  RunOutcome r = Run({"notify", "publish", "x.build", "count=3", "ok=true", "ratio=0.5", "name=abc"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_match(r.out, m, std::regex("published ([0-7][0-9A-HJKMNP-TV-Z]{25})\n"))) << r.out;
  RunOutcome ttl = Run({"notify", "publish", "x.build", "count=4", "--ttl", "1500ms"});
  EXPECT_EQ(ttl.code, 0) << ttl.err;
  EXPECT_EQ(ttl.out, "coalesced " + std::string(m[1]) + "\n");
  const std::string about = std::string(R"("subject":"s:)") + kOwnSID + R"(")";
  EXPECT_EQ(Payloads("notify.publish"),
            (std::vector<std::string>{
                R"({"topic":"x.build",)" + about + R"(,"fields":{"count":3,"name":"abc","ok":true,"ratio":"0.5"}})",
                R"({"topic":"x.build",)" + about + R"(,"fields":{"count":4},"ttl_s":1})"}));

  // What the daemon now holds, and the topics it knows.
  RunOutcome latest = Run({"notify", "latest", "x.*"});
  EXPECT_EQ(latest.code, 0) << latest.err;
  EXPECT_TRUE(std::regex_match(latest.out, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ x\.build s:)" +
                                                      std::string(kOwnSID) + " count=4 from=s:" + kOwnSID + "\n")))
      << latest.out;
  RunOutcome topics = Run({"notify", "topics"});
  EXPECT_EQ(topics.code, 0) << topics.err;
  EXPECT_EQ(std::count(topics.out.begin(), topics.out.end(), '\n'), 9) << topics.out;
  EXPECT_EQ(topics.out.rfind("session.state ", 0), 0u) << topics.out;
  EXPECT_EQ(r.err + ttl.err + latest.err + topics.err, "");
}

// Bad values end the line as usage failures before anything is dialled.
TEST_F(NotifyNotices, UsageFailuresDialNothing) {
  const std::vector<std::vector<std::string>> lines = {
      {"notify", "publish", "x.build", "count=1", "--ttl", "192h"},
      {"notify", "publish", "box.health", "harnesses=2.5"},
      {"notify", "publish", "session.state", "state=bogus"},
  };
  for (const std::vector<std::string>& line : lines) {
    RunOutcome r = Run(line);
    EXPECT_EQ(r.code, 2) << line[2] << ": " << r.err;
    EXPECT_EQ(r.out, "") << line[2];
    EXPECT_EQ(r.err.rfind(testing::Program() + ": notify publish: ", 0), 0u) << r.err;
  }
  EXPECT_EQ(Connections(), 0);
}

// Standard output that cannot be written ends latest and topics with one
// diagnostic line and exit 1, in the text form as in --json.
TEST_F(NotifyNotices, LostOutputFailsWithOneLine) {
  ASSERT_EQ(Run({"notify", "publish", "x.build", "count=1"}).code, 0);
  const std::vector<std::vector<std::string>> lines = {
      {"notify", "latest", "x.build"},
      {"notify", "latest", "x.build", "--json"},
      {"notify", "topics"},
      {"notify", "topics", "--json"},
  };
  for (const std::vector<std::string>& line : lines) {
    const std::string what = line[1] + (line.size() > 2 ? " " + line.back() : "");
    base::ProcessSpec how = Launch(line);
    how.argv.insert(how.argv.begin(), {"/bin/sh", "-c", "exec \"$@\" >/dev/full", "sh"});
    base::RunResult r = base::Run(how, std::chrono::steady_clock::now() + verb_kit::testing::kProgramWait);
    EXPECT_EQ(r.status.code, 1) << what << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << what << ": " << r.err;
    EXPECT_EQ(r.err.rfind(testing::Program() + " notify " + line[1] + ": ", 0), 0u) << what << ": " << r.err;
    EXPECT_NE(r.err.find("no space left on device"), std::string::npos) << what << ": " << r.err;
  }
}

}  // namespace
}  // namespace notify_notices_process_test
}  // namespace vantel::verbs::notify
