// The reach verbs' client seam: the target it builds from the flags, before
// any message client is made.
#include "cli/verbs/reach/reach_target.h"

#include <gtest/gtest.h>

#include "base/testing.h"
#include "cli/internal/verb_support/verb_kit/cmd_test_main.h"
#include "cli/internal/routes/agent_target/agent_target.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/config/client_config/relay_socket.h"

namespace vantel::verbs::reach {
namespace reach_target_test {
namespace {

TEST(ReachTargetSeams, TheClientIsMadeForTheTargetOfTheFlags) {
  verb_kit::testing::EnsureTree();
  vantel::testing::TempDir home;
  vantel::testing::ScopedEnv home_env("HOME", home.path());
  vantel::testing::ScopedEnv sock_env(std::string(client_config::kTransportSocketEnv), std::nullopt);
  auto cfg = std::make_shared<client_config::Config>();
  ASSERT_FALSE(cfg->UnmarshalJSON(
      R"({"boxes":{"0000000d":{"id":"0000000d","local":true,"users":[{"name":"carol"}],"last_user":"carol"}},)"
      R"("gateways":{"local":{"kind":"local"}}})"));
  ReachEnv env;
  env.cfg = cfg;
  env.socket_flag = "/relay.sock";
  env.auth.user = "someone-else";
  InstallTargetSeams(env);
  ASSERT_TRUE(env.client && env.endpoint);

  // The program's own message client for the target: made at once, it
  // dials on its first request.
  {
    base::Result<std::shared_ptr<message_client::Client>> own = env.client(BoxFlagValues{});
    ASSERT_TRUE(own.ok()) << own.error().Text();
    EXPECT_NE(*own, nullptr);
  }

  std::vector<agent_target::Target> made;
  ScopedReachSeam<MessageClientForFn> seam(MessageClientFor(), [&](const agent_target::Target& t) {
    made.push_back(t);
    return base::Result<std::shared_ptr<message_client::Client>>(std::shared_ptr<message_client::Client>());
  });
  ASSERT_TRUE(env.client(BoxFlagValues{}).ok());
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].rs, (addr::Resolved{.GatewayFP = "local", .User = "carol"}));
  EXPECT_EQ(made[0].auth.user, "carol");
  EXPECT_EQ(made[0].socket, "/relay.sock");

  base::Result<std::shared_ptr<message_client::Client>> both =
      env.client(BoxFlagValues{.box = "", .ssh = "h", .quillane = true});
  ASSERT_FALSE(both.ok());
  EXPECT_EQ(both.error().Text(), "--ssh and --quillane are mutually exclusive");
  EXPECT_EQ(made.size(), 1u);
}

}  // namespace
}  // namespace reach_target_test
}  // namespace vantel::verbs::reach
