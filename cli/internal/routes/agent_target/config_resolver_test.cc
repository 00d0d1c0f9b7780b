// The resolver's pinned relay: the per-gateway relay preference files of the
// per-user folder, the older single file moved into them first.
#include "cli/internal/routes/agent_target/config_resolver.h"

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/testing.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/routes/quillane_matrix/matrix_load.h"
#include "cli/internal/boxes/relay_pref/relay_pref.h"

namespace vantel::agent_target {
namespace config_resolver_test {
namespace {

TEST(PinnedRelay, TheChosenRelayElseTheFallback) {
  vantel::testing::TempDir dir;
  using relay_pref::Relay;
  ASSERT_FALSE(relay_pref::SaveGateway(dir.path(), "gw-a", {.relays = {Relay{.id = "r1"}, Relay{.id = "r2"}}}, "r2"));
  ASSERT_FALSE(relay_pref::SaveGateway(
      dir.path(), "gw-b", {.relays = {Relay{.id = "r1", .observed = "unreachable"}, Relay{.id = "r3", .observed = "reachable"}}},
      ""));
  ASSERT_FALSE(base::WriteFile(relay_pref::GatewayPath(dir.path(), "gw-c"), "garbage", 0600));
  ConfigResolver with(nullptr, client_config::Config{}, dir.path());
  EXPECT_EQ(with.PinnedRelay("gw-a"), "r2");
  EXPECT_EQ(with.PinnedRelay("gw-b"), "r3");
  EXPECT_EQ(with.PinnedRelay("gw-c"), "");  // unreadable
  EXPECT_EQ(with.PinnedRelay("gw-d"), "");  // no file
  ConfigResolver without(nullptr, client_config::Config{});
  EXPECT_EQ(without.PinnedRelay("gw-a"), "");
}

TEST(ResolveAgentAddr, AnAddressWithoutAGatewayTakesThePinnedRelayOfTheOlderFile) {
  vantel::testing::TempDir home;
  vantel::testing::ScopedEnv env("HOME", home.path());
  quillane_matrix::ScopedLoadRelayMatrix no_matrix(
      [](const std::string&) -> base::Result<quillane_matrix::MatrixPtr> { return base::Error::New("no relay tool"); });
  const std::string dir = build_channel::UserDir();
  ASSERT_FALSE(base::MkdirAll(dir, 0700));
  ASSERT_FALSE(base::WriteFile(dir + "/" + build_channel::StateName("relays.json"),
                               R"({"gateways":{"local":{"relays":[{"id":"r7"}],"pinned":"r7"}}})", 0600));
  client_config::Config cfg;
  ASSERT_FALSE(cfg.UnmarshalJSON(R"({"last_gateway":"local","gateways":{"local":{"kind":"local"}},
    "boxes":{"0000000a":{"id":"0000000a","local":true,"users":[{"name":"alice"}],"last_user":"alice"}}})"));
  base::Result<addr::Resolved> rs = ResolveAgentAddr("/main", false, "quillane", cfg);
  ASSERT_TRUE(rs.ok()) << rs.error().Text();
  EXPECT_EQ(rs->GatewayFP, "local");
  EXPECT_EQ(rs->User, "alice");
  EXPECT_EQ(rs->Relay, "r7");
  EXPECT_EQ(rs->Session, "main");
  EXPECT_TRUE(base::Stat(relay_pref::GatewayPath(dir, "local"))->exists);
}

}  // namespace
}  // namespace config_resolver_test
}  // namespace vantel::agent_target
