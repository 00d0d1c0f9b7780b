// The local record of an attach, on a private state folder.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/testing.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/config/client_config/update.h"
#include "cli/internal/sessions/session_flow/session_flow.h"

namespace vantel::session_flow {
namespace session_local_test {
namespace {

class LocalRecordTest : public ::testing::Test {
 protected:
  testing::TempDir home_;
  testing::ScopedEnv home_env_{"HOME", home_.path()};
  testing::ScopedEnv state_env_{"VANTEL_STATE_DIR", home_.Join("state")};
};

TEST_F(LocalRecordTest, SameSessionReusesItsRecordPerUser) {
  auto a = findOrCreateLocal("/r.sock", "gw1", "alice", "sid-1");
  ASSERT_TRUE(a.ok()) << a.error().Text();
  auto again = findOrCreateLocal("/r.sock", "gw1", "alice", "sid-1");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ((*again)->meta().LocalID, (*a)->meta().LocalID);
  auto bob = findOrCreateLocal("/r.sock", "gw1", "bob", "sid-1");
  ASSERT_TRUE(bob.ok());
  EXPECT_NE((*bob)->meta().LocalID, (*a)->meta().LocalID);
  auto other = findOrCreateLocal("/r.sock", "gw1", "alice", "sid-2");
  ASSERT_TRUE(other.ok());
  EXPECT_NE((*other)->meta().LocalID, (*a)->meta().LocalID);

  local_session::Meta m = (*a)->meta();
  EXPECT_EQ(m.PtySid, "sid-1");
  EXPECT_EQ(m.Socket, "/r.sock");
  EXPECT_EQ(m.Gateway, "gw1");
  EXPECT_EQ(m.User, "alice");
  EXPECT_EQ(m.Name, "");
  EXPECT_GT(m.CreatedAt, 0);
  EXPECT_EQ(m.LastUsedAt, m.CreatedAt);
}

TEST_F(LocalRecordTest, UnopenableRecordIsPassedOver) {
  auto a = findOrCreateLocal("/r.sock", "gw1", "alice", "sid-1");
  ASSERT_TRUE(a.ok());
  // The listing reads the record, but the id it names has no folder.
  const std::string meta_path = (*a)->dir() + "/meta.json";
  std::string text = testing::ReadFileOrEmpty(meta_path);
  const std::string id = (*a)->meta().LocalID;
  size_t at = text.find("\"" + id + "\"");
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at + 1, id.size(), "ghost");
  std::ofstream(meta_path, std::ios::trunc) << text;

  auto again = findOrCreateLocal("/r.sock", "gw1", "alice", "sid-1");
  ASSERT_TRUE(again.ok()) << again.error().Text();
  EXPECT_NE((*again)->meta().LocalID, "ghost");
  EXPECT_NE((*again)->meta().LocalID, id);
  EXPECT_EQ((*again)->meta().PtySid, "sid-1");
}

TEST_F(LocalRecordTest, RecordIsStampedWithTheBox) {
  client_config::Config cfg;
  ASSERT_FALSE(cfg.AddGatewayUser("gw1", "alice"));  // makes the box of route gw1
  ASSERT_TRUE(client_config::Update(cfg).ok());
  client_config::Config loaded;
  ASSERT_FALSE(client_config::Load(loaded));
  const client_config::BoxPref* box = loaded.ResolveBox("gw1", "");
  ASSERT_NE(box, nullptr);
  auto a = findOrCreateLocal("/r.sock", "gw1", "alice", "sid-1");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ((*a)->meta().BoxID, box->ID);
  auto bare = findOrCreateLocalSession("/r.sock", "gw1", "alice", "sid-2");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ((*bare)->meta().BoxID, "");
}

TEST_F(LocalRecordTest, ReconcileLocalNameTable) {
  struct Case {
    const char* what;
    const char* synced;
    const char* local;
    const char* remote;
    const char* source;
    const char* want_name;
    const char* want_synced;
    const char* want_source;
    const char* want_push;  // nullptr: no push
  };
  const std::vector<Case> cases = {
      {"never synced, no local name", "", "", "web", "auto", "web", "web", "auto", nullptr},
      {"never synced, keeps its local name", "", "mine", "web", "", "mine", "web", "", nullptr},
      {"never synced, nothing remote", "", "", "", "", "", "", "", nullptr},
      {"unchanged", "web", "web", "web", "", "web", "web", "", nullptr},
      {"renamed on the daemon", "web", "web", "api", "", "api", "api", "", nullptr},
      {"renamed here", "web", "mine", "web", "", "mine", "web", "", "mine"},
      {"local name cleared", "web", "", "web", "auto", "web", "web", "auto", nullptr},
      {"same new name on both sides", "web", "api", "api", "", "api", "api", "", nullptr},
      {"different new names: the daemon wins", "web", "mine", "api", "auto", "api", "api", "auto", nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    auto ls = local_session::Create(local_session::sessionStoreKey("gw1"), "gw1", "alice", c.local, 1,
                                    "sid-" + std::to_string(n++), "/r.sock");
    ASSERT_TRUE(ls.ok());
    if (*c.synced) {
      ASSERT_FALSE((*ls)->SetSyncedPtyName(c.synced));
    }
    std::vector<std::string> pushed;
    reconcileLocalName(**ls, c.remote, c.source, [&](const std::string& name) { pushed.push_back(name); });
    // What is on disk, not only in memory.
    auto reopened = local_session::Open(local_session::sessionStoreKey("gw1"), (*ls)->meta().LocalID);
    ASSERT_TRUE(reopened.ok());
    local_session::Meta m = (*reopened)->meta();
    EXPECT_EQ(m.Name, c.want_name) << c.what;
    EXPECT_EQ(m.SyncedPtyName, c.want_synced) << c.what;
    if (std::string(c.want_name) != c.local) {
      EXPECT_EQ(m.NameSource, c.want_source) << c.what;
    }
    EXPECT_EQ(pushed, c.want_push ? std::vector<std::string>{c.want_push} : std::vector<std::string>{}) << c.what;
  }
}

}  // namespace
}  // namespace session_local_test
}  // namespace vantel::session_flow
