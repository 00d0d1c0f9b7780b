/*
 * Checks reads and writes by route key on in-memory Config objects, with no file involved. The
 * RouteUsers tests cover adding, selecting, pairing and removing users, and the calls that must
 * leave the record empty. The RouteNames tests look at names and legacy Gateways entries: what the
 * first write moves into a box and what stays behind. Later steps in a test build on the state
 * left by earlier ones, so their order matters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/internal/config/client_config/client_config.h"

namespace vantel::client_config {
namespace route_users_test {
namespace {

std::vector<std::string> Names(const std::vector<UserPref>& users) {
  std::vector<std::string> out;
  for (const UserPref& u : users) out.push_back(u.Name);
  return out;
}

TEST(RouteUsers, AddSelectRemove) {
  Config c;
  ASSERT_TRUE(c.AddGatewayUser("gw", "ann").ok());
  ASSERT_EQ(c.BoxSet.size(), 1u);  // the route had nothing: a relay box is made
  EXPECT_EQ(c.BoxFor("gw")->GatewayFP, "gw");
  ASSERT_TRUE(c.AddGatewayUser("gw", "bob").ok());
  ASSERT_TRUE(c.AddGatewayUser("gw", "ann").ok());  // existing: kept once, selected
  EXPECT_EQ(Names(c.GatewayUsers("gw")), (std::vector<std::string>{"ann", "bob"}));
  EXPECT_EQ(c.GatewaySelectedUser("gw"), "ann");

  // cat goes to the end of the list, yet the selection held before the call is put back over it.
  ASSERT_TRUE(c.AddGatewayUserPreservingSelection("gw", "cat").ok());
  EXPECT_EQ(c.GatewaySelectedUser("gw"), "ann");
  EXPECT_EQ(Names(c.GatewayUsers("gw")), (std::vector<std::string>{"ann", "bob", "cat"}));

  c.SetGatewayLastUser("gw", "nobody");  // not a user: no change
  EXPECT_EQ(c.GatewaySelectedUser("gw"), "ann");
  c.SetGatewayLastUser("gw", "bob");
  EXPECT_EQ(c.GatewaySelectedUser("gw"), "bob");
  c.RemoveGatewayUser("gw", "bob");
  // Removing the selected user clears LastUser itself, so no neighbour is selected in its place.
  EXPECT_EQ(c.BoxFor("gw")->LastUser, "");
  EXPECT_EQ(Names(c.GatewayUsers("gw")), (std::vector<std::string>{"ann", "cat"}));
  c.SetGatewayLastUser("gw", "");
  EXPECT_EQ(c.GatewaySelectedUser("gw"), "");
}

TEST(RouteUsers, SelectedUserMustStillExist) {
  Config c;
  // LastUser names nobody in Users, a state SetGatewayLastUser refuses to make, so the box is
  // built by hand.
  c.BoxSet["1"] = BoxPref{.ID = "1", .GatewayFP = "gw", .Users = {{.Name = "ann"}}, .LastUser = "gone"};
  EXPECT_EQ(c.GatewaySelectedUser("gw"), "");
}

TEST(RouteUsers, Refusals) {
  Config c;
  EXPECT_EQ(c.AddGatewayUser("", "ann").Text(),
            "client_config: cannot add user \"ann\" to an unnamed route \xE2\x80\x94 select a gateway, host or the "
            "local link first");
  EXPECT_EQ(c.AddGatewayUser("gw", "-x").Text(),
            R"(client_config: invalid username "-x": must match ^[A-Za-z0-9_][A-Za-z0-9_-]*$)");
  EXPECT_TRUE(c.BoxSet.empty());
  // The error of the inner add must come through before the box lookup that restores a selection.
  EXPECT_FALSE(c.AddGatewayUserPreservingSelection("gw", "").ok());
  EXPECT_TRUE(c.BoxSet.empty());
}

TEST(RouteUsers, WritesWithoutBoxOrEntryMakeNothing) {
  Config c;
  c.RemoveGatewayUser("gw", "ann");
  c.SetGatewayLastUser("gw", "ann");
  c.SetGatewayUserPaired("gw", "ann", "fp");
  c.ClearGatewayUserPaired("gw", "ann");
  // Unlike the calls above, naming would create a box for an unknown route; the empty route is
  // what stops it.
  c.SetGatewayName("", "x");
  EXPECT_TRUE(c.BoxSet.empty());
  EXPECT_TRUE(c.Gateways.empty());
}

TEST(RouteUsers, Pairing) {
  Config c;
  // No entry gives a kind, so the route "local" itself selects the Local flag instead of
  // GatewayFP.
  ASSERT_TRUE(c.AddGatewayUser("local", "me").ok());
  EXPECT_TRUE(c.BoxFor("local")->Local);
  c.SetGatewayUserPaired("local", "me", "SHA256:k");
  EXPECT_TRUE(c.GatewayUsers("local")[0].Paired);
  EXPECT_EQ(c.GatewayUsers("local")[0].PairedFP, "SHA256:k");
  c.ClearGatewayUserPaired("local", "me");
  EXPECT_FALSE(c.GatewayUsers("local")[0].Paired);
  EXPECT_EQ(c.GatewayUsers("local")[0].PairedFP, "");
}

TEST(RouteNames, LegacySSHEntryMovesIntoNewBox) {
  Config c;
  c.Gateways["web"] = GatewayPref{.Name = "old", .Users = {{.Name = "deploy"}}, .LastUser = "deploy",
                                  .Kind = "ssh", .InstanceID = "i"};
  // Reads fall back to the legacy entry while no box holds the route.
  EXPECT_EQ(c.GatewayName("web"), "old");
  EXPECT_EQ(c.GatewaySelectedUser("web"), "deploy");

  c.SetGatewayName("web", "Web");
  const BoxPref* b = c.BoxFor("web");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->SSHHosts, std::vector<std::string>{"web"});
  EXPECT_EQ(b->GatewayFP, "");
  // The legacy name "old" moves first and SetName then replaces it; the users and the selection
  // arrive untouched.
  EXPECT_EQ(b->Name, "Web");
  EXPECT_EQ(b->NameFrom, "operator");
  EXPECT_EQ(Names(b->Users), std::vector<std::string>{"deploy"});
  EXPECT_EQ(b->LastUser, "deploy");
  const GatewayPref& e = c.Gateways.at("web");  // the entry stays, emptied of names and users
  EXPECT_EQ(e.Name, "");
  EXPECT_TRUE(e.Users.empty());
  EXPECT_EQ(e.Kind, "ssh");

  // An empty name also drops the recorded origin of the name.
  c.SetGatewayName("web", "");
  EXPECT_EQ(c.BoxFor("web")->Name, "");
  EXPECT_EQ(c.BoxFor("web")->NameFrom, "");
}

TEST(RouteNames, RemovingOnALegacyEntryMovesItFirst) {
  Config c;
  c.Gateways["gw"] = GatewayPref{.Users = {{.Name = "a"}, {.Name = "b"}}, .LastUser = "a"};
  // boxForWrite moves both users into a new box first; then a is erased there and, being selected,
  // cleared from LastUser.
  c.RemoveGatewayUser("gw", "a");
  ASSERT_NE(c.BoxFor("gw"), nullptr);
  EXPECT_EQ(Names(c.GatewayUsers("gw")), std::vector<std::string>{"b"});
  EXPECT_EQ(c.BoxFor("gw")->LastUser, "");
  EXPECT_EQ(c.Gateways.count("gw"), 1u);
}

TEST(RouteNames, OwnNameSkipsRelayNames) {
  Config c;
  c.BoxSet["1"] = BoxPref{.ID = "1", .Name = "relay name", .GatewayFP = "gw", .NameFrom = "quillane"};
  EXPECT_EQ(c.GatewayName("gw"), "relay name");
  EXPECT_EQ(c.OwnGatewayName("gw"), "");
  c.Gateways["legacy"].Name = "L";
  // With no box, OwnGatewayName returns the entry's name without an origin check.
  EXPECT_EQ(c.OwnGatewayName("legacy"), "L");
  EXPECT_EQ(c.GatewayName("none"), "");
}

}  // namespace
}  // namespace route_users_test
}  // namespace vantel::client_config
