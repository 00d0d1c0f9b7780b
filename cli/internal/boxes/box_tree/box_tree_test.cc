/*
 * Tests the row building through the public functions, with configurations parsed from JSON text.
 * Shape reduces a row list to a short string, so a whole tree is compared in one line; single
 * fields are checked on the rows of BoxRows instead. The count and advert callbacks are small
 * lambdas whose answers depend on the key or box they receive, which shows what the code passes to
 * them. Drawing the rows is not exercised here.
 */
#include "cli/internal/boxes/box_tree/box_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantel::box_tree {
namespace box_tree_test {
namespace {

using client_config::BoxPref;
using client_config::Config;

// EXPECT rather than ASSERT, because an ASSERT can only return from a void function; after a parse
// error the test goes on with whatever c holds.
Config Cfg(const std::string& json) {
  Config c;
  EXPECT_FALSE(c.UnmarshalJSON(json)) << json;
  return c;
}

// The rows in short: S:<title>, R, G (g when dashed), B:<name>/<user>,
// U:<user>, A.
std::string Shape(const std::vector<Row>& rows) {
  std::string out;
  for (const Row& r : rows) {
    if (!out.empty()) out += ' ';
    switch (r.Kind) {
      case RowKind::kSection: out += "S:" + r.Name; break;
      case RowKind::kRule: out += "R"; break;
      case RowKind::kGap: out += r.Dashed ? "g" : "G"; break;
      case RowKind::kBox: out += "B:" + r.Name + "/" + r.User; break;
      case RowKind::kUser: out += "U:" + r.User; break;
      case RowKind::kAddHost: out += "A"; break;
    }
  }
  return out;
}

// Each case gives the expected order of the sections and of the boxes inside one: c, a and b,
// stored under rising ids, come out as a, b, c.
TEST(BuildBoxTree, SectionsFollowTheLocalRouteAndThePins) {
  // The gateway gw1 carries the same instance id as the local route, so with that route present
  // the pinned twin is dropped; no pin and no box remain, which brings an empty Remote section and
  // the add-host row.
  const std::string pinned_local = R"({"gateways": {"local": {"kind": "local", "instance_id": "box-1"},
      "gw1": {"instance_id": "box-1"}},
    "boxes": {"00000001": {"id": "00000001", "name": "twin", "gateway_fp": "gw1", "pinned": true}}})";
  struct Case {
    std::string name, cfg;
    bool local_present;
    std::string want;
  } cases[] = {
      {"nothing at all", "{}", false, "S:Remote R G A"},
      {"a local route and no box", "{}", true, "S:Local R G S:Remote R G A"},
      {"a local route without its box and one pinned box",
       R"({"boxes": {"00000001": {"id": "00000001", "name": "p", "pinned": true, "ssh_hosts": ["p"]}}})", true,
       "S:Local R G S:Pinned R B:p/ G"},
      {"a pinned box that is this machine, the local route present", pinned_local, true, "S:Local R G S:Remote R G A"},
      {"the same box, the local route absent", pinned_local, false, "S:Pinned R B:twin/ G"},
      {"three boxes in a section",
       R"({"boxes": {"00000001": {"id": "00000001", "name": "c", "ssh_hosts": ["c"]},
                     "00000002": {"id": "00000002", "name": "a", "ssh_hosts": ["a"]},
                     "00000003": {"id": "00000003", "name": "b", "ssh_hosts": ["b"]}}})",
       false, "S:Remote R B:a/ g B:b/ g B:c/ G"},
      {"a local box, hidden without its route",
       R"({"boxes": {"00000001": {"id": "00000001", "local": true, "users": [{"name": "al"}]},
                     "00000002": {"id": "00000002", "name": "r", "ssh_hosts": ["r"]}}})",
       false, "S:Remote R B:r/ G"},
      {"users under their box",
       R"({"boxes": {"00000001": {"id": "00000001", "name": "u", "ssh_hosts": ["u"],
                                  "users": [{"name": "a1"}, {"name": "b2"}, {"name": "c3"}]},
                     "00000002": {"id": "00000002", "name": "v", "ssh_hosts": ["v"]}}})",
       false, "S:Remote R B:u/a1 U:b2 U:c3 g B:v/ G"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A named object, not a temporary, since TreeInput keeps only a pointer to it.
    const Config cfg = Cfg(c.cfg);
    EXPECT_EQ(Shape(BuildBoxTree({.Cfg = &cfg, .LocalPresent = c.local_present})), c.want);
  }
}

