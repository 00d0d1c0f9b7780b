// Box targets and endpoint rewriting over one configuration fixture and one
// relay route matrix (plain data), in tables.
#include "cli/internal/routes/agent_target/box_target.h"

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/testing.h"
#include "cli/internal/routes/addr/addr.h"
#include "cli/internal/routes/agent_target/config_resolver.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/client_config/relay_socket.h"
#include "cli/internal/routes/quillane_matrix/matrix_load.h"
#include "cli/internal/routes/route/quillane_route.h"
#include "cli/internal/routes/route/ssh_route.h"
#include "cli/internal/config/ssh_config/ssh_config.h"

namespace vantel::agent_target {
namespace box_target_test {
namespace {

constexpr char kWorkFP[] = "9c2e7f00aabbccdd11223344";

// work: a relay box with users alice (last) and bob; laptop: this machine,
// enrolled, user carol; build: an ssh-transport box on alias b1, user dave.
constexpr char kConfig[] =
    R"({"boxes":{)"
    R"("0000000c":{"id":"0000000c","name":"work","gateway_fp":"9c2e7f00aabbccdd11223344",)"
    R"("users":[{"name":"alice"},{"name":"bob"}],"last_user":"alice"},)"
    R"("0000000d":{"id":"0000000d","name":"laptop","local":true,"users":[{"name":"carol"}],"last_user":"carol"},)"
    R"("0000000e":{"id":"0000000e","name":"build","ssh_hosts":["b1"],"transport":"ssh",)"
    R"("users":[{"name":"dave"}],"last_user":"dave"}},)"
    R"("gateways":{"local":{"kind":"local"},"b1":{"kind":"ssh"}}})";

// The relay knows work's gateway and two more whose ids share "3f".
constexpr char kMatrix[] =
    R"({"schema":2,"gateways":[{"id":"9c2e7f00aabbccdd11223344","name":"Work"},)"
    R"({"id":"3fa9000000000000000000aa","name":"alpha"},{"id":"3fb1000000000000000000bb","name":"beta"}],)"
    R"("relays":[],"defaults":{"gateway":"3fa9000000000000000000aa"}})";

class BoxTargets : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg_ = std::make_shared<client_config::Config>();
    ASSERT_FALSE(cfg_->UnmarshalJSON(kConfig));
    ASSERT_FALSE(base::MkdirAll(home_.Join(".vantel"), 0700));
    // A loopback port nothing serves: the route's socket question fails at
    // once, as for a host that cannot be reached, without a name looked up.
    ASSERT_FALSE(ssh_config::Add(ssh_config::DefaultPath(),
                                 ssh_config::Stanza{.Alias = "b1", .HostName = "127.0.0.1", .Port = "9"}));
  }
  std::shared_ptr<const GatewayKeys> Keys() const {
    return std::make_shared<ConfigResolver>(NewConfigResolver("quillane", *cfg_));
  }

