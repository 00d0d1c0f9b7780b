#include "cli/app/picker/picker_load.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/testing.h"
#include "cli/internal/sessions/pty_cache/pty_cache.h"
#include "cli/internal/routes/route/control_exchange.h"

namespace vantel::app::picker {
namespace picker_load_test {
namespace {

protocol::SessionInfo Session(std::string sid) {
  protocol::SessionInfo s;
  s.sid = std::move(sid);
  s.name = "n";
  s.state = "live";
  s.alive = true;
  return s;
}

// Every kind of field takes part: a scalar, the raw shell identity, and
// each nested record.
TEST(PickerLoad, AChangeInAnyFieldMakesTheListDiffer) {
  const std::vector<std::pair<std::string, std::function<void(protocol::SessionInfo&)>>> changes = {
      {"name", [](auto& s) { s.name = "other"; }},
      {"viewers", [](auto& s) { s.viewers = 2; }},
      {"deliver", [](auto& s) { s.deliver = "on"; }},
      {"shell_info", [](auto& s) { s.shell_info = base::json::Raw(std::string(R"({"id":"bash"})")); }},
      {"writer gone", [](auto& s) { s.writer.reset(); }},
      {"writer member", [](auto& s) { s.writer = protocol::SessionWriter{.device = "laptop"}; }},
      {"attention", [](auto& s) { s.attention = attention::Attention{.kind = "done"}; }},
      {"connections", [](auto& s) { s.connections.push_back({}); }},
      {"take", [](auto& s) { s.take = protocol::SessionTake{}; }},
      {"activity", [](auto& s) { s.activity.push_back({}); }},
  };
  std::vector<protocol::SessionInfo> base = {Session("s1"), Session("s2")};
  base[1].writer = protocol::SessionWriter{.device = "phone"};
  EXPECT_TRUE(SameSessions(base, base));
  for (const auto& [what, change] : changes) {
    std::vector<protocol::SessionInfo> changed = base;
    change(changed[1]);
    EXPECT_FALSE(SameSessions(base, changed)) << what;
  }
  EXPECT_FALSE(SameSessions(base, {base[1], base[0]}));
  EXPECT_FALSE(SameSessions(base, {base[0]}));

  std::vector<local_session::Meta> records = {{.LocalID = "0a0a", .PtySid = "s1", .LastUsedAt = 5}};
  EXPECT_TRUE(SameRecords(records, records));
  auto touched = records;
  touched[0].LastUsedAt = 6;
  EXPECT_FALSE(SameRecords(records, touched));
}

TEST(PickerLoad, RecordsJoinTheirSessionsAndUnnamedSessionsFollow) {
  const std::vector<local_session::Meta> records = {
      {.LocalID = "0a0a", .Name = "mine", .PtySid = "s1", .LastUsedAt = 9},
      {.LocalID = "0b0b", .Name = "gone", .PtySid = "s9", .LastUsedAt = 8},
  };
  const std::vector<protocol::SessionInfo> ptys = {Session("s2"), Session("s1")};
  const std::vector<vantel::picker::Entry> got = joinEntries(records, ptys);
  ASSERT_EQ(got.size(), 3u);
  // Live and idle first (record and daemon-only alike), the unlisted record last.
  EXPECT_EQ(got[0].local_id, "0a0a");
  EXPECT_TRUE(got[0].pty_found);
  EXPECT_EQ(got[0].pty.name, "n");
  EXPECT_EQ(got[1].local_id, "");
  EXPECT_EQ(got[1].pty.sid, "s2");
  EXPECT_EQ(got[2].local_id, "0b0b");
  EXPECT_FALSE(got[2].pty_found);
  EXPECT_EQ(got[2].pty.sid, "s9");
  EXPECT_EQ(got[2].pty.name, "");
}

TEST(PickerLoad, LocalListNotices) {
  EXPECT_EQ(localListNotice({}, base::Error()), "");
  EXPECT_EQ(localListNotice({"0a0a", "0b0b"}, base::Error()),
            "local sessions: 2 unreadable session(s) skipped: 0a0a, 0b0b");
  EXPECT_EQ(localListNotice({"0a0a"}, base::Error::New("bucket gone")), "local sessions: bucket gone");
}

// A good list is cached; a failed one is replaced by the cache, or shows
// why when there is none.
TEST(PickerLoad, TheCacheStandsInForAFailedList) {
  vantel::testing::TempDir home;
  vantel::testing::ScopedEnv env("HOME", home.path());
  const base::Error down = base::Error::New("connect: refused");

  ListOrCacheResult none = listOrCache("gw1", {}, down);
  EXPECT_TRUE(none.ptys.empty());
  EXPECT_EQ(none.notice, "");
  EXPECT_THAT(none.fill_notice, ::testing::StartsWith("remote sessions unavailable — "));
  EXPECT_THAT(none.fill_notice, ::testing::HasSubstr("connect: refused"));

  ListOrCacheResult good = listOrCache("gw1", {Session("s1")}, base::Error());
  ASSERT_EQ(good.ptys.size(), 1u);
  EXPECT_EQ(good.notice, "");
  EXPECT_EQ(good.fill_notice, "");

  ListOrCacheResult cached = listOrCache("gw1", {}, down);
  ASSERT_EQ(cached.ptys.size(), 1u);
  EXPECT_EQ(cached.ptys[0].sid, "s1");
  EXPECT_EQ(cached.notice, kCachedListNotice);
  EXPECT_EQ(cached.fill_notice, "");
  // Another gateway's cache is its own.
  EXPECT_TRUE(listOrCache("gw2", {}, down).ptys.empty());
}

}  // namespace
}  // namespace picker_load_test
}  // namespace vantel::app::picker
