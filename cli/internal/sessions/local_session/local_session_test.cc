/*
 * Runs the on-disk session store against a fresh temporary directory, which the fixture makes the
 * store's root through VANTEL_STATE_DIR. Some tests use the store's own calls from start to end;
 * others first plant raw files under root/bucket/id, so they also pin the folder layout and the
 * JSON the store accepts. The route test works with a memo held outside the Config it passes in,
 * so it has to clear that memo itself.
 */
#include "cli/internal/sessions/local_session/local_session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/files.h"
#include "base/testing.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/sessions/local_session/local_session_instance.h"

namespace vantel::local_session {
namespace local_session_test {
namespace {

using base::filepath::Join;

class Store : public ::testing::Test {
 protected:
  // Must be declared before env_, whose initializer reads its path. Members are destroyed in
  // reverse, so env_ goes while the directory still exists.
  testing::TempDir dir_;
  testing::ScopedEnv env_{"VANTEL_STATE_DIR", dir_.path()};

  // A failed ASSERT here ends only Put, not the test that called it, so the first failure reported
  // is the one to read.
  void Put(const std::string& rel, const std::string& text) {
    ASSERT_TRUE(base::MkdirAll(base::filepath::Dir(Join(dir_.path(), rel))).ok());
    ASSERT_TRUE(base::WriteFile(Join(dir_.path(), rel), text).ok());
  }
  // The gateway key is left out altogether when empty, which gives a record that names no gateway.
  // Values are pasted in without escaping, so pass plain text only.
  static std::string MetaJSON(const std::string& id, int64_t used, const std::string& user = "u",
                              const std::string& gateway = "") {
    return R"({"local_id":")" + id + R"(","name":"","pty_sid":"p","socket":"s",)" +
           (gateway.empty() ? "" : R"("gateway":")" + gateway + R"(",)") + R"("user":")" + user +
           R"(","created_at":1,"last_used_at":)" + std::to_string(used) + "}";
  }
};

TEST_F(Store, RootFollowsTheEnvironment) {
  EXPECT_EQ(Root(), dir_.path());
  // An empty variable counts as unset, so the root falls back to the build channel's state folder
  // instead of becoming an empty path.
  testing::ScopedEnv empty("VANTEL_STATE_DIR", "");
  EXPECT_EQ(Root(), build_channel::StateFile("state"));
}

TEST_F(Store, CreateOpenAndChangesSurviveReopening) {
  auto s = Create("local", "local", "alice", "main", 100, "sid-1", "/run/x.sock");
  ASSERT_TRUE(s.ok()) << s.error().Text();
  const Meta m = (*s)->meta();
  EXPECT_EQ(m.LocalID.size(), 4u);
  // Comparing the whole text pins the key order as well as the values, and shows that a name
  // source or instance not yet set leaves no key behind.
  EXPECT_EQ(base::ReadFile(Join(dir_.path(), "local", m.LocalID, "meta.json")).value(),
            R"({"local_id":")" + m.LocalID +
                R"(","name":"main","pty_sid":"sid-1","socket":"/run/x.sock","gateway":"local","user":"alice",)"
                R"("created_at":100,"last_used_at":100})");
  ASSERT_TRUE((*s)->Touch(200).ok());
  ASSERT_TRUE((*s)->SetName("auto-name", "auto").ok());
  ASSERT_TRUE((*s)->SetBox("box1", "inst-1").ok());
  ASSERT_TRUE((*s)->SaveDraft("half a line").ok());
  // Drops the first handle, so that everything checked below has to come from disk.
  s->reset();

  auto again = Open("local", m.LocalID);
  ASSERT_TRUE(again.ok());
  const Meta m2 = (*again)->meta();
  EXPECT_EQ(m2.LastUsedAt, 200);
  EXPECT_EQ(m2.NameSource, "auto");
  EXPECT_EQ(m2.InstanceID, "inst-1");
  EXPECT_EQ((*again)->Draft().value(), "half a line");
  // A name given by "user" is recorded as an empty source, whereas "auto" was kept as text above.
  ASSERT_TRUE((*again)->SetName("mine", "user").ok());
  EXPECT_EQ((*again)->meta().NameSource, "");

  EXPECT_TRUE(base::Is(Open("local", "ffff").error(), base::kNotExist));
  base::Error gone = Remove("local", "ffff");
  EXPECT_EQ(gone.Text(), R"(local_session: no session "ffff" in "local": no such file or directory)");
  EXPECT_TRUE(base::Is(gone, base::kNotExist));
  ASSERT_TRUE(Remove("local", m.LocalID).ok());
  // Listing after the last session is removed gives an empty result, not an error.
  EXPECT_TRUE(List("local")->records.empty());
}