  vantel::testing::TempDir home_;
  vantel::testing::ScopedEnv home_env_{"HOME", home_.path()};
  vantel::testing::ScopedEnv sock_env_{std::string(client_config::kTransportSocketEnv), std::nullopt};
  quillane_matrix::ScopedLoadRelayMatrix matrix_{
      [](const std::string&) { return quillane_matrix::Parse(kMatrix); }};
  std::shared_ptr<client_config::Config> cfg_;
};

TEST_F(BoxTargets, TheTargetKeyOfABoxWord) {
  struct Case {
    std::string box;
    std::string key, user;
  };
  const Case cases[] = {
      {"", "local", "carol"},
      {"work", kWorkFP, "alice"},
      {"bob@work", kWorkFP, "bob"},
      {"WORK", kWorkFP, "alice"},
      {"laptop", "local", "carol"},
      {"build", "b1", "dave"},
      {"3fa", "3fa9000000000000000000aa", ""},
      {"3f", "", ""},           // ambiguous: no key
      {"a@b@c", "", ""},        // not an address prefix
      {"x/y", "", ""},
  };
  std::shared_ptr<const GatewayKeys> keys = Keys();
  for (const Case& c : cases) {
    EXPECT_EQ(BoxTargetKey(c.box, "carol", *keys), std::make_pair(c.key, c.user)) << c.box;
  }
}

TEST_F(BoxTargets, EndpointsOnTheTargetBoxLoseTheirBox) {
  struct Case {
    std::string endpoint, box;
    std::string want;  // the endpoint as sent
  };
  const Case cases[] = {
      {"alice@work/build", "alice@work", "s:build"},
      {"alice@work/s:build", "work", "s:build"},
      {"work/build", "alice@work", "s:build"},
      {"bob@work/build", "alice@work", "bob@work/build"},  // another user of the box
      {"laptop/s:x", "", "s:x"},                          // this machine, no user
      {"carol@laptop/s:x", "", "s:x"},                    // this machine's user
      {"eve@laptop/s:x", "", "eve@laptop/s:x"},
      {"work/s:x", "", "work/s:x"},                       // another box
      {"build/s:x", "", "build/s:x"},
      {"dave@build/s:x", "build", "s:x"},
      {"s:x", "work", "s:x"},                             // no box part
      {"not an address", "work", "not an address"},       // does not parse
      {"nobody/s:x", "", "nobody/s:x"},                   // a box nobody knows
  };
  GatewayKeysSource source = [this] { return Keys(); };
  for (const Case& c : cases) {
    base::Result<std::string> got = LocalizeEndpoint(c.endpoint, c.box, "carol", source);
    ASSERT_TRUE(got.ok()) << c.endpoint << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.endpoint << " with --box " << c.box;
  }
}

TEST_F(BoxTargets, AnEndpointBoxOfSeveralGatewaysIsAmbiguous) {
  base::Result<std::string> got = LocalizeEndpoint("3f/s:x", "", "carol", [this] { return Keys(); });
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(base::Is(got.error(), addr::kErrAmbiguous));
  const addr::ResolveError* e = base::As<addr::ResolveError>(got.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Part, "box");
  EXPECT_EQ(got.error().Text(),
            "box \"3f\" is ambiguous:\n  3fa9000000000000000000aa (alpha)\n  3fb1000000000000000000bb (beta)");
  // No box part: the keys are never built.
  int built = 0;
  EXPECT_EQ(*LocalizeEndpoint("s:x", "", "carol",
                              [&] {
                                ++built;
                                return Keys();
                              }),
            "s:x");
  EXPECT_EQ(built, 0);
}

TEST_F(BoxTargets, TheTargetsOfTheFlags) {
  struct Case {
    std::string box, ssh;
    bool quillane;
    std::string gateway, user, relay;  // the resolved target, or
    std::string error;                 // the refusal
    route::Kind kind = route::Kind::kLocal;
  };
  const std::string prog(build_channel::Names().Client);
  const Case cases[] = {
      {"", "", false, "local", "carol", "", "", route::Kind::kLocal},
      {"alice@work", "", false, kWorkFP, "alice", "", "", route::Kind::kRelay},
      {"work#r1", "", true, kWorkFP, "alice", "r1", "", route::Kind::kRelay},
      {"build", "", false, "b1", "dave", "", "", route::Kind::kSSH},
      {"build", "", true, "b1", "dave", "", "", route::Kind::kRelay},  // --quillane wins over the box's ssh route
      {"", "b1", false, "local", "carol", "", "", route::Kind::kSSH},
      {"3fb", "", false, "3fb1000000000000000000bb", "", "", "no user given and none pinned"},
      {"eve@3fb", "", false, "3fb1000000000000000000bb", "eve", "", "", route::Kind::kRelay},  // unlisted: relayed
      {"", "b1", true, "", "", "", "--ssh and --quillane are mutually exclusive"},
      {"nobody", "", false, "", "", "", "unknown gateway \"nobody\""},
      {"3f", "", false, "", "", "",
       "gateway \"3f\" is ambiguous:\n  3fa9000000000000000000aa (alpha)\n  3fb1000000000000000000bb (beta)"},
      // The verb names the program before it.
      {"", "B1", false, "", "", "", "no such ssh host \"B1\" \xE2\x80\x94 run: " + prog + " ssh add B1"},
  };
  for (const Case& c : cases) {
    base::Result<Target> t = NewBoxTarget(c.box, c.ssh, c.quillane, "/run/relay.sock", cfg_, route::AuthState{});
    const std::string what = "--box " + c.box + " --ssh " + c.ssh + (c.quillane ? " --quillane" : "");
    if (!c.error.empty()) {
      ASSERT_FALSE(t.ok()) << what;
      EXPECT_EQ(t.error().Text(), c.error) << what;
      continue;
    }
    ASSERT_TRUE(t.ok()) << what << ": " << t.error().Text();
    EXPECT_EQ(t->rs, (addr::Resolved{.GatewayFP = c.gateway, .User = c.user, .Relay = c.relay})) << what;
    EXPECT_EQ(t->auth.user, c.user) << what;
    EXPECT_EQ(t->socket, "/run/relay.sock") << what;
    std::shared_ptr<route::Route> r = t->Route();
    ASSERT_TRUE(r) << what;
    EXPECT_EQ(r->kind(), c.kind) << what;
    if (c.kind == route::Kind::kRelay) {
      auto* q = dynamic_cast<const route::QuillaneRoute*>(r.get());
      ASSERT_NE(q, nullptr);
      EXPECT_EQ(q->gateway(), c.gateway) << what;
      EXPECT_EQ(q->relay(), c.relay) << what;
      EXPECT_EQ(q->socket(), "/run/relay.sock") << what;
    }
    if (c.kind == route::Kind::kSSH) {
      EXPECT_EQ(r->Name(), "b1") << what;
    }
  }
}

TEST_F(BoxTargets, TheRelaySocketComesFromTheFlagThenTheEnvironmentThenTheConfiguration) {
  cfg_->Socket = "/configured.sock";
  EXPECT_EQ(NewAgentTarget({}, cfg_, {}, "/flag.sock").socket, "/flag.sock");
  EXPECT_EQ(NewAgentTarget({}, cfg_, {}, "").socket, "/configured.sock");
  vantel::testing::ScopedEnv env(std::string(client_config::kTransportSocketEnv), "/env.sock");
  EXPECT_EQ(NewAgentTarget({}, cfg_, {}, "").socket, "/env.sock");
  EXPECT_EQ(NewAgentTarget({}, cfg_, {}, "/flag.sock").socket, "/flag.sock");
}

TEST_F(BoxTargets, TheLocalBoxUserFallsBackToTheAccount) {
  EXPECT_EQ(LocalBoxUser(*cfg_), "carol");
  client_config::Config none;
  EXPECT_EQ(LocalBoxUser(none), LocalTenantUser());
  EXPECT_FALSE(LocalTenantUser().empty());
}

}  // namespace
}  // namespace box_target_test
}  // namespace vantel::agent_target
