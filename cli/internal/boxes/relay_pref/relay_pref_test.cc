/*
 * Checks the fallback choice on relay lists held in memory, then the per-gateway files and the
 * move out of the older flat file in a temporary directory. Time is the fixed kNow, so a cool-down
 * is running or lapsed purely by the literal a case gives. The file tests go through the save,
 * load and migrate calls, so what they assert is what a later load would see.
 */
#include "cli/internal/boxes/relay_pref/relay_pref.h"

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/testing.h"
#include "cli/internal/config/build_channel/build_channel.h"

namespace vantel::relay_pref {
namespace relay_pref_test {
namespace {

const base::Time kNow = base::Time::Date(2026, 12, 15, 22, 0, 0);

// An empty cooldown leaves the zero time, which Cooling reads as none. Any other text must be
// valid RFC 3339, since the parse result is dereferenced without a check.
Relay R(std::string id, std::string observed = "", bool skip = false, std::string cooldown = "") {
  base::Time until;
  if (!cooldown.empty()) until = *base::ParseRFC3339(cooldown);
  return {.id = std::move(id), .skip = skip, .cooldown_until = until, .observed = std::move(observed)};
}

TEST(FallbackRelay, ReachableThenUntestedThenTheFirstLeft) {
  const std::string later = "2026-12-15T23:00:00.5Z";
  const std::string lapsed = "2026-12-15T21:00:00Z";
  struct Case {
    std::vector<Relay> relays;
    std::string want;
  } cases[] = {
      {{}, ""},
      {{R("a", "unreachable"), R("b", "untested"), R("c", "reachable")}, "c"},
      {{R("a", "unreachable"), R("b"), R("c", "untested")}, "c"},  // never observed is not untested
      {{R("a", "unreachable"), R("b")}, "a"},
      {{R("a", "reachable", true), R("b", "reachable", false, later), R("c", "unreachable")}, "c"},
      {{R("a", "reachable", false, lapsed), R("b", "reachable")}, "a"},  // a lapsed cool-down counts for nothing
      {{R("a", "", true)}, ""},
  };
  for (const Case& c : cases) {
    State st{.relays = c.relays};
    EXPECT_EQ(st.FallbackRelay(kNow), c.want) << ::testing::PrintToString(c.relays.size());
  }
  // b is skipped, yet it leads when named as first. "z" is not in the list, so nothing is put in
  // front and b drops out as skipped.
  State st{.relays = {R("a"), R("b", "", true), R("c")}};
  EXPECT_EQ(st.EffectiveOrder(kNow, "b"), (std::vector<std::string>{"b", "a", "c"}));  // first, whatever it is
  EXPECT_EQ(st.EffectiveOrder(kNow, "z"), (std::vector<std::string>{"a", "c"}));
}

TEST(LoadGateway, MissingEmptyOrUnparsable) {
  vantel::testing::TempDir dir;
  base::Result<Loaded> missing = LoadGateway(dir.path(), "gw1");
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing->state.relays.empty());
  EXPECT_EQ(missing->chosen, "");

  State st{.relays = {R("r1", "reachable"), R("r2")}};
  // A base::Error is true when it holds a failure, so ASSERT_FALSE here means the save worked.
  ASSERT_FALSE(SaveGateway(dir.path(), "gw1", st, "r2"));
  base::Result<Loaded> back = LoadGateway(dir.path(), "gw1");
  ASSERT_TRUE(back.ok()) << back.error().Text();
  EXPECT_EQ(back->state.relays, st.relays);
  EXPECT_EQ(back->chosen, "r2");
  base::Result<base::FileInfo> info = base::Stat(GatewayPath(dir.path(), "gw1"));
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->mode, 0600u);

  ASSERT_FALSE(base::WriteFile(GatewayPath(dir.path(), "gw2"), "{not json", 0600));
  base::Result<Loaded> bad = LoadGateway(dir.path(), "gw2");
  ASSERT_FALSE(bad.ok());
  // rfind with position 0 is a starts-with test: the prefix and path are fixed, the parser's own
  // wording after them is not.
  EXPECT_EQ(bad.error().Text().rfind("relay_pref: parse " + GatewayPath(dir.path(), "gw2") + ": ", 0), 0u)
      << bad.error().Text();
}

TEST(MigrateFlat, OnceIntoFilesThatDoNotExistYet) {
  vantel::testing::TempDir dir;
  EXPECT_FALSE(MigrateFlat(dir.path()));  // nothing to move
  // Saved before the migration so that the flat file's entry for "kept" meets an existing file.
  ASSERT_FALSE(SaveGateway(dir.path(), "kept", State{.relays = {R("mine")}}, ""));
  const std::string flat = dir.path() + "/" + build_channel::StateName("relays.json");
  // gw1 carries the older pin, "kept" clashes with the file saved above, and gw3 appears only
  // under "chosen", so it gets a file with no relays.
  ASSERT_FALSE(base::WriteFile(flat, R"({"gateways":{
      "gw1":{"relays":[{"id":"r1"},{"id":"r2"}],"pinned":"r2"},
      "kept":{"relays":[{"id":"theirs"}]}},
    "chosen":{"gw3":"r9"}})", 0600));
  ASSERT_FALSE(MigrateFlat(dir.path()));

  base::Result<Loaded> gw1 = LoadGateway(dir.path(), "gw1");
  ASSERT_TRUE(gw1.ok());
  EXPECT_EQ(gw1->state.relays.size(), 2u);
  EXPECT_EQ(gw1->chosen, "r2");  // the older pin
  base::Result<Loaded> gw3 = LoadGateway(dir.path(), "gw3");
  ASSERT_TRUE(gw3.ok());
  EXPECT_EQ(gw3->chosen, "r9");
  base::Result<Loaded> kept = LoadGateway(dir.path(), "kept");
  ASSERT_TRUE(kept.ok());
  ASSERT_EQ(kept->state.relays.size(), 1u);
  EXPECT_EQ(kept->state.relays[0].id, "mine");  // never overwritten
  EXPECT_FALSE(base::Stat(flat)->exists);
  EXPECT_TRUE(base::Stat(flat + ".migrated")->exists);

  // An unparsable older file stays for the next try.
  ASSERT_FALSE(base::WriteFile(flat, "[", 0600));
  EXPECT_TRUE(MigrateFlat(dir.path()));
  EXPECT_TRUE(base::Stat(flat)->exists);
}

}  // namespace
}  // namespace relay_pref_test
}  // namespace vantel::relay_pref
