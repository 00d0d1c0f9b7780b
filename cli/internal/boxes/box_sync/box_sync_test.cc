#include "cli/internal/boxes/box_sync/box_sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/io.h"
#include "cli/internal/boxes/box_sync/sync_home_test.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/client_config/client_config.h"

namespace vantel::box_sync {
namespace box_sync_test {
namespace {

using client_config::BoxPref;
using client_config::Config;
using client_config::IdentitySync;
using testutil::SyncHome;

using testutil::Client;
using testutil::Daemon;

TEST(LogBoxSync, OneLinePerOutcomeWithDaemonTextCleaned) {
  BoxPref holder{.ID = "11111111", .Name = "web"};
  BoxPref unnamed{.ID = "22222222", .HostFP = "SHA256:abcdefghij"};
  BoxPref local{.ID = "33333333", .Name = "here", .Local = true};
  struct Case {
    const char* name;
    IdentitySync outcome;
    protocol::AuthResult result;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"conflict", {.Conflict = &holder}, {.box_fp = "G1"},
       Client() + ": " + Daemon() + " on key-c reports gateway G1, which box web already holds; key-c keeps its fp, "
                                    "nothing merged\n"},
      {"merge", {.Merge = client_config::BoxMerge{"old", "here"}}, {.box_fp = "G2", .host_fp = "H2"},
       Client() + ": " + Daemon() + " H2 on key-c reports gateway G2; merged box old into here\n"},
      {"held, labelled by fingerprint", {.Held = &unnamed}, {.host_fp = "H3"},
       Client() + ": " + Daemon() + " on key-c reports " + Daemon() +
           " fp H3, which box SHA256:a already holds; nothing merged\n"},
      {"dismissed", {.Dismissed = &local}, {.box_fp = "G4"},
       Client() + ": " + Daemon() + " on key-c reports gateway G4; merging it into here was dismissed, nothing "
                                    "merged\n"},
      {"conflict wins over the others", {.Conflict = &holder, .Held = &unnamed}, {.box_fp = "G5", .host_fp = "H5"},
       Client() + ": " + Daemon() + " on key-c reports gateway G5, which box web already holds; key-c keeps its fp, "
                                    "nothing merged\n"},
      {"terminal controls in a reported fingerprint are not drawn", {.Conflict = &holder},
       {.box_fp = "G\x1b]0;owned\x07" "6"},
       Client() + ": " + Daemon() + " on key-c reports gateway G?]0;owned?6, which box web already holds; key-c keeps "
                                    "its fp, nothing merged\n"},
      {"changed without an outcome", {.Changed = true}, {.box_fp = "G7"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::StringWriter err;
    LogBoxSync(err, "key-c", c.outcome, c.result);
    EXPECT_EQ(err.data(), c.want);
  }
}

TEST(LogBoxSyncOnce, EachKeyOncePerProcess) {
  base::StringWriter err;
  LogBoxSyncOnce(err, "once|a|b|c", "first\n");
  LogBoxSyncOnce(err, "once|a|b|c", "again\n");
  LogBoxSyncOnce(err, "once|a2|b|c", "other key\n");
  EXPECT_EQ(err.data(), "first\nother key\n");
}

TEST(LogBoxSyncOnce, SameConflictOnAnotherRouteKeyIsPrintedAgain) {
  BoxPref holder{.ID = "44444444", .Name = "web"};
  base::StringWriter err;
  for (int i = 0; i < 3; ++i) LogBoxSync(err, "route-a", {.Conflict = &holder}, {.box_fp = "G-same"});
  LogBoxSync(err, "route-b", {.Conflict = &holder}, {.box_fp = "G-same"});
  EXPECT_EQ(err.writes(), 2);
  EXPECT_NE(err.data().find(" on route-b reports gateway G-same"), std::string::npos);
}

TEST(BoxNameRule, TheAcceptableNameTest) {
  const std::string s63(63, 'a');
  for (const auto& [name, ok] : std::vector<std::pair<std::string, bool>>{
           {"lab1", true}, {"a.b-c", true}, {"9box", true}, {s63, true}, {s63 + "a", false},
           {"-lab", false}, {".lab", false}, {"", false}, {"la b", false}, {"lab_1", false}}) {
    EXPECT_EQ(client_config::ValidBoxName(name), ok) << name;
  }
}

TEST_F(SyncHome, ResultWithoutFingerprintsTouchesNothing) {
  Config cfg = LocalBoxConfig();
  const std::string before = Save(cfg);
  SyncBoxIdentity("local", {.DefaultName = "lab1"}, err_, {.ok = true, .box_name = "lab"});
  EXPECT_EQ(FileBytes(), before);
  EXPECT_EQ(err_.data(), "");
}

TEST_F(SyncHome, UnreadableConfigurationMakesTheSyncDoNothing) {
  Config cfg = LocalBoxConfig();
  Save(cfg);
  const std::string bad = "{\"boxes\": \xff}";
  ASSERT_TRUE(base::WriteFile(client_config::DefaultPath(), bad).ok());
  SyncBoxIdentity("local", {}, err_, {.ok = true, .box_fp = "G1", .host_fp = "H1"});
  EXPECT_EQ(FileBytes(), bad);
  EXPECT_EQ(err_.data(), "");
}

TEST_F(SyncHome, PreSaveStepRunsOnlyBeforeASave) {
  Config cfg = LocalBoxConfig();
  Save(cfg);
  int saves = 0;
  Steps steps = DefaultSteps();
  steps.preSave = [&saves] { ++saves; };
  ScopedSteps scoped(steps);
  const protocol::AuthResult report{.ok = true, .box_fp = "G-pre", .host_fp = "H-pre"};
  SyncBoxIdentity("local", {}, err_, report);
  SyncBoxIdentity("local", {}, err_, report);  // nothing left to change
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(Loaded().BoxFor("local")->HostFP, "H-pre");
}

TEST_F(SyncHome, LocalLoginsFillTheLocalBoxFingerprintsAndName) {
  Config cfg = LocalBoxConfig();
  Save(cfg);
  Start(R"("result":{"box_fp":"G-local","host_fp":"SHA256:hostlocal","box_name":"lab",)"
        R"("box_default_name":"lab1","box_aliases":["lab-a","-bad"]})");
  ASSERT_TRUE(LoginOnce().ok());
  const Config after = Loaded();
  const BoxPref* box = after.BoxFor("local");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->HostFP, "SHA256:hostlocal");
  EXPECT_EQ(box->GatewayFP, "G-local");
  EXPECT_EQ(box->Name, "lab1");
  EXPECT_EQ(box->NameFrom, client_config::kNameFromBox);
  EXPECT_EQ(box->Aliases, std::vector<std::string>{"lab-a"});
  EXPECT_EQ(err_.data(), "");
}

TEST_F(SyncHome, ConflictingBoxFPPrintsOnceInThreeLoginsAndLeavesTheFileAlone) {
  Config cfg = LocalBoxConfig();
  BoxPref& other = cfg.BoxSet["0b0b0b0b"];
  other.ID = "0b0b0b0b";
  other.GatewayFP = "G-taken";
  other.Name = "farbox";
  other.Users = {client_config::UserPref{.Name = "bob"}};
  const std::string before = Save(cfg);
  Start(R"("result":{"box_fp":"G-taken"})");
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(LoginOnce().ok());
  EXPECT_EQ(err_.data(), Client() + ": " + Daemon() +
                             " on local reports gateway G-taken, which box farbox already holds; local keeps its fp, "
                             "nothing merged\n");
  EXPECT_EQ(FileBytes(), before);
}

TEST_F(SyncHome, ConcurrentSyncsEachKeepTheirChange) {
  // Two routes' logins at once: each sync loads, changes and saves in one
  // step, so neither save undoes the other.
  Config cfg = LocalBoxConfig();
  for (const char* id : {"0c0c0c01", "0c0c0c02"}) {
    BoxPref& b = cfg.BoxSet[id];
    b.ID = id;
    b.SSHHosts = {std::string("host-") + id};
  }
  Save(cfg);
  std::thread a([this] {
    for (int i = 0; i < 5; ++i) SyncBoxIdentity("host-0c0c0c01", {}, err_, {.ok = true, .host_fp = "H-a"});
  });
  std::thread b([] {
    base::StringWriter own;
    for (int i = 0; i < 5; ++i) SyncBoxIdentity("host-0c0c0c02", {}, own, {.ok = true, .host_fp = "H-b"});
  });
  a.join();
  b.join();
  const Config after = Loaded();
  EXPECT_EQ(after.BoxSet.at("0c0c0c01").HostFP, "H-a");
  EXPECT_EQ(after.BoxSet.at("0c0c0c02").HostFP, "H-b");
}

TEST_F(SyncHome, InstalledStepWritesToTheGivenWriter) {
  Config cfg = LocalBoxConfig();
  BoxPref& other = cfg.BoxSet["0d0d0d0d"];
  other.ID = "0d0d0d0d";
  other.GatewayFP = "G-inst";
  other.Users = {client_config::UserPref{.Name = "bob"}};
  Save(cfg);
  base::StringWriter program_err;
  route::ScopedStreamSteps keep(route::Steps());
  InstallSyncStep(program_err);
  route::Steps().syncBoxIdentity("local", {}, {.ok = true, .box_fp = "G-inst"});
  EXPECT_NE(program_err.data().find("reports gateway G-inst"), std::string::npos) << program_err.data();
  EXPECT_EQ(err_.data(), "");
}

// The discard flag is the process's for good, so each case runs in a child
// process of its own.
class DiscardedSyncsDeathTest : public SyncHome {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SyncHome::SetUp();
  }
};

TEST_F(DiscardedSyncsDeathTest, AfterDiscardANewHostFingerprintChangesNothingOnDisk) {
  Config cfg = LocalBoxConfig();
  const std::string before = Save(cfg);
  Start(R"("result":{"box_fp":"G-new","host_fp":"SHA256:new"})");
  EXPECT_EXIT(
      {
        DiscardBoxSyncs();
        const bool logged_in = LoginOnce().ok();
        ExitChild(logged_in && FileBytes() == before);
      },
      ::testing::ExitedWithCode(0), "");
  // Without the discard the same login writes the fingerprints.
  ASSERT_TRUE(LoginOnce().ok());
  EXPECT_EQ(Loaded().BoxFor("local")->HostFP, "SHA256:new");
}

}  // namespace
}  // namespace box_sync_test
}  // namespace vantel::box_sync
