#include "cli/internal/boxes/relay_pref/store.h"

#include <gtest/gtest.h>

#include <string>

#include "base/files.h"
#include "base/testing.h"
#include "cli/internal/config/build_channel/build_channel.h"

namespace vantel::relay_pref {
namespace store_test {
namespace {

TEST(SaveGateway, IndentedWithoutAFinalNewlineAndPrivate) {
  vantel::testing::TempDir dir;
  const State st{.relays = {{.id = "r1", .skip = true, .cooldown_until = base::Time::Date(2026, 1, 2, 3, 4, 5, 250'000'000),
                             .observed = "unreachable", .pick = "wss://h@s"},
                            {.id = "r2"}}};
  ASSERT_FALSE(SaveGateway(dir.path(), "gw1", st, "r2"));
  const std::string path = GatewayPath(dir.path(), "gw1");
  EXPECT_EQ(path, dir.path() + "/" + build_channel::StateName("relays.d") + "/gw1.json");
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(path), R"({
  "relays": [
    {
      "id": "r1",
      "skip": true,
      "cooldown_until": "2026-01-02T03:04:05.25Z",
      "observed": "unreachable",
      "pick": "wss://h@s"
    },
    {
      "id": "r2"
    }
  ],
  "chosen": "r2"
})");
  EXPECT_EQ(base::Stat(path)->mode, 0600u);
  EXPECT_EQ(base::Stat(base::filepath::Dir(path))->mode, 0700u);
  base::Result<std::vector<std::string>> names = base::Readdir(base::filepath::Dir(path));
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(*names, std::vector<std::string>{"gw1.json"});  // no temporary left

  base::Result<Loaded> back = LoadGateway(dir.path(), "gw1");
  ASSERT_TRUE(back.ok()) << back.error().Text();
  EXPECT_EQ(back->state.relays, st.relays);
  EXPECT_EQ(back->chosen, "r2");

  // A cool-down in the past loads as it was; an empty list is written null.
  ASSERT_FALSE(SaveGateway(dir.path(), "gw2", State{}, ""));
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(GatewayPath(dir.path(), "gw2")), "{\n  \"relays\": null\n}");
  EXPECT_TRUE(LoadGateway(dir.path(), "gw2")->state.relays.empty());
}

TEST(GatewayPath, AKeyThatIsNoFileNameHasNoFile) {
  vantel::testing::TempDir dir;
  for (const char* key : {"../evil", "a/b", "", ".", "..", ".hidden", "nul\x01"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(GatewayKeyNamesFile(key));
    EXPECT_EQ(GatewayPath(dir.path(), key), "");
    base::Result<Loaded> none = LoadGateway(dir.path(), key);
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->state.relays.empty());
    base::Error refused = SaveGateway(dir.path(), key, State{.relays = {{.id = "r1"}}}, "");
    ASSERT_TRUE(refused);
    EXPECT_NE(refused.Text().find("cannot name a file"), std::string::npos) << refused.Text();
  }
  EXPECT_TRUE(base::Readdir(dir.path())->empty());
  EXPECT_TRUE(GatewayKeyNamesFile("3fb1-gw.work_2"));
}

TEST(SaveBytes, AFailedWriteLeavesTheTargetAndNoTemporary) {
  vantel::testing::TempDir dir;
  const std::string path = dir.Join("relays.d/gw.json");
  ASSERT_FALSE(SaveBytes(path, "old"));
  base::ScopedRenameOverride fail([](const std::string&, const std::string&) { return base::Error::New("no rename"); });
  EXPECT_TRUE(SaveBytes(path, "new"));
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(path), "old");
  EXPECT_EQ(*base::Readdir(dir.Join("relays.d")), std::vector<std::string>{"gw.json"});
}

TEST(LoadFile, PinsBecomeChosenRelays) {
  vantel::testing::TempDir dir;
  EXPECT_TRUE(LoadFile(dir.Join("none.json"))->gateways.empty());
  ASSERT_FALSE(base::WriteFile(dir.Join("relays.json"), R"({"gateways":{"g":{"relays":[{"id":"a"}],"pinned":"a"}},
                                                           "chosen":{"g":"b","h":"c"}})"));
  base::Result<FlatFile> f = LoadFile(dir.Join("relays.json"));
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->chosen, (std::map<std::string, std::string>{{"g", "a"}, {"h", "c"}}));
  EXPECT_EQ(f->gateways.at("g").pinned, "");
  ASSERT_FALSE(base::WriteFile(dir.Join("bad.json"), "{"));
  base::Result<FlatFile> bad = LoadFile(dir.Join("bad.json"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text().rfind("relay_pref: parse " + dir.Join("bad.json") + ": ", 0), 0u);
}

TEST(MigrateFlat, KeysThatNameNoFileArePassedOver) {
  vantel::testing::TempDir dir;
  const std::string flat = flatPath(dir.path());
  ASSERT_FALSE(base::WriteFile(flat, R"({"gateways":{"../evil":{"relays":[{"id":"x"}],"pinned":"x"},
                                                     "ok":{"relays":[{"id":"y"}]}}})"));
  ASSERT_FALSE(MigrateFlat(dir.path()));
  EXPECT_EQ(*base::Readdir(base::filepath::Dir(GatewayPath(dir.path(), "ok"))), std::vector<std::string>{"ok.json"});
  EXPECT_FALSE(base::Stat(dir.Join("evil.json"))->exists);
  EXPECT_TRUE(base::Stat(flat + ".migrated")->exists);
}

}  // namespace
}  // namespace store_test
}  // namespace vantel::relay_pref
