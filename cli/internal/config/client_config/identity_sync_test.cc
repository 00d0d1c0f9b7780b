/*
 * Checks how a daemon's reported identity changes a config, mostly through tables of cases. The
 * outcome table starts each case from the same two boxes, lets a setup function add rivals, runs
 * one sync, and compares which result fields are set before an optional look at the boxes. A
 * second table covers names and aliases alone, on a box reached by its gateway. The last test
 * covers confirmed names, where consecutive calls share one config and build on each other.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cli/internal/config/client_config/client_config.h"

namespace vantel::client_config {
namespace identity_sync_test {
namespace {

// Sets ID to the map key, since merging looks the local box up again by its ID.
BoxPref& Add(Config& c, const std::string& id) {
  BoxPref& b = c.BoxSet[id];
  b.ID = id;
  return b;
}

// A local box (this machine's daemon known as "H0") and an ssh box "web".
Config Base() {
  // Built anew for each case, so a merge in one can't affect the next. The web box has no host
  // fingerprint, which leaves it free to take one.
  Config c;
  BoxPref& local = Add(c, "aaaa0000");
  local.Local = true;
  local.HostFP = "H0";
  local.Name = "here";
  Add(c, "aaaa0001").SSHHosts = {"web"};
  return c;
}

// A relay box holding gateway G1, without a host fingerprint.
BoxPref& RelayBox(Config& c) {
  // The missing host fingerprint is what makes this box eligible for a merge; a case that sets one
  // turns that off. The user and name are there to be carried over.
  BoxPref& b = Add(c, "aaaa0002");
  b.GatewayFP = "G1";
  b.Name = "relaybox";
  b.Users = {{"ann", false, "", {}}};
  return b;
}

// Each case expects exactly one outcome, and the loop checks all result fields, so an extra one
// fails as well.
TEST(SyncBoxIdentity, Outcomes) {
  enum class Want { kNothing, kChanged, kConflict, kHeld, kMerge, kDismissed };
  struct Case {
    const char* name;
    std::function<void(Config&)> setup;
    std::string route;
    ReportedIdentity report;
    Want want;
    std::function<void(const Config&, const IdentitySync&)> check;
  };
  const Case cases[] = {
      {"local route, this machine, gateway of a box without host_fp: merged",
       [](Config& c) { RelayBox(c); }, "local", {"G1", "H0", "", "", {}}, Want::kMerge,
       [](const Config& c, const IdentitySync& s) {
         EXPECT_FALSE(c.BoxSet.contains("aaaa0002"));
         const BoxPref& l = c.BoxSet.at("aaaa0000");
         EXPECT_EQ(l.GatewayFP, "G1");
         ASSERT_EQ(l.Users.size(), 1u);
         // The absorbed name is neither hex-like nor already a name of "here", so it is
         // remembered.
         EXPECT_EQ(l.MergedNames, std::vector<std::string>{"relaybox"});
         EXPECT_EQ(s.Merge->Absorbed, "relaybox");
         EXPECT_EQ(s.Merge->Into, "here");
       }},
      {"the same merge after it was declined",
       [](Config& c) {
         // Filed under the local box's id, the one SyncBoxIdentity asks about, not the relay
         // box's.
         RelayBox(c);
         c.DismissMerge("G1", "aaaa0000");
       },
       "local", {"G1", "H0", "", "", {}}, Want::kDismissed,
       [](const Config& c, const IdentitySync&) { EXPECT_TRUE(c.BoxSet.contains("aaaa0002")); }},
      {"ssh route claiming this machine: a conflict, nothing merged",
       [](Config& c) { RelayBox(c); }, "web", {"G1", "H0", "", "", {}}, Want::kConflict,
       [](const Config& c, const IdentitySync& s) {
         EXPECT_EQ(s.Conflict->ID, "aaaa0000");
         EXPECT_TRUE(c.BoxSet.contains("aaaa0002"));
         // The claim is refused before the remote path, so H0 isn't recorded on the web box.
         EXPECT_EQ(c.BoxSet.at("aaaa0001").HostFP, "");
       }},
      {"relay route claiming this machine: a conflict",
       [](Config& c) { RelayBox(c); }, "G1", {"G1", "H0", "", "", {}}, Want::kConflict,
       [](const Config& c, const IdentitySync&) { EXPECT_EQ(c.BoxSet.at("aaaa0000").GatewayFP, ""); }},
      {"host fingerprint held by another box, in another letter case",
       [](Config& c) { Add(c, "aaaa0003").HostFP = "hx"; }, "web", {"", "HX", "", "", {}}, Want::kHeld,
       [](const Config& c, const IdentitySync& s) {
         EXPECT_EQ(s.Held->ID, "aaaa0003");
         // Being held elsewhere blocks the write.
         EXPECT_EQ(c.BoxSet.at("aaaa0001").HostFP, "");
       }},
      {"no host fingerprint, local box, gateway another box holds",
       [](Config& c) { RelayBox(c); }, "local", {"G1", "", "", "", {}}, Want::kConflict,
       [](const Config&, const IdentitySync& s) { EXPECT_EQ(s.Conflict->ID, "aaaa0002"); }},
      {"remote box takes a new host fingerprint", [](Config&) {}, "web", {"", "H7", "", "", {}}, Want::kChanged,
       [](const Config& c, const IdentitySync&) { EXPECT_EQ(c.BoxSet.at("aaaa0001").HostFP, "H7"); }},
      {"remote box with another host fingerprint is left alone",
       [](Config& c) { c.BoxSet["aaaa0001"].HostFP = "H8"; }, "web", {"", "H7", "x", "", {}}, Want::kNothing,
       nullptr},
      {"gateway of another machine is not merged",
       [](Config& c) { RelayBox(c).HostFP = "H9"; }, "local", {"G1", "H0", "", "", {}}, Want::kNothing, nullptr},
      // Where several boxes match, the first in list order (by name) counts,
      // not the first by id.
      {"gateway answered first in list order by another machine's box: not merged",
       [](Config& c) {
         RelayBox(c);
         // Box "alpha" answers to G1 because it lists it as an ssh host, and it sorts before
         // "relaybox" by name though its id is higher. Its fingerprint H9 differs from H0, so the
         // merge stops there even though relaybox alone would qualify.
         BoxPref& b = Add(c, "aaaa0005");
         b.Name = "alpha";
         b.SSHHosts = {"G1"};
         b.HostFP = "H9";
       },
       "local", {"G1", "H0", "", "", {}}, Want::kNothing,
       [](const Config& c, const IdentitySync&) { EXPECT_TRUE(c.BoxSet.contains("aaaa0002")); }},
      {"host fingerprint held by two boxes: the first in list order is named",
       [](Config& c) {
         // Both fingerprints match "Hx" when case is ignored. "zed" has the lower id and "abc" the
         // earlier name, so the result shows which order decides.
         BoxPref& z = Add(c, "aaaa0003");
         z.Name = "zed";
         z.HostFP = "hx";
         BoxPref& a = Add(c, "aaaa0004");
         a.Name = "abc";
         a.HostFP = "HX";
       },
       "web", {"", "Hx", "", "", {}}, Want::kHeld,
       [](const Config&, const IdentitySync& s) { EXPECT_EQ(s.Held->ID, "aaaa0004"); }},
  };
  for (const Case& tc : cases) {
    // Adds the case's name to any failure raised in the loop.
    SCOPED_TRACE(tc.name);
    Config c = Base();
    tc.setup(c);
    const IdentitySync s = c.SyncBoxIdentity(tc.route, ValidBoxName, tc.report);
    EXPECT_EQ(s.Conflict != nullptr, tc.want == Want::kConflict);
    EXPECT_EQ(s.Held != nullptr, tc.want == Want::kHeld);
    EXPECT_EQ(s.Merge.has_value(), tc.want == Want::kMerge);
    EXPECT_EQ(s.Dismissed != nullptr, tc.want == Want::kDismissed);
    // A merge reports Changed as well; conflicts, held fingerprints and dismissals must leave it
    // false.
    EXPECT_EQ(s.Changed, tc.want == Want::kChanged || tc.want == Want::kMerge);
    // Cases with a null check are judged by the result fields alone.
    if (tc.check) tc.check(c, s);
  }
}

// There is no local box and no host fingerprint in these reports, so each takes the last path of
// the sync, where the gateway already matches and only names can change. The rows give gateway,
// host fingerprint, box name, default name and aliases.
TEST(SyncBoxIdentity, NamesAndAliases) {
  struct Case {
    std::string had;  // the box's name before
    ReportedIdentity report;
    std::string want;
    std::vector<std::string> aliases;
  } cases[] = {
      {"mine", {"G", "", "theirs", "", {}}, "mine", {"old"}},
      {"", {"G", "", "box", "default", {}}, "default", {"old"}},
      {"", {"G", "", "box", "box", {}}, "box", {"old"}},
      {"", {"G", "", "deadbeef", "LOCAL", {}}, "", {"old"}},
      {"", {"G", "", "", "", {"w1", "w1", "-bad", "cafe", "x2"}}, "", {"w1", "x2"}},
      {"", {"G", "", "", "", {"cafe"}}, "", {}},  // only unacceptable: cleared
      {"", {"G", "", "", "", {}}, "", {"old"}},   // none reported: kept
  };
  for (const Case& tc : cases) {
    Config c;
    BoxPref& b = Add(c, "bbbb0001");
    b.GatewayFP = "G";
    b.Name = tc.had;
    // The old alias tells a list that was kept from one that was cleared or replaced.
    b.Aliases = {"old"};
    c.SyncBoxIdentity("G", ValidBoxName, tc.report);
    EXPECT_EQ(c.BoxSet["bbbb0001"].Name, tc.want) << tc.report.BoxName;
    EXPECT_EQ(c.BoxSet["bbbb0001"].Aliases, tc.aliases) << tc.report.BoxName;
  }
}

// Starts from a name given by the operator, which the plain sync would keep but a confirmed name
// replaces.
TEST(ApplyBoxNames, TakesTheConfirmedName) {
  Config c;
  BoxPref& b = Add(c, "bbbb0001");
  b.GatewayFP = "G";
  b.Name = "old";
  b.NameFrom = "operator";
  // No box answers to this route, so there is nothing to rename.
  EXPECT_FALSE(c.ApplyBoxNames("nope", "new", {}, ValidBoxName));
  // All six letters are hex digits, so the name is refused although ValidBoxName accepts it.
  EXPECT_FALSE(c.ApplyBoxNames("G", "abcdef", {}, ValidBoxName));
  EXPECT_TRUE(c.ApplyBoxNames("G", "new", {}, ValidBoxName));
  EXPECT_EQ(b.Name, "new");
  EXPECT_EQ(b.NameFrom, "box");
  // Same name from the same source and no aliases reported: nothing changes.
  EXPECT_FALSE(c.ApplyBoxNames("G", "new", {}, ValidBoxName));
  // The name is unchanged, so true comes from the new alias alone.
  EXPECT_TRUE(c.ApplyBoxNames("G", "new", {"n2"}, ValidBoxName));
}

}  // namespace
}  // namespace identity_sync_test
}  // namespace vantel::client_config
