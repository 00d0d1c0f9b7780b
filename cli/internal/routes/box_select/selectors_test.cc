// The selectors one by one, as tables over the selection's fixture (the
// configuration file and relay export under testdata/).
#include "cli/internal/routes/box_select/selectors.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/strings.h"
#include "cli/internal/routes/box_select/select_fixture_test.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/client_config/client_config.h"

namespace vantel::box_select {
namespace selectors_test {
namespace {

using namespace testutil;  // NOLINT: the fixture's names


TEST(MatchGateways, Table) {
  const Config cfg = FixtureConfig();
  const auto m = FixtureMatrix();
  struct Case {
    std::string selector;
    std::vector<std::string> want;
  } cases[] = {
      {"3f", {kGwA, kGwB}},  // a hex prefix of two gateways
      {"3fa", {kGwA}},
      {"3FA9", {kGwA}},  // prefixes ignore case
      {"cafe", {kGwB}},  // hex-like, but no id starts so: the operator's label
      {"CAFE", {kGwB}},
      {"WORK", {kGwW}},  // the operator's label "work" before the relay's name "Work"
      {"helper", {kGwR}},  // the daemon's own name for its box
      {"build2", {kGwR}},  // and its aliases
      {"9c2", {kGwL}},
      {"9C2E", {kGwL}},  // only a gateway here; the local box is ResolveBoxSelector's
      {"local", {}},
      {"nosuchbox", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(MatchGateways(c.selector, m.get(), cfg), c.want) << c.selector;
  EXPECT_TRUE(MatchGateways("3fa", nullptr, cfg).empty());  // no matrix, no gateways
  // The relay's name counts when no label matches it.
  const auto named = GatewaysMatrix(R"([{"id":")" + kGwA + R"(","name":"Lab"},{"id":")" + kGwB + R"("}])");
  EXPECT_EQ(MatchGateways("lab", named.get(), cfg), std::vector<std::string>{kGwA});
}

TEST(ResolveSelectors, GatewayAndBoxResolution) {
  const Config cfg = FixtureConfig();
  const auto m = FixtureMatrix();
  struct Case {
    std::string selector;
    GatewayMatch gateway;  // ResolveGatewaySelector
    GatewayMatch box;      // ResolveBoxSelector
  } cases[] = {
      {"3f", {"", 2}, {"", 2}},
      {"3fa", {kGwA, 1}, {kGwA, 1}},
      // Four digits of the local box's fingerprint name this machine; three do not.
      {"9C2E", {kGwL, 1}, {"local", 1}},
      {"9c2", {kGwL, 1}, {kGwL, 1}},
      {"local", {"", 0}, {"local", 1}},
      // The local box's name matches its relay gateway too; the box verbs prefer "local".
      {"mybox", {kGwL, 1}, {"local", 1}},
      {"cafe", {kGwB, 1}, {kGwB, 1}},
      {"nosuchbox", {"", 0}, {"", 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Show(ResolveGatewaySelector(c.selector, m.get(), cfg)), Show(c.gateway)) << c.selector;
    EXPECT_EQ(Show(ResolveBoxSelector(c.selector, m.get(), cfg)), Show(c.box)) << c.selector;
  }
  // Without the enrolled entry the local box is not this machine's route.
  Config unenrolled = cfg;
  unenrolled.Gateways.erase("local");
  EXPECT_EQ(Show(ResolveBoxSelector("9C2E", m.get(), unenrolled)), Show({kGwL, 1}));
  EXPECT_EQ(Show(ResolveBoxSelector("local", m.get(), unenrolled)), Show({"", 0}));
  EXPECT_FALSE(LocalEnrolled(unenrolled));
  EXPECT_TRUE(LocalEnrolled(cfg));
}

TEST(MatchBoxes, LabelsAndFingerprintNames) {
  const Config cfg = FixtureConfig();
  struct Case {
    std::string selector;
    std::vector<std::string> want;
  } cases[] = {
      {"dev", {"a", "b"}},  // two ssh boxes: each by its first host
      {"DEV", {"a", "b"}},
      {"cafe", {kGwB}},
      {"pinned", {"b1"}},  // the pinned host before the others
      {"6d6d6d6d", {base::strings::Repeat("6d", 8) + std::string(48, '1'),
                    base::strings::Repeat("6d", 8) + std::string(48, '2')}},  // unnamed: fingerprint names
      {"nosuchbox", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(MatchBoxes(c.selector, cfg), c.want) << c.selector;
}

TEST(AmbiguousSelectorRefusal, BothKinds) {
  EXPECT_EQ(AmbiguousSelectorRefusal({.selector = "3f", .count = 2}),
            "ambiguous gateway \"3f\" — matches 2 gateways (see '" + std::string(build_channel::Names().Client) +
                " gateways list')");
  EXPECT_EQ(AmbiguousSelectorRefusal(
                {.selector = "dev", .count = 2, .kind = kAmbiguousBoxes, .candidates = {"a", "b"}}),
            "ambiguous box name \"dev\" — matches 2 boxes (a, b); name one of those, or rename a box in '" +
                std::string(build_channel::Names().Client) + " gw'");
}

TEST(ChooseConfiguredGateway, WordLastGatewayOrTheOnlyRoute) {
  Config cfg = FixtureConfig();
  EXPECT_EQ(ChooseConfiguredGateway("bh", cfg), "bh");
  EXPECT_EQ(ChooseConfiguredGateway(kGwB, cfg), kGwB);  // a box's gateway
  EXPECT_EQ(ChooseConfiguredGateway("zzz", cfg), std::nullopt);
  EXPECT_EQ(ChooseConfiguredGateway("", cfg), std::nullopt);  // last gateway unknown here, many routes
  cfg.LastGateway = "a1";
  EXPECT_EQ(ChooseConfiguredGateway("", cfg), "a1");
  const Config one = CfgFrom(R"({"gateways": {"only": {"kind": "ssh"}}})");
  EXPECT_EQ(ChooseConfiguredGateway("", one), "only");
}

TEST(DisplayGatewayName, Table) {
  const Config cfg =
      CfgFrom(R"({"gateways": {"cafe0000cafe0000cafe": {"kind": "ssh"}, "9c2e7f0011aa": {"name": "Bench"}}})");
  const auto m = GatewaysMatrix(R"([{"id":"aaaabbbbccccdddd11","name":"relay name"},{"id":"bbbbccccddddeeee22"},
                              {"id":"ccccdddd0000","name":"lab\u001b[2J"}])");
  struct Case {
    const char* key;
    const Matrix* m;
    const char* want;
  } cases[] = {
      {"9c2e7f0011aa", m.get(), "Bench"},             // the configuration's name first
      {"aaaabbbbccccdddd11", m.get(), "relay name"},  // then the relay's
      {"aaaabbbbccccdddd11", nullptr, "aaaabbbb"},
      {"bbbbccccddddeeee22", m.get(), "bbbbcccc"},
      {"ccccdddd0000", m.get(), "lab?[2J"},                       // made safe to draw
      {"cafe0000cafe0000cafe", m.get(), "cafe0000cafe0000cafe"},  // an entry of its own kind stays whole
      {"local", nullptr, "local"},
      {"not-hex-and-long", nullptr, "not-hex-and-long"},
      {"gw\x07x", nullptr, "gw?x"},
  };
  for (const Case& c : cases) EXPECT_EQ(DisplayGatewayName(c.key, c.m, cfg), c.want) << c.key;
}

TEST(ShortGatewayKey, Table) {
  struct Case {
    const char* key;
    const char* want;
  } cases[] = {
      {"", ""},
      {"3fa9d00d", "3fa9d00d"},  // eight digits stay
      {"3fa9d00da", "3fa9d00d"},
      {"3FA9D00DAA", "3FA9D00D"},
      {"3fa9d00d-lab", "3fa9d00d-lab"},  // not all hex
      {"local", "local"},
  };
  for (const Case& c : cases) EXPECT_EQ(ShortGatewayKey(c.key), c.want) << c.key;
}

}  // namespace
}  // namespace selectors_test
}  // namespace vantel::box_select