TEST_F(Store, ListingOrderAndBadRecords) {
  Put("b/0a0a/meta.json", MetaJSON("0a0a", 100));
  Put("b/00ff/meta.json", MetaJSON("00ff", 300));
  Put("b/0b0b/meta.json", MetaJSON("0b0b", 300, "other"));
  // A folder without meta.json is skipped silently, while one whose meta.json does not parse is
  // reported in bad. The plain file beside them is ignored too.
  Put("b/0c0c/draft", "no meta");
  Put("b/0d0d/meta.json", "x");
  Put("b/file", "not a folder");
  auto l = List("b");
  ASSERT_TRUE(l.ok());
  std::vector<std::string> ids;
  for (const Meta& m : l->records) ids.push_back(m.LocalID);
  // The latest last_used_at comes first: 00ff and 0b0b tie at 300 and appear in id order, then
  // 0a0a at 100.
  EXPECT_EQ(ids, (std::vector<std::string>{"00ff", "0b0b", "0a0a"}));
  EXPECT_EQ(l->bad, std::vector<std::string>{"0d0d"});
  // An empty user matches nobody; it does not mean everybody.
  EXPECT_TRUE(ListForUser("b", "")->records.empty());
  EXPECT_EQ(ListForUser("b", "other")->records.size(), 1u);
  EXPECT_TRUE(List("missing")->records.empty());

  // This record lies directly under the root with no bucket folder, so ListAll groups it by the
  // gateway named inside it.
  Put("1234/meta.json", MetaJSON("1234", 5, "u", "gw-flat"));
  auto all = ListAll();
  ASSERT_TRUE(all.ok());
  EXPECT_EQ((*all)["b"].size(), 3u);
  EXPECT_EQ((*all)["gw-flat"].size(), 1u);
  EXPECT_EQ(ListAllForUser("other")->at("b").size(), 1u);
  EXPECT_TRUE(ListAllForUser("")->empty());
}

TEST_F(Store, HistoryRules) {
  auto s = Create("h", "h", "u", "", 1, "p", "s");
  ASSERT_TRUE(s.ok());
  EXPECT_TRUE((*s)->History()->empty());
  for (int i = 0; i < 101; ++i) ASSERT_TRUE((*s)->AppendHistory("line " + std::to_string(i) + "\n").ok());
  ASSERT_TRUE((*s)->AppendHistory("   \n").ok());
  auto h = (*s)->History();
  ASSERT_EQ(h->size(), 100u);
  EXPECT_EQ(h->front(), "line 1");
  EXPECT_EQ(h->back(), "line 100");
  // Written past AppendHistory, to show that reading skips blank lines too.
  ASSERT_TRUE(base::WriteFile(Join((*s)->dir(), "history"), "a\n\nb\n").ok());
  EXPECT_EQ((*s)->History().value(), (std::vector<std::string>{"a", "b"}));
}

// A FIFO in place of a record's file must not hang the listing or the
// draft; an oversized history is refused rather than read whole.
TEST_F(Store, RecordFilesAreReadOnlyWhenRegularAndSmall) {
  // Planting an empty draft creates the record's folder, which mkfifo would not do.
  Put("f/0e0e/draft", "");
  ASSERT_EQ(::mkfifo(Join(dir_.path(), "f/0e0e/meta.json").c_str(), 0600), 0);
  auto l = List("f");
  ASSERT_TRUE(l.ok());
  EXPECT_EQ(l->bad, std::vector<std::string>{"0e0e"});

  auto s = Create("g", "g", "u", "", 1, "p", "s");
  ASSERT_TRUE(s.ok());
  ASSERT_EQ(::mkfifo(Join((*s)->dir(), "draft").c_str(), 0600), 0);
  EXPECT_TRUE(base::Is((*s)->Draft().error(), base::kNotRegularFile));
  // One byte over 16 MiB (16 << 20 is 16777216), the smallest size that has to be refused.
  ASSERT_TRUE(base::WriteFile(Join((*s)->dir(), "history"), std::string((16 << 20) + 1, 'x')).ok());
  EXPECT_TRUE(base::Is((*s)->History().error(), base::kFileTooLarge));
  EXPECT_TRUE(base::Is((*s)->AppendHistory("x"), base::kFileTooLarge));  // the big file is kept
}

