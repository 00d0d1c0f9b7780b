/*
 * Exercises the edits on small in-memory configs: removing and attaching hosts, merging gateways,
 * dismissing merges and folding ssh entries into a file. AddBox seeds the boxes, and the tests
 * then read the public fields back to see what moved, what stayed and what was deleted. Several
 * tests run calls in sequence on one config, so later expectations rest on the state earlier calls
 * left. Only the fold test touches the disk, in a temporary folder.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/files.h"
#include "base/testing.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/config/ssh_config/ssh_config.h"

namespace vantel::client_config {
namespace hosts_test {
namespace {

// Files the box under its own id, since lookups go by key while edits such as AttachHost use the
// ID field. The reference lets a test set further fields and stays good until that box is removed.
BoxPref& AddBox(Config& c, const std::string& id, std::vector<std::string> hosts, std::string transport = "") {
  BoxPref& b = c.BoxSet[id];
  b.ID = id;
  b.SSHHosts = std::move(hosts);
  b.Transport = std::move(transport);
  return b;
}

TEST(RemoveHost, LastHostOfSSHBoxIsRefused) {
  Config c;
  AddBox(c, "aaaa0001", {"web"}, "ssh").Name = "Web";
  base::Result<HostRemoval> r = c.RemoveHost("web");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "web is the only host of ssh-transport box Web (aaaa0001)");
  ASSERT_NE(base::As<LastHostError>(r.error()), nullptr);
  // The refusal came before any edit, so the host is still listed.
  EXPECT_EQ(c.BoxSet["aaaa0001"].SSHHosts, std::vector<std::string>{"web"});

  // With a second host the same removal is allowed, and the pin has somewhere to go.
  BoxPref& b = c.BoxSet["aaaa0001"];
  b.SSHHosts.push_back("web2");
  b.PinnedHost = "web";
  r = c.RemoveHost("web");
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_TRUE(r->Known);
  ASSERT_EQ(r->Repins.size(), 1u);
  EXPECT_EQ(r->Repins[0].Box->ID, "aaaa0001");
  EXPECT_EQ(r->Repins[0].To, "web2");
  EXPECT_EQ(b.PinnedHost, "web2");
}

// Tells three outcomes apart: a box with a user but no route is reported, a bare box is left for
// pruning, and a host known only from its ssh gateway entry still counts as known.
TEST(RemoveHost, BoxesLeftWithoutRouteAndKnownEntries) {
  Config c;
  AddBox(c, "aaaa0001", {"h1"}).Users.push_back(UserPref{"u", false, "", {}});
  AddBox(c, "aaaa0002", {"h2"});
  c.Gateways["h3"].Kind = "ssh";
  base::Result<HostRemoval> r = c.RemoveHost("h1");
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->Routeless.size(), 1u);
  EXPECT_EQ(r->Routeless[0]->ID, "aaaa0001");
  r = c.RemoveHost("h2");
  ASSERT_TRUE(r.ok());
  // This box held nothing but h2, so it is empty rather than routeless; only PruneBoxes deletes
  // it.
  EXPECT_TRUE(r->Routeless.empty());
  c.PruneBoxes();
  EXPECT_TRUE(c.BoxSet.contains("aaaa0001"));
  EXPECT_FALSE(c.BoxSet.contains("aaaa0002"));
  r = c.RemoveHost("h3");
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->Known);
  EXPECT_FALSE(c.Gateways.contains("h3"));
  // A host found nowhere isn't an error: the call succeeds with Known false.
  EXPECT_FALSE(c.RemoveHost("nowhere")->Known);
}

TEST(AttachHost, MovesHostsAndRefusesUnsafeOnes) {
  Config c;
  AddBox(c, "aaaa0001", {"h1"});
  // The near match h1x guards against comparing hosts by prefix, and the pin on h2 must go when
  // that host moves away.
  AddBox(c, "aaaa0002", {"h2", "h1x"}).PinnedHost = "h2";
  ASSERT_TRUE(c.AttachHost("aaaa0001", "h2").ok());
  EXPECT_EQ(c.BoxSet["aaaa0001"].SSHHosts, (std::vector<std::string>{"h1", "h2"}));
  EXPECT_EQ(c.BoxSet["aaaa0002"].SSHHosts, std::vector<std::string>{"h1x"});
  EXPECT_EQ(c.BoxSet["aaaa0002"].PinnedHost, "");
  // The only host of a box, attached back to it: the box stays.
  AddBox(c, "aaaa0003", {"solo"});
  // Detaching solo empties and deletes the box midway; the kept copy brings it back.
  ASSERT_TRUE(c.AttachHost("aaaa0003", "solo").ok());
  EXPECT_EQ(c.BoxSet["aaaa0003"].SSHHosts, std::vector<std::string>{"solo"});
  EXPECT_EQ(c.AttachHost("zzzz", "h9").Text(), "no such box: zzzz");
  // One sample each of a leading dash, a path, an empty string and a leading dot; all must give
  // the same error kind, and the box must keep its two hosts.
  for (const char* bad : {"-oProxyCommand=x", "../x", "", ".hidden"}) {
    base::Error err = c.AttachHost("aaaa0001", bad);
    EXPECT_TRUE(base::Is(err, kErrUnsafeRouteKey)) << bad << ": " << err.Text();
  }
  EXPECT_EQ(c.BoxSet["aaaa0001"].SSHHosts.size(), 2u);
}

// The target has an unpaired "shared" user, no transport, no pin and no last user, so each gap
// gets filled from the absorbed box.
TEST(AttachGateway, MergesUsersPairingAndHosts) {
  Config c;
  BoxPref& into = AddBox(c, "aaaa0001", {"h1"});
  into.Users = {{"shared", false, "", {}}, {"mine", false, "", {}}};
  BoxPref& old = AddBox(c, "aaaa0002", {"h2"}, "ssh");
  old.GatewayFP = "gfp";
  old.Users = {{"shared", true, "pfp", {}}, {"theirs", true, "tfp", {}}};
  old.LastUser = "theirs";
  old.PinnedHost = "h2";
  // One dismissal concerns the moving gateway, the other the box about to vanish; they show which
  // of the two a merge deletes.
  c.MergeDismissals = {{"gfp", "aaaa0001", {}}, {"x", "aaaa0002", {}}};
  ASSERT_TRUE(c.AttachGateway("aaaa0001", "gfp").ok());
  ASSERT_FALSE(c.BoxSet.contains("aaaa0002"));
  const BoxPref& b = c.BoxSet["aaaa0001"];
  EXPECT_EQ(b.GatewayFP, "gfp");
  // Three, not four: "shared" exists on both sides and is merged by name, while "theirs" is
  // appended after "mine".
  ASSERT_EQ(b.Users.size(), 3u);
  EXPECT_TRUE(b.Users[0].Paired);
  EXPECT_EQ(b.Users[0].PairedFP, "pfp");
  EXPECT_EQ(b.Users[2].Name, "theirs");
  EXPECT_EQ(b.LastUser, "theirs");
  EXPECT_EQ(b.Transport, "ssh");
  EXPECT_EQ(b.SSHHosts, (std::vector<std::string>{"h1", "h2"}));
  EXPECT_EQ(b.PinnedHost, "h2");
  // Only the dismissal naming the absorbed box's id went.
  ASSERT_EQ(c.MergeDismissals.size(), 1u);
  EXPECT_EQ(c.MergeDismissals[0].BoxID, "aaaa0001");

  EXPECT_TRUE(c.AttachGateway("aaaa0001", "gfp").ok());  // already there
  AddBox(c, "aaaa0003", {"h3"});
  // The refusal depends on the target's own gateway, so "other" need not belong to any box.
  EXPECT_EQ(c.AttachGateway("aaaa0001", "other").Text(), c.BoxSet["aaaa0001"].DisplayName() +
                                                             " already has a quillane gateway");
  EXPECT_EQ(c.AttachGateway("aaaa0003", "").Text(), "no gateway to merge");
  EXPECT_EQ(c.AttachGateway("nope", "g").Text(), "no such box: nope");
}

TEST(DismissMerge, StoredOnceAndRemovedWithItsBox) {
  Config c;
  c.DismissMerge("g", "b");
  c.DismissMerge("g", "b");
  // An empty gateway or box id is ignored, so the count stays at one.
  c.DismissMerge("", "b");
  EXPECT_EQ(c.MergeDismissals.size(), 1u);
  EXPECT_TRUE(c.MergeIsDismissed("g", "b"));
  EXPECT_FALSE(c.MergeIsDismissed("g", "c"));
  // The stored dismissal names box "b", not "z", so only the gateway match can remove it.
  AddBox(c, "z", {}).GatewayFP = "g";  // a box holding the dismissed gateway
  c.RemoveBox("z");
  EXPECT_TRUE(c.MergeDismissals.empty());
}

// Covers four entries: a host equal to its key, a host and socket to write, an alias already in
// the file, and a key that ssh would read as an option.
TEST(FoldSSHIntoFile, WritesStanzasAndClearsEntries) {
  testing::TempDir dir;
  const std::string ssh = dir.Join("ssh_config");
  ASSERT_TRUE(ssh_config::Add(ssh, ssh_config::Stanza{"known", "", "", "/s/known", false}).ok());
  Config c;
  c.Gateways["same"] = GatewayPref{};
  c.Gateways["same"].Kind = "ssh";
  c.Gateways["same"].Host = "same";
  c.Gateways["other"].Kind = "ssh";
  c.Gateways["other"].Host = "10.0.0.5";
  c.Gateways["other"].Socket = "/run/d.sock";
  c.Gateways["known"].Socket = "/s/new";  // kind empty: marked ssh first
  c.Gateways["-oProxyCommand=x"].Kind = "ssh";
  c.Gateways["-oProxyCommand=x"].Host = "h";
  auto [changed, err] = FoldSSHIntoFile(c, ssh);
  EXPECT_TRUE(changed);
  ASSERT_TRUE(err);
  // rfind from position 0 matches only at the start, so this tests a prefix.
  EXPECT_EQ(err.Text().rfind("ssh_config: could not fold 1 host(s): \"-oProxyCommand=x\" (", 0), 0u) << err.Text();
  EXPECT_NE(err.Text().find("\n  these routes stay unreachable"), std::string::npos);
  EXPECT_EQ(c.Gateways["-oProxyCommand=x"].Host, "h");  // left as it was
  EXPECT_EQ(c.Gateways["known"].Kind, "ssh");
  EXPECT_EQ(c.Gateways["known"].Socket, "");
  EXPECT_EQ(c.Gateways["other"].Host, "");
  base::Result<std::vector<ssh_config::Stanza>> stanzas = ssh_config::Load(ssh);
  ASSERT_TRUE(stanzas.ok());
  // The known stanza keeps /s/known, not /s/new. The new ones follow in the key order of the map,
  // and "same" has no host name because it would only repeat the alias.
  std::vector<ssh_config::Stanza> want = {{"known", "", "", "/s/known", false},
                                          {"other", "10.0.0.5", "", "/run/d.sock", false},
                                          {"same", "", "", "", false}};
  EXPECT_EQ(*stanzas, want);
  // Nothing left to fold: unchanged, no error.
  auto [again, err2] = FoldSSHIntoFile(c, ssh);
  // The entry kept its host, so it is tried and refused again, while nothing else is left to
  // change.
  EXPECT_TRUE(err2);  // the unsafe key still fails, every launch
  EXPECT_FALSE(again);
}

}  // namespace
}  // namespace hosts_test
}  // namespace vantel::client_config