TEST(BoxRows, NamesRoutesTransportsAndCounts) {
  // Four boxes for four paths: a gateway with relays, ssh hosts with a pinned one, stored ssh
  // without a host, and the local box.
  const Config cfg = Cfg(R"({"boxes": {
      "00000001": {"id": "00000001", "host_fp": "0123456789abcdef", "gateway_fp": "gw1"},
      "00000002": {"id": "00000002", "host_fp": "abcde", "ssh_hosts": ["h1", "h2"], "pinned_host": "h2",
                   "users": [{"name": "amy"}, {"name": "bo"}]},
      "00000003": {"id": "00000003", "gateway_fp": "gw3", "transport": "ssh"},
      "00000004": {"id": "00000004", "name": "own", "local": true, "users": [{"name": "me"}]}}})");
  std::vector<ssh_config::Stanza> stanzas = {{.Alias = "h2", .HostName = "10.0.0.2", .Port = "2222"}};
  TreeInput in{.Cfg = &cfg, .SSH = stanzas, .RelayCounts = {{"gw1", 3}, {"gw3", 2}},
               .PinnedRelays = {{"gw1", "wss://r1"}}, .LocalPresent = true, .LocalName = "hostname"};
  // The 4 is given only for h2 and bo, so the user row gets it only if it took over the box's
  // route key.
  in.Counts = [](const std::string& key, const std::string& user) { return key == "h2" && user == "bo" ? 4 : 1; };
  in.Advert = [](const BoxPref& b) {
    return b.ID == "00000001" ? BoxAdvert{AdvertState::kKnown, {"x", "y"}} : BoxAdvert{};
  };

  std::vector<Row> a = BoxRows(cfg.BoxSet.at("00000001"), in);
  ASSERT_EQ(a.size(), 1u);
  // Without a name the label is the first 8 characters of the 16-character host fingerprint; the
  // 5-character one further down stays whole.
  EXPECT_EQ(a[0].Name, "01234567");
  EXPECT_EQ(a[0].RouteKey, "gw1");
  EXPECT_EQ(a[0].Transport, "quillane");
  EXPECT_EQ(a[0].RelayCount, 3);
  EXPECT_EQ(a[0].PinnedRelay, "wss://r1");
  EXPECT_EQ(a[0].Ext, "2");
  EXPECT_FALSE(a[0].HasUsers);
  EXPECT_EQ(a[0].User, "");
  // The lambda would answer 1, but it is not asked for a box without users.
  EXPECT_EQ(a[0].Count, 0);

  std::vector<Row> b = BoxRows(cfg.BoxSet.at("00000002"), in);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0].Name, "abcde");
  // The pinned h2 goes before h1, which is first in the list.
  EXPECT_EQ(b[0].RouteKey, "h2");
  EXPECT_EQ(b[0].SSHKey, "h2");
  EXPECT_EQ(b[0].PinnedHost, "10.0.0.2:2222");
  EXPECT_EQ(b[0].HostCount, 2);
  EXPECT_EQ(b[0].Transport, "ssh");  // no relays
  EXPECT_EQ(b[0].User, "amy");
  EXPECT_EQ(b[0].Count, 1);
  EXPECT_EQ(b[0].Ext, "");
  EXPECT_EQ(b[1].Kind, RowKind::kUser);
  EXPECT_EQ(b[1].User, "bo");
  EXPECT_EQ(b[1].Count, 4);
  EXPECT_EQ(b[1].RouteKey, "h2");
  EXPECT_EQ(b[1].Name, "");

  // Stored "ssh" without a host: the relay when there are relays.
  EXPECT_EQ(BoxRows(cfg.BoxSet.at("00000003"), in)[0].Transport, "quillane");
  // With its entry gone the relay count is 0, which gives "ssh" even without a host.
  in.RelayCounts.erase("gw3");
  EXPECT_EQ(BoxRows(cfg.BoxSet.at("00000003"), in)[0].Transport, "ssh");

  // The local box under the local route's name, else its own label.
  std::vector<Row> l = BoxRows(cfg.BoxSet.at("00000004"), in);
  EXPECT_EQ(l[0].Name, "hostname");
  EXPECT_EQ(l[0].RouteKey, "local");
  EXPECT_EQ(l[0].Transport, "");
  in.LocalName.clear();
  EXPECT_EQ(BoxRows(cfg.BoxSet.at("00000004"), in)[0].Name, "own");

  // Without a count function every count is 0.
  in.Counts = nullptr;
  EXPECT_EQ(BoxRows(cfg.BoxSet.at("00000002"), in)[1].Count, 0);
}

