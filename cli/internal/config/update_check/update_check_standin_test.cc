// The background checks against the release site stand-in: the client note
// set once, the daemon check once per version, a new version clearing the
// daemon notes before its own check.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/update_notes/update_notes.h"
#include "cli/internal/config/update_check/update_check.h"
#include "base/testing.h"
#include "base/wait_testutil.h"
#include "core/update/update_site_testutil.h"

namespace vantel::update_check {
namespace update_check_standin_test {
namespace {

using vantel::update::testing::ReleaseSite;

TEST(UpdateFull, LatestFullStamp) {
  struct Case {
    vantel::update::Report report;
    std::string full;
  } cases[] = {
      {{.latest = "0.4.27", .newer = {{.tag = "vantel/v0.4.27.2026.12.19.abc"}}}, "v0.4.27.2026.12.19.abc"},
      {{.latest = "0.4.27", .newer = {{.tag = "vantel/0.4.27"}}}, "v0.4.27"},
      {{.latest = "0.4.27"}, "v0.4.27"},
      {{}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(LatestFull(c.report), c.full);
}

class UpdateChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    VANTEL_SKIP_WITHOUT_TEST_ADDRESSES();
    update_notes::ResetForTest();
    site_.Start({"/down/" + Daemon() + "/latest.json=503"});
    site_.UseHere();
    site_.Manifest(Daemon(), vantel::update::kProduction, "v0.5.1.2026.12.19.ddd");
    site_.Manifest(Client(), vantel::update::kProduction, "v99.0.0.2026.12.19.ccc");
  }
  static std::string Client() { return std::string(build_channel::Names().Client); }
  static std::string Daemon() { return std::string(build_channel::Names().Daemon); }
  long Asked(const std::string& path) const {
    const std::vector<std::string> log = site_.Requests();
    return std::count(log.begin(), log.end(), path);
  }

  ReleaseSite site_;
};

TEST_F(UpdateChecks, DaemonOncePerVersion) {
  CheckForDaemonUpdate("");
  EXPECT_EQ(site_.Requests().size(), 0u);
  CheckForDaemonUpdate("v0.5.0.2026.12.01.aaa");
  EXPECT_EQ(update_notes::LatestDaemon(), "0.5.1");
  EXPECT_EQ(update_notes::LatestDaemonStamp(), "v0.5.1.2026.12.19.ddd");
  CheckForDaemonUpdate("v0.5.0.2026.12.01.aaa");
  EXPECT_EQ(Asked("/" + Daemon() + "/latest.json"), 1);

  // Another version: the notes are cleared before its check, which here
  // finds the host down and no index, so they stay cleared.
  {
    vantel::testing::ScopedEnv base("VANTEL_TEST_UPDATE_CHANNEL_BASE", site_.Base() + "/down");
    vantel::testing::ScopedEnv repo("VANTEL_TEST_UPDATE_INDEX_REPO", "acme/none");
    CheckForDaemonUpdate("v0.4.9.2026.11.01.bbb");
  }
  EXPECT_EQ(update_notes::LatestDaemon(), "");
  EXPECT_EQ(update_notes::LatestDaemonStamp(), "");
  EXPECT_EQ(Asked("/down/" + Daemon() + "/latest.json"), 1);
  // An up-to-date daemon publishes nothing either.
  CheckForDaemonUpdate("v0.5.1.2026.12.19.ddd");
  EXPECT_EQ(update_notes::LatestDaemon(), "");
}

TEST_F(UpdateChecks, ClientOncePerProcess) {
  CheckForUpdate();
  EXPECT_EQ(update_notes::LatestClient(), "99.0.0");
  EXPECT_EQ(update_notes::LatestClientStamp(), "v99.0.0.2026.12.19.ccc");
  CheckForUpdate();
  EXPECT_EQ(Asked("/" + Client() + "/latest.json"), 1);
}

// What the picker starts: a thread nobody waits for, and none again for a
// version already started.
TEST_F(UpdateChecks, BackgroundStartsOncePerVersion) {
  GoUpdateChecks("v0.5.0.2026.12.01.aaa");
  ASSERT_TRUE(vantel::testing::Eventually([] { return update_notes::LatestDaemon() == "0.5.1"; }));
  GoUpdateChecks("v0.5.0.2026.12.01.aaa");
  GoUpdateChecks("");
  CheckForDaemonUpdate("v0.5.0.2026.12.01.aaa");
  EXPECT_EQ(Asked("/" + Daemon() + "/latest.json"), 1);
}

}  // namespace
}  // namespace update_check_standin_test
}  // namespace vantel::update_check
