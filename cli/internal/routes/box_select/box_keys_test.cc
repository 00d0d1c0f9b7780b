// Box keys and the start-up resolution of the box word, as tables over the
// selection's fixture.
#include "cli/internal/routes/box_select/box_keys.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/strings.h"
#include "base/testing.h"
#include "cli/internal/routes/box_select/select_fixture_test.h"

namespace vantel::box_select {
namespace box_keys_test {
namespace {

using testutil::FixtureConfig;
using testutil::FixtureMatrix;
using testutil::GatewaysMatrix;
using testutil::kGwA;
using testutil::kGwB;
using testutil::kGwL;

const std::string kKey16 = base::strings::Repeat("5e", 8);
const std::string kGwG = kKey16 + std::string(48, 'f');
const std::string kShared16 = base::strings::Repeat("6d", 8);
const std::string kGwD1 = kShared16 + std::string(48, '1');
const std::string kGwD2 = kShared16 + std::string(48, '2');

std::vector<std::string> IDs(const std::vector<const BoxPref*>& boxes) {
  std::vector<std::string> out;
  for (const BoxPref* b : boxes) out.push_back(b->ID);
  return out;
}

// Box keys look at the session records' instances: a HOME of their own.
class BoxKeys : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  testing::ScopedEnv home_{"HOME", dir_.path()};
};

TEST_F(BoxKeys, BoxesForKey) {
  Config cfg = FixtureConfig();
  cfg.BoxSet["0000000c"] = BoxPref{.ID = "0000000c", .HostFP = "abcdef0123", .SSHHosts = {"hf"}};
  struct Case {
    std::string key;
    std::vector<std::string> want;
  } cases[] = {
      {"3fa9d00d", {"3fa9d00d"}},  // a box id, though a gateway id begins with the same digits
      {"ABCDEF0123", {"0000000c"}},  // a host fingerprint, ignoring case
      {kKey16, {"00000006"}},      // 16 digits of a gateway fingerprint
      {kKey16.substr(0, 15), {}},  // 15 or 17 digits name no box
      {kKey16 + "f", {}},
      {kShared16, {"00000007", "00000008"}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(IDs(BoxesForKey(c.key, cfg)), c.want) << c.key;
}

TEST_F(BoxKeys, BoxKeyRoutes) {
  const Config cfg = FixtureConfig();
  std::set<std::string> reachable;
  ScopedReachability reach([&](const std::string& host) { return reachable.count(host) > 0; });
  struct Case {
    std::string key;
    std::set<std::string> reachable;
    std::string route;
    std::vector<std::string> candidates;
  } cases[] = {
      {"3fa9d00d", {}, "b1", {}},   // a pinned ssh box: its host, no network test
      {kKey16, {}, kGwG, {}},       // a relay box: its gateway
      {kShared16, {}, "", {kGwD1, kGwD2}},
      {"00000009", {"h2"}, "h2", {}},  // the first host that answers
      {"00000009", {}, "h1", {}},      // none answers: the first
      {"nosuchbox", {}, "", {}},
  };
  for (const Case& c : cases) {
    reachable = c.reachable;
    BoxKeyRoute r = BoxKeyRouteFor(c.key, cfg);
    EXPECT_EQ(r.route, c.route) << c.key;
    EXPECT_EQ(r.candidates, c.candidates) << c.key;
  }
  // A legacy ssh gateway of that name is a route, not a box key.
  Config shadowed = cfg;
  shadowed.Gateways["3fa9d00d"].Kind = "ssh";
  EXPECT_EQ(BoxKeyRouteFor("3fa9d00d", shadowed).route, "");
}

TEST(BoxCurrentRoute, Table) {
  struct Case {
    const char* name;
    BoxPref box;
    std::set<std::string> reachable;
    std::string want;
    std::vector<std::string> tested;
  } cases[] = {
      {"local box", {.SSHHosts = {"a"}, .Local = true}, {"a"}, "local", {}},
      {"ssh transport: the pinned host", {.SSHHosts = {"a", "p"}, .PinnedHost = "p", .Transport = "ssh"}, {}, "p", {}},
      {"ssh transport: the first host", {.SSHHosts = {"a", "b"}, .Transport = "ssh"}, {}, "a", {}},
      {"relay transport", {.GatewayFP = "G", .SSHHosts = {"a"}, .Transport = "quillane"}, {"a"}, "G", {}},
      {"pinned host answers", {.SSHHosts = {"a", "p"}, .PinnedHost = "p"}, {"p", "a"}, "p", {"p"}},
      {"pinned host silent", {.SSHHosts = {"p", "a"}, .PinnedHost = "p"}, {"a"}, "a", {"p", "a"}},
      {"second host answers", {.SSHHosts = {"h1", "h2"}}, {"h2"}, "h2", {"h1", "h2"}},
      {"none answers: the gateway", {.GatewayFP = "G", .SSHHosts = {"h1", "h2"}}, {}, "G", {"h1", "h2"}},
      {"none answers, no gateway", {.SSHHosts = {"h1", "h2"}}, {}, "h1", {"h1", "h2"}},
      {"nothing at all", {}, {}, "", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> tested;
    const std::string got = BoxCurrentRoute(c.box, [&](const std::string& host) {
      tested.push_back(host);
      return c.reachable.count(host) > 0;
    });
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ(tested, c.tested) << c.name;
  }
}

TEST_F(BoxKeys, KeySelectionDecidesOnlyForBoxKeys) {
  const Config cfg = FixtureConfig();
  BoxKeySelection pinned = BoxKeySelectionFor("3fa9d00d", cfg);
  EXPECT_TRUE(pinned.decided);
  EXPECT_EQ(pinned.route, "b1");
  EXPECT_EQ(pinned.count, 1);
  BoxKeySelection shared = BoxKeySelectionFor(kShared16, cfg);
  EXPECT_TRUE(shared.decided);
  EXPECT_EQ(shared.count, 2);
  EXPECT_EQ(shared.ambiguity, (SelectorAmbiguity{kShared16, 2, kAmbiguousBoxes, {kGwD1, kGwD2}}));
  for (const char* word : {"cafe", "3fa9d00da", "dev", ""}) EXPECT_FALSE(BoxKeySelectionFor(word, cfg).decided) << word;
}

TEST(BoxNames, SoleBoxAndSSHTransportRoute) {
  const Config cfg = FixtureConfig();
  struct Case {
    std::string word;
    std::string sole;  // SoleBoxNamed's id
    std::string route;  // BoxNameTransportRoute without a matrix
  } cases[] = {
      {"build", "0000000a", "bh"},  // an ssh-transport box over a legacy ssh entry
      {"BUILD", "0000000a", "bh"},
      {"build2", "0000000b", ""},  // an alias of a relay box
      {"pinned", "3fa9d00d", ""},  // ssh transport, but its host is no ssh entry
      {"dev", "", ""},             // two boxes
      {"local", "00000003", ""},
      {"nosuchbox", "", ""},
  };
  for (const Case& c : cases) {
    const BoxPref* sole = SoleBoxNamed(c.word, cfg);
    EXPECT_EQ(sole == nullptr ? "" : sole->ID, c.sole) << c.word;
    EXPECT_EQ(BoxNameTransportRoute(c.word, nullptr, cfg), c.route) << c.word;
  }
  // A relay gateway carrying the same name takes the word away from the box.
  const auto named = GatewaysMatrix(R"([{"id":")" + kGwA + R"(","name":"build"}])");
  EXPECT_EQ(BoxNameTransportRoute("build", named.get(), cfg), "");
  EXPECT_EQ(BoxNameTransportRoute("build", FixtureMatrix().get(), cfg), "bh");
}

TEST_F(BoxKeys, ResolveSelectedGateway) {
  Config cfg = FixtureConfig();
  const auto m = FixtureMatrix();
  const auto one = GatewaysMatrix(R"([{"id":")" + kGwB + R"("}])");
  struct Case {
    const char* name;
    std::string selector;
    const Matrix* matrix;
    std::string last;  // "-": the fixture's (kGwA)
    std::string gateway;
    bool named;
    int matches;
    bool pick = false;
    int ambiguity_kind = -1;  // -1: no ambiguity recorded
  } cases[] = {
      {"box id beside a gateway prefix", "3fa9d00d", m.get(), "-", "b1", true, 1},
      {"nine digits are a gateway prefix", "3fa9d00da", m.get(), "-", kGwA, true, 1},
      {"16 digits", kKey16, m.get(), "-", kGwG, true, 1},
      {"15 digits", kKey16.substr(0, 15), m.get(), "-", "", true, 0},
      {"17 digits", kKey16 + "f", m.get(), "-", "", true, 0},
      {"16 digits of two boxes", kShared16, m.get(), "-", "", true, 2, false, kAmbiguousBoxes},
      {"two gateways", "3f", m.get(), "-", "", true, 2, false, kAmbiguousGateways},
      {"two boxes by name", "dev", m.get(), "-", "", true, 2, false, kAmbiguousBoxes},
      {"the local box's fingerprint", "9C2E", m.get(), "-", "local", true, 1},
      {"three digits of it", "9c2", m.get(), "-", kGwL, true, 1},
      {"a box by name only", "multi", m.get(), "-", "h1", true, 1},
      {"bare, last in the matrix", "", m.get(), "-", kGwA, false, 0},
      {"bare, last outside the matrix", "", m.get(), "zzz", kGwB, false, 0, true},
      {"bare, one gateway", "", one.get(), "zzz", kGwB, false, 0},
      {"bare, no matrix", "", nullptr, "-", "", false, 0},
  };
  for (const Case& c : cases) {
    cfg.LastGateway = c.last == "-" ? kGwA : c.last;
    const ResolvedGateway r = ResolveSelectedGateway(c.selector, c.matrix, cfg);
    EXPECT_EQ(r.gateway, c.gateway) << c.name;
    EXPECT_EQ(r.named, c.named) << c.name;
    EXPECT_EQ(r.matches, c.matches) << c.name;
    EXPECT_EQ(r.pick, c.pick) << c.name;
    if (c.ambiguity_kind >= 0) {
      EXPECT_EQ(r.ambiguity.count, c.matches) << c.name;
      EXPECT_EQ(r.ambiguity.kind, c.ambiguity_kind) << c.name;
    }
  }
}

}  // namespace
}  // namespace box_keys_test
}  // namespace vantel::box_select