TEST_F(Store, Rehoming) {
  Put("0123456789ABCDEF/meta.json", MetaJSON("x", 1));
  Put("0abc/meta.json", MetaJSON("0abc", 1));
  ASSERT_TRUE(RehomeFlat("gw1").ok());
  // The long upper-case folder name stays at the root; 0abc is the one that moves into the bucket.
  EXPECT_TRUE(base::Stat(Join(dir_.path(), "0123456789ABCDEF", "meta.json"))->exists);
  auto moved = Open("gw1", "0abc");
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ((*moved)->meta().Gateway, "gw1");

  // The instance id becomes a folder name under the root, so names with a leading dot are refused
  // before anything moves.
  for (std::string bad : {"..", ".hidden"}) {
    EXPECT_EQ(RehomeToInstance("gw1", bad).Text(),
              "local_session: refusing instance id \"" + bad + "\" as a store bucket");
  }
  // Sets up a clash: 0abc now exists in both buckets and 0def only in gw1. The call still
  // succeeds, leaving the clashing record where it was.
  Put("inst-9/0abc/meta.json", MetaJSON("0abc", 7));
  Put("gw1/0def/meta.json", MetaJSON("0def", 2));
  ASSERT_TRUE(RehomeToInstance("gw1", "inst-9").ok());
  EXPECT_TRUE(Open("gw1", "0abc").ok());      // its id was taken in the target
  EXPECT_TRUE(Open("inst-9", "0def").ok());   // moved whole
  EXPECT_FALSE(Open("gw1", "0def").ok());
}

TEST_F(Store, BucketsAreSinglePathElements) {
  for (std::string bad : {"../x", "a/b", ".x"}) {
    EXPECT_TRUE(base::Is(Create(bad, bad, "u", "", 1, "p", "s").error(), kErrBadBucket)) << bad;
    EXPECT_TRUE(base::Is(List(bad).error(), kErrBadBucket)) << bad;
  }
}

TEST_F(Store, StampUsersFillsOnlyEmptyUsers) {
  Put("g/0001/meta.json", MetaJSON("0001", 1, ""));
  Put("g/0002/meta.json", MetaJSON("0002", 2, "bob"));
  // The map goes from bucket to user. Record 0001 has an empty user and takes "alice"; 0002 keeps
  // "bob".
  ASSERT_TRUE(StampUsers({{"g", "alice"}}).ok());
  EXPECT_EQ(Open("g", "0001").value()->meta().User, "alice");
  EXPECT_EQ(Open("g", "0002").value()->meta().User, "bob");
}

TEST_F(Store, NoteInstanceMovesTheRouteBucketOnce) {
  auto s = Create("myhost", "myhost", "u", "", 1, "p", "s");
  ASSERT_TRUE(s.ok());
  const std::string id = (*s)->meta().LocalID;
  client_config::Config cfg;
  int saves = 0;
  noteInstanceIDIn("myhost", "inst-a", cfg, [&](client_config::Config&) { ++saves; });
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(liveRouteInstance("myhost"), "inst-a");
  EXPECT_EQ(routeInstanceFrom("myhost", cfg), "inst-a");
  // Binding the route also moved its session: the same id now opens under the instance's bucket
  // and no longer under the route's.
  EXPECT_TRUE(Open("inst-a", id).ok());
  EXPECT_FALSE(Open("myhost", id).ok());

  // A route already bound to one instance is never moved to another.
  rememberRouteInstance("myhost", "");
  EXPECT_FALSE(routeMayRecordInstance("myhost", "inst-b", cfg));
  // The refused binding leaves the config at inst-a and saves nothing, yet the live memo still
  // takes inst-b. The two can therefore differ.
  noteInstanceIDIn("myhost", "inst-b", cfg, [&](client_config::Config&) { ++saves; });
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(liveRouteInstance("myhost"), "inst-b");
  EXPECT_EQ(cfg.GatewayInstanceID("myhost"), "inst-a");
  // Clears the memo, so the route's instance does not carry over into another test in the same
  // process.
  rememberRouteInstance("myhost", "");
}

}  // namespace
}  // namespace local_session_test
}  // namespace vantel::local_session
