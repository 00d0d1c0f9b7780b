/*
 * Checks lookups, list order, instance matching, adoption and gateway entries on Config objects
 * built in memory, and the repairs of stored configurations. Many tests fill BoxSet directly
 * through Add, which bypasses the id drawing of NewBox. Where NewBox must give known ids,
 * ScopedRandomOverride stands in for the random source. The local box repairs are checked by
 * writing a JSON file and loading it with LoadFromWithEnv.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "base/testing.h"
#include "cli/internal/config/client_config/client_config.h"
#include "core/protocol/address.h"

namespace vantel::client_config {
namespace boxes_test {
namespace {

// std::move is only a cast here; b is emptied by the assignment itself, after b.ID has been read
// as the key. The reference stays valid while more boxes are added, which the tests rely on.
BoxPref& Add(Config& c, BoxPref b) { return c.BoxSet[b.ID] = std::move(b); }

std::vector<std::string> Ids(const std::vector<const BoxPref*>& boxes) {
  std::vector<std::string> out;
  for (const BoxPref* b : boxes) out.push_back(b->ID);
  return out;
}

TEST(BoxFor, RouteKeysThenHostFingerprint) {
  Config c;
  Add(c, {.ID = "00000001", .HostFP = "ABCDEF0123", .GatewayFP = "gw1"});
  Add(c, {.ID = "00000002", .SSHHosts = {"web", "web2"}});
  Add(c, {.ID = "00000003", .Local = true});
  EXPECT_EQ(c.BoxFor("gw1")->ID, "00000001");
  EXPECT_EQ(c.BoxFor("web2")->ID, "00000002");
  EXPECT_EQ(c.BoxFor("local")->ID, "00000003");
  EXPECT_EQ(c.BoxFor("abcdef0123")->ID, "00000001");  // host_fp ignoring case
  EXPECT_EQ(c.BoxFor(""), nullptr);
  EXPECT_EQ(c.BoxFor("nope"), nullptr);
  // Several boxes answering one key: the first in list order wins (local
  // first, then by lower-case label, then by id), whatever the ids say.
  Add(c, {.ID = "00000004", .Name = "Zed", .SSHHosts = {"shared"}});
  Add(c, {.ID = "00000005", .Name = "alpha", .SSHHosts = {"shared"}});
  Add(c, {.ID = "00000006", .Name = "Alpha", .SSHHosts = {"shared"}});
  // Both "alpha" and "Alpha" lower to the same label, so the id decides between 5 and 6; Zed comes
  // later by label although its id is the smallest.
  EXPECT_EQ(c.BoxFor("shared")->ID, "00000005");
  // The flag lifts Zed over the labels. Box 3 is local too, but it does not answer "shared".
  c.BoxSet["00000004"].Local = true;
  EXPECT_EQ(c.BoxFor("shared")->ID, "00000004");
  c.BoxSet["00000004"].Local = false;
  // BoxFor finds this fingerprint, yet it is no route until a Gateways entry of that name exists.
  EXPECT_FALSE(c.HasRoute("abcdef0123"));
  c.Gateways["abcdef0123"] = {};
  EXPECT_TRUE(c.HasRoute("abcdef0123"));
  EXPECT_TRUE(c.HasRoute("web"));
  EXPECT_FALSE(c.HasRoute(""));
}

TEST(RouteKind, Table) {
  Config c;
  // Answers "local" both by its flag and by its ssh host; the flag has to win.
  Add(c, {.ID = "00000001", .SSHHosts = {"local"}, .Local = true});
  Add(c, {.ID = "00000002", .GatewayFP = "gw", .SSHHosts = {"h"}});
  c.Gateways["legacy"].Kind = "ssh";
  EXPECT_EQ(c.RouteKind("local"), (std::pair<std::string, bool>{"local", true}));
  EXPECT_EQ(c.RouteKind("gw"), (std::pair<std::string, bool>{"", true}));
  EXPECT_EQ(c.RouteKind("h"), (std::pair<std::string, bool>{"ssh", true}));
  // No box answers "legacy", so the kind comes from the Gateways entry.
  EXPECT_EQ(c.RouteKind("legacy"), (std::pair<std::string, bool>{"ssh", true}));
  EXPECT_EQ(c.RouteKind("none"), (std::pair<std::string, bool>{"", false}));

  Config d;  // "local" only as an ssh host of a box without the flag
  Add(d, {.ID = "00000001", .SSHHosts = {"local"}});
  EXPECT_EQ(d.RouteKind("local"), (std::pair<std::string, bool>{"ssh", true}));
}

TEST(Boxes, ListOrder) {
  Config c;
  Add(c, {.ID = "00000001", .Name = "beta", .GatewayFP = "g1"});
  Add(c, {.ID = "00000002", .Name = "Alpha", .GatewayFP = "g2"});
  Add(c, {.ID = "00000003", .Name = "zeta", .Local = true});
  // zeta leads because it is local. The others follow by label without regard to case, against the
  // order of their ids.
  EXPECT_EQ(Ids(std::as_const(c).Boxes()), (std::vector<std::string>{"00000003", "00000002", "00000001"}));

  // Equal labels (the first 8 characters of the host fingerprints) list by id.
  Config d;
  Add(d, {.ID = "bbbbbbbb", .HostFP = "1234567890"});
  Add(d, {.ID = "aaaaaaaa", .HostFP = "12345678zz"});
  EXPECT_EQ(Ids(std::as_const(d).Boxes()), (std::vector<std::string>{"aaaaaaaa", "bbbbbbbb"}));
}

// Fields are set or cleared one at a time to show which source DisplayName prefers: a name, then a
// host fingerprint, then the pinned ssh host, then the first ssh host.
TEST(BoxPref, DerivedNames) {
  BoxPref b{.ID = "00000001", .SSHHosts = {"first", "second"}, .PinnedHost = "second"};
  EXPECT_EQ(b.DisplayName(), "second");
  b.PinnedHost.clear();
  EXPECT_EQ(b.DisplayName(), "first");
  b.GatewayFP = "0123456789abcdef";
  EXPECT_EQ(b.IdentityFP(), "0123456789abcdef");
  // Eight characters of the fingerprint serve as the name; a shorter one, like "abc" below, is
  // used whole.
  EXPECT_EQ(b.FingerprintName(), "01234567");
  b.HostFP = "abc";
  EXPECT_EQ(b.DisplayName(), "abc");
  b.Name = "n";
  b.NameFrom = "quillane";
  EXPECT_EQ(b.DisplayName(), "n");
  // A name that came from "quillane" is displayed but does not count as the box's own.
  EXPECT_EQ(b.OwnName(), "");
  EXPECT_EQ((BoxPref{.ID = "1", .Local = true}).DisplayName(), "local");
  EXPECT_EQ((BoxPref{.ID = "1"}).DisplayName(), "");

  BoxPref w{.ID = "1", .Name = "Work", .Aliases = {"work", "w2", ""}, .MergedNames = {"W2", "old"}};
  // "work" repeats Work and "W2" repeats w2 when case is ignored, and the empty alias is dropped,
  // which leaves three names.
  EXPECT_EQ(w.Names(), (std::vector<std::string>{"Work", "w2", "old"}));
  EXPECT_TRUE(w.HasName("OLD"));
  EXPECT_FALSE(w.HasName("x"));
  w.Local = true;
  // A local box also answers to "local", listed after its other names.
  EXPECT_EQ(w.Names().back(), "local");
}

TEST(BoxPref, MarksAndMarkUsers) {
  BoxPref b{.ID = "00000001", .GatewayFP = "g", .LastUser = "ann"};
  // The result tells whether the mark is set afterwards, so an empty mark, which is never set,
  // gives false.
  EXPECT_FALSE(b.ToggleMark(""));
  EXPECT_TRUE(b.ToggleMark("ext/a"));
  EXPECT_TRUE(b.ToggleMark("ext/b"));
  EXPECT_FALSE(b.ToggleMark("ext/a"));
  EXPECT_EQ(b.Marks, std::vector<std::string>{"ext/b"});
  EXPECT_FALSE(b.ToggleMark("ext/b"));
  // With the last mark gone, the JSON has no key for marks at all.
  EXPECT_EQ(*base::json::Marshal(b), R"({"id":"00000001","gateway_fp":"g","last_user":"ann"})");

  // Without a user of its own the mark falls back to LastUser.
  EXPECT_EQ(b.MarkUser("ext/a"), "ann");
  b.SetMarkUser("ext/a", "bob");
  EXPECT_EQ(b.MarkUser("ext/a"), "bob");
  // An empty user removes the entry rather than storing a blank one.
  b.SetMarkUser("ext/a", "");
  EXPECT_TRUE(b.MarkUsers.empty());

  b.SetName("x");
  EXPECT_EQ(b.NameFrom, "operator");
  // Clearing the name must clear its origin too.
  b.SetName("");
  EXPECT_EQ(b.NameFrom, "");
}

TEST(BoxPref, Emptiness) {
  BoxPref b{.ID = "1", .Name = "n", .HostFP = "h", .InstanceIDs = {"i"}, .Marks = {"m"}};
  // A name, a fingerprint, instance ids and marks do not keep a box from being empty; a transport
  // does.
  EXPECT_TRUE(b.isEmpty());
  b.Transport = "ssh";
  EXPECT_FALSE(b.isEmpty());
  BoxPref u{.ID = "1"};
  // The member "later" matches none of the fields used here, yet it makes the box count as not
  // empty.
  ASSERT_TRUE(base::json::Unmarshal(R"({"id":"1","later":1})", u).ok());
  EXPECT_FALSE(u.isEmpty());
}

TEST(Boxes, MarkedAndRoutes) {
  Config c;
  Add(c, {.ID = "00000001", .Name = "b", .GatewayFP = "g", .SSHHosts = {"h"}, .Marks = {"x/1"}});
  Add(c, {.ID = "00000002", .Name = "a", .SSHHosts = {"h2"}, .Marks = {"x/1", "x/2"}});
  c.Gateways["g"] = {};
  c.Gateways["old"] = {};
  // Marked boxes come in list order, so "a" leads despite its larger id.
  EXPECT_EQ(Ids(c.BoxesMarked("x/1")), (std::vector<std::string>{"00000002", "00000001"}));
  EXPECT_TRUE(c.BoxesMarked("").empty());
  // "g" is both a box's gateway and an entry but appears once; "old" is listed although no box has
  // it.
  EXPECT_EQ(c.ConfiguredRoutes(), (std::vector<std::string>{"g", "h", "h2", "old"}));
}

TEST(Instances, ResolveAndRecord) {
  Config c;
  Add(c, {.ID = "00000001", .GatewayFP = "g1", .InstanceIDs = {"inst-a"}});
  Add(c, {.ID = "00000002", .GatewayFP = "g2"});
  Add(c, {.ID = "00000003", .SSHHosts = {"h3"}});
  c.Gateways["h3"].InstanceID = "inst-c";

  // Box 3 has recorded no id, so its instance comes from the Gateways entry of its ssh host h3.
  EXPECT_EQ(c.BoxInstances(c.BoxSet.at("00000003")), std::vector<std::string>{"inst-c"});
  EXPECT_EQ(c.BoxForInstance("inst-c")->ID, "00000003");
  EXPECT_EQ(c.BoxForInstance("inst-a")->ID, "00000001");
  EXPECT_EQ(c.BoxForInstance(".bad"), nullptr);

  // A new instance on a box that already knows another: none.
  EXPECT_EQ(c.ResolveBox("g1", "inst-new"), nullptr);
  EXPECT_FALSE(c.RecordBoxInstance("g1", "inst-new"));
  // On a box that knows none (and whose entries carry none): that box.
  EXPECT_EQ(c.ResolveBox("g2", "inst-new")->ID, "00000002");
  EXPECT_TRUE(c.RecordBoxInstance("g2", "inst-new"));
  EXPECT_EQ(c.BoxSet.at("00000002").InstanceIDs, std::vector<std::string>{"inst-new"});
  EXPECT_FALSE(c.RecordBoxInstance("g2", "inst-new"));  // already there
  // Without an instance id the route decides.
  EXPECT_EQ(c.ResolveBox("h3", "")->ID, "00000003");
  // Invalid ids change nothing.
  EXPECT_FALSE(c.RecordBoxInstance("g2", std::string(65, 'a')));
  // A leading dot makes an id invalid, just as a length of 65 does above.
  EXPECT_FALSE(c.RecordBoxInstance("g2", ".hidden"));
  EXPECT_FALSE(c.RecordBoxInstance("", "inst-x"));
  // The route g2 names a box, but a malformed id must not be settled by the route.
  EXPECT_EQ(c.ResolveBox("g2", ".hidden"), nullptr);
  EXPECT_EQ(c.BoxSet.at("00000002").InstanceIDs, std::vector<std::string>{"inst-new"});
}

TEST(LocalFingerprints, Fallbacks) {
  Config c;
  // With neither a local box nor a stored instance id there is nothing to derive a fingerprint
  // from.
  EXPECT_EQ(c.LocalBoxFP(), "");
  c.Gateways["local"].InstanceID = "box-1.x_2";
  EXPECT_EQ(c.LocalBoxFP(), protocol::HostFP("box-1.x_2"));
  BoxPref& local = Add(c, {.ID = "00000001", .GatewayFP = "gfp", .Local = true});
  EXPECT_EQ(c.LocalBoxFP(), "gfp");
  // The gateway fingerprint counts for LocalBoxFP but not here, so the two differ until HostFP is
  // set.
  EXPECT_EQ(c.LocalRavudidFP(), protocol::HostFP("box-1.x_2"));
  local.HostFP = "hfp";
  EXPECT_EQ(c.LocalBoxFP(), "hfp");
  EXPECT_EQ(c.LocalRavudidFP(), "hfp");
}

TEST(Adoption, StanzasGatewaysLocal) {
  // Fills the first draw with bytes of 1, the next with 2 and so on, so the adopted boxes get
  // distinct, repeatable ids.
  ScopedRandomOverride rnd([n = 0](unsigned char* out, std::size_t len) mutable {
    std::memset(out, ++n, len);
    return base::Error();
  });
  Config c;
  Add(c, {.ID = "00000001", .SSHHosts = {"known"}});
  // Only "new" may be adopted: "known" belongs to a box, "w*" is a wildcard, and the last alias
  // begins with a dash.
  const std::vector<ssh_config::Stanza> stanzas = {
      {"known", "", "", "", false}, {"new", "h", "", "", false}, {"w*", "", "", "", true},
      {"-oProxyCommand=x", "", "", "", false},
  };
  EXPECT_TRUE(c.AdoptStanzas(stanzas));
  EXPECT_EQ(c.BoxFor("new")->SSHHosts, std::vector<std::string>{"new"});
  EXPECT_EQ(c.BoxFor("-oProxyCommand=x"), nullptr);
  EXPECT_EQ(c.BoxSet.size(), 2u);
  // The same stanzas again add nothing, since "new" is now held as well.
  EXPECT_FALSE(c.AdoptStanzas(stanzas));

  EXPECT_TRUE(c.AdoptGateways({"", "gw1"}));
  EXPECT_EQ(c.BoxFor("gw1")->Name, "");
  EXPECT_FALSE(c.AdoptGateways({"gw1"}));

  EXPECT_TRUE(c.AdoptLocal("myhost"));
  const BoxPref* local = c.BoxFor("local");
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(local->Name, "myhost");
  EXPECT_EQ(local->NameFrom, "host");
  // A second local box is refused even under another host name.
  EXPECT_FALSE(c.AdoptLocal("other"));

  Config d;
  EXPECT_TRUE(d.AdoptLocal(""));
  // Without a host name there is no name whose origin could be recorded.
  EXPECT_EQ(d.BoxFor("local")->NameFrom, "");
}

// Unnamed gateway boxes take the relay's name; named boxes, the local box and
// boxes without a gateway keep theirs, and an empty answer names nothing.
TEST(Adoption, GatewayBoxesTakeTheRelaysNames) {
  Config c;
  Add(c, {.ID = "00000001", .GatewayFP = "gw1"});
  Add(c, {.ID = "00000002", .Name = "mine", .GatewayFP = "gw2", .NameFrom = "operator"});
  Add(c, {.ID = "00000003", .GatewayFP = "gw3", .Local = true});
  Add(c, {.ID = "00000004", .SSHHosts = {"web"}});
  Add(c, {.ID = "00000005", .GatewayFP = "gw5"});
  std::vector<std::string> asked;
  auto lookup = [&](std::string_view fp) {
    asked.emplace_back(fp);
    return fp == "gw5" ? std::string() : "relay-" + std::string(fp);
  };
  EXPECT_TRUE(c.NameGatewayBoxes(lookup));
  // The named box, the local box and the ssh box are skipped before lookup is called, so just two
  // fingerprints are asked for, in the id order of BoxSet.
  EXPECT_EQ(asked, (std::vector<std::string>{"gw1", "gw5"}));
  EXPECT_EQ(c.BoxSet["00000001"].Name, "relay-gw1");
  EXPECT_EQ(c.BoxSet["00000001"].NameFrom, "quillane");
  EXPECT_EQ(c.BoxSet["00000002"].Name, "mine");
  EXPECT_EQ(c.BoxSet["00000003"].Name, "");
  // The empty answer for gw5 leaves the origin empty along with the name.
  EXPECT_EQ(c.BoxSet["00000005"].NameFrom, "");
  // Named now, so a second pass changes nothing.
  EXPECT_FALSE(c.NameGatewayBoxes(lookup));
}

TEST(Gateways, EffectiveRemoteSocketPrefersTheConfiguredOne) {
  Config c;
  c.Gateways["both"] = {.Kind = "ssh", .Socket = "/set.sock", .DiscoveredSocket = "/found.sock"};
  c.Gateways["found"] = {.Kind = "ssh", .DiscoveredSocket = "/found.sock"};
  c.Gateways["bare"] = {.Kind = "ssh"};
  EXPECT_EQ(c.EffectiveRemoteSocket("both"), "/set.sock");
  EXPECT_EQ(c.EffectiveRemoteSocket("found"), "/found.sock");
  EXPECT_EQ(c.EffectiveRemoteSocket("bare"), "");
  EXPECT_EQ(c.EffectiveRemoteSocket("nope"), "");
}

TEST(NewBox, CollidingIdIsDrawnAgain) {
  int draws = 0;
  ScopedRandomOverride rnd([&draws](unsigned char* out, std::size_t n) {
    std::memset(out, draws++ < 2 ? 0xab : 0xcd, n);  // the first two draws collide
    return base::Error();
  });
  Config c;
  // Its id is four 0xab bytes in hex, so the first two draws hit this box and must be thrown away.
  Add(c, {.ID = "abababab", .Name = "keep", .GatewayFP = "g"});
  BoxPref* b = c.NewBox("fresh");
  EXPECT_EQ(b->ID, "cdcdcdcd");
  // Two draws were rejected and the third was taken.
  EXPECT_EQ(draws, 3);
  EXPECT_EQ(c.BoxSet.at("abababab").Name, "keep");
  EXPECT_EQ(c.BoxSet.at("cdcdcdcd").Name, "fresh");
  EXPECT_EQ(b->NameFrom, "");
}

TEST(NewBox, RealRandomIds) {
  Config c;
  const std::string id = c.NewBox("x")->ID;
  ASSERT_EQ(id.size(), 8u);
  EXPECT_TRUE(IsHexLike(id));
  // Letters in a new id must be lower case.
  EXPECT_EQ(id.find_first_of("ABCDEF"), std::string::npos);
}

// NewBox has no way to report an error: when the random source fails, the program ends with status
// 2 instead of making a box. EXPECT_EXIT runs the statement in a child process, so the test itself
// survives.
TEST(NewBoxDeathTest, RandomSourceFailureEndsTheProgram) {
  EXPECT_EXIT(
      {
        ScopedRandomOverride rnd([](unsigned char*, std::size_t) { return base::MakeError("no entropy"); });
        Config c;
        c.NewBox("x");
      },
      ::testing::ExitedWithCode(2), "client_config: crypto/rand unavailable: no entropy");
}

TEST(TrellLaunch, SetAndDrop) {
  Config c;
  c.SetTrellLaunch("vim", "  vim .  ");
  EXPECT_EQ(c.TrellLaunch.at("vim"), "vim .");
  c.SetTrellLaunch("vim", " \t ");
  EXPECT_TRUE(c.TrellLaunch.empty());
  // The emptied map must leave no key behind in the JSON.
  EXPECT_EQ(*c.MarshalJSON(), "{}");
}

TEST(Gateways, Accessors) {
  Config c;
  EXPECT_EQ(c.GatewayInstanceID("g"), "");
  c.SetDiscoveredSocket("g", "/s");  // makes no entry
  EXPECT_TRUE(c.Gateways.empty());
  // Creates the entry, so the discovered socket set below has a place to go.
  c.SetGatewayInstanceID("g", "i1");
  EXPECT_EQ(c.GatewayInstanceID("g"), "i1");
  c.SetDiscoveredSocket("g", "/s");
  EXPECT_EQ(c.DiscoveredSocket("g"), "/s");
  c.ForgetDiscoveredSocket("g");
  EXPECT_EQ(c.DiscoveredSocket("g"), "");

  c.SetGatewayPinned("p", false);  // unpinning a missing entry makes none
  EXPECT_EQ(c.Gateways.count("p"), 0u);
  c.SetGatewayPinned("p", true);
  EXPECT_TRUE(c.GatewayPinned("p"));
  c.SetGatewayPinned("p", false);  // left empty: deleted
  EXPECT_EQ(c.Gateways.count("p"), 0u);
  c.SetGatewayPinned("g", true);
  c.SetGatewayPinned("g", false);
  EXPECT_EQ(c.GatewayInstanceID("g"), "i1");  // still has its instance id
  // An empty route is ignored even when pinning, which would otherwise create an entry.
  c.SetGatewayPinned("", true);
  EXPECT_EQ(c.Gateways.count(""), 0u);
}

TEST(RepairSSHKinds, MarksEntriesOfSSHHosts) {
  Config c;
  // "h" is an ssh host, "g" is both the gateway and an ssh host of box 2, and "x" belongs to no
  // box; only "h" may become "ssh".
  ASSERT_TRUE(c.UnmarshalJSON(R"({"boxes":{"1":{"id":"1","ssh_hosts":["h"]},"2":{"id":"2","gateway_fp":"g","ssh_hosts":["g"]}},)"
                              R"("gateways":{"h":{"instance_id":"i"},"g":{"instance_id":"j"},"x":{"instance_id":"k"}}})")
                  .ok());
  c.repairSSHKinds();
  EXPECT_EQ(c.Gateways.at("h").Kind, "ssh");
  EXPECT_EQ(c.Gateways.at("g").Kind, "");  // the box's own gateway key
  EXPECT_EQ(c.Gateways.at("x").Kind, "");
  // Setting a kind counts as a migration.
  EXPECT_TRUE(c.Migrated());
}

TEST(RepairLocalBoxes, StrayBecomesLocalWithoutALocalBox) {
  Config c;
  ASSERT_TRUE(c.UnmarshalJSON(R"({"boxes":{"1":{"id":"1","gateway_fp":"local","users":[{"name":"u"}]}},)"
                              R"("merge_dismissals":[{"gateway_fp":"local","box_id":"9"}]})")
                  .ok());
  // Written out and loaded again, because the repair is checked as part of LoadFromWithEnv, which
  // reads a file.
  base::Result<std::string> text = c.MarshalJSON();
  testing::TempDir dir;
  ASSERT_TRUE(base::WriteFile(dir.Join("c.json"), *text).ok());
  Config loaded;
  ASSERT_TRUE(LoadFromWithEnv(dir.Join("c.json"), "", loaded).ok());
  const BoxPref& b = loaded.BoxSet.at("1");
  // No box was flagged local, so the one whose gateway is "local" takes the flag and loses that
  // gateway.
  EXPECT_TRUE(b.Local);
  EXPECT_EQ(b.GatewayFP, "");
  EXPECT_EQ(loaded.MergeDismissals.size(), 1u);  // only folding drops dismissals
  EXPECT_FALSE(loaded.Migrated());
}

TEST(RepairLocalBoxes, LocalBoxWithLocalGatewayIsKept) {
  testing::TempDir dir;
  ASSERT_TRUE(base::WriteFile(dir.Join("c.json"),
                              R"({"boxes":{"1":{"id":"1","local":true,"gateway_fp":"local","name":"me"},)"
                              R"("2":{"id":"2","gateway_fp":"local","users":[{"name":"u"}],"last_user":"u"}}})")
                  .ok());
  Config c;
  ASSERT_TRUE(LoadFromWithEnv(dir.Join("c.json"), "", c).ok());
  // Both boxes claim the local machine. Box 1 has the flag and stays, while box 2 is folded into
  // it and hands over its user and last user.
  ASSERT_EQ(c.BoxSet.size(), 1u);
  const BoxPref& b = c.BoxSet.at("1");
  EXPECT_TRUE(b.Local);
  // The gateway "local" is cleared even on the box that is kept.
  EXPECT_EQ(b.GatewayFP, "");
  EXPECT_EQ(b.Name, "me");
  ASSERT_EQ(b.Users.size(), 1u);
  EXPECT_EQ(b.LastUser, "u");
}

}  // namespace
}  // namespace boxes_test
}  // namespace vantel::client_config