TEST(IsThisMachine, ByHostFingerprintElseByTheLocalInstance) {
  // The local route, gw1 and h1 share one instance id and h2 has another. The local box's
  // fingerprint is in upper case, so the first case also needs a comparison that ignores case.
  const Config cfg = Cfg(R"({"gateways": {"local": {"kind": "local", "instance_id": "box-1"},
      "gw1": {"instance_id": "box-1"}, "h1": {"kind": "ssh", "instance_id": "box-1"},
      "h2": {"kind": "ssh", "instance_id": "box-2"}},
    "boxes": {"0000000a": {"id": "0000000a", "local": true, "host_fp": "ABCD1234"}}})");
  struct Case {
    BoxPref box;
    bool want;
  } cases[] = {
      {{.ID = "1", .HostFP = "abcd1234"}, true},                             // the fingerprint, any case
      {{.ID = "2", .HostFP = "ffff0000", .SSHHosts = {"h1"}}, false},        // a fingerprint decides alone
      {{.ID = "3", .GatewayFP = "gw1"}, true},                               // the gateway's instance
      {{.ID = "4", .SSHHosts = {"h2", "h1"}}, true},                         // any ssh host's instance
      {{.ID = "5", .SSHHosts = {"h2"}}, false},
      {{.ID = "6", .GatewayFP = "gw9"}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsThisMachine(c.box, cfg), c.want) << c.box.ID;

  // No local instance recorded: only a fingerprint can tell.
  const Config bare = Cfg(R"({"gateways": {"local": {"kind": "local"}, "gw1": {"instance_id": ""}}})");
  // Neither route has an instance id here, and two empty ids must not count as equal.
  EXPECT_FALSE(IsThisMachine({.ID = "7", .GatewayFP = "gw1"}, bare));
  EXPECT_FALSE(IsThisMachine({.ID = "8", .HostFP = "abcd"}, bare));
}

TEST(AdvertCell, ByState) {
  EXPECT_EQ(AdvertCell({AdvertState::kUnknown, {}}), "");
  EXPECT_EQ(AdvertCell({AdvertState::kFetching, {}}), "\xE2\x80\xA6");
  EXPECT_EQ(AdvertCell({AdvertState::kKnown, {}}), "\xE2\x80\x94");
  EXPECT_EQ(AdvertCell({AdvertState::kKnown, {"a", "b", "c"}}), "3");
  // The name given along with the failed state is ignored.
  EXPECT_EQ(AdvertCell({AdvertState::kFailed, {"a"}}), "?");
}

TEST(BoxHeaderRow, FindsTheBoxRowAbove) {
  const Config cfg = Cfg(R"({"boxes": {"00000001": {"id": "00000001", "name": "u", "ssh_hosts": ["u"],
      "users": [{"name": "a1"}, {"name": "b2"}]}}})");
  const std::vector<Row> rows = BuildBoxTree({.Cfg = &cfg});
  // Indices 0 to 4 are the section, the rule, the box, its second user and the gap; the checks
  // below rely on them, so a changed shape ends the test here.
  ASSERT_EQ(Shape(rows), "S:Remote R B:u/a1 U:b2 G");
  EXPECT_EQ(BoxHeaderRow(rows, 3), 2);
  EXPECT_EQ(BoxHeaderRow(rows, 2), 2);
  // A section row has no box id, and 9 and -1 lie outside the five rows.
  EXPECT_EQ(BoxHeaderRow(rows, 0), -1);
  EXPECT_EQ(BoxHeaderRow(rows, 9), -1);
  EXPECT_EQ(BoxHeaderRow(rows, -1), -1);
  EXPECT_TRUE(RowHasUser(rows[2]));
  EXPECT_TRUE(RowHasUser(rows[3]));
  EXPECT_FALSE(RowHasUser(rows[0]));
}

}  // namespace
}  // namespace box_tree_test
}  // namespace vantel::box_tree
