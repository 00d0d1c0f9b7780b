#include "cli/app/host_terminal/host_terminal_open.h"

#include <gtest/gtest.h>

#include "cli/internal/config/client_config/client_config.h"

namespace vantel::app::host_terminal {
namespace host_terminal_open_test {
namespace {

TEST(HostTerminalOpen, RouteTargetsOfConfiguredAndUnknownGateways) {
  client_config::Config cfg;
  ASSERT_FALSE(cfg.UnmarshalJSON(
      R"({"boxes":{"1a2b3c4d":{"id":"1a2b3c4d","name":"lab","gateway_fp":"9c2e5f01a7b3c4d5e6f708192a3b4c5d"},)"
      R"("2b3c4d5e":{"id":"2b3c4d5e","name":"Lab","ssh_hosts":["l2"]}}})"));
  OpenTarget lab = RouteTarget("9c2e5f01a7b3c4d5e6f708192a3b4c5d", "alice", cfg);
  EXPECT_EQ(lab.box_id, "1a2b3c4d");
  EXPECT_EQ(lab.box, "lab (1a2b3c4d)") << "another box shares the name ignoring case";
  EXPECT_EQ(lab.legacy_key, "9c2e5f01a7b3c4d5");
  EXPECT_FALSE(lab.unorganized);
  EXPECT_EQ(lab.user, "alice");
  EXPECT_EQ(lab.BlockLabel(), "vantel:1a2b3c4d:alice:");
  OpenTarget none = RouteTarget("ffff0000", "bob", cfg);
  EXPECT_EQ(none.box_id, "");
  EXPECT_EQ(none.route, "ffff0000");
  EXPECT_EQ(none.box, "ffff0000");
  EXPECT_FALSE(none.unorganized) << "no daemon instance is known for the route";
}

}  // namespace
}  // namespace host_terminal_open_test
}  // namespace vantel::app::host_terminal
