// Route targets over a real configuration, the program's own ssh
// configuration file and in-memory relay selectors: the words, the names,
// the auto rule, the route in use and the box's instance ids.
#include "cli/internal/routes/transport_target/transport_target.h"

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/testing.h"
#include "cli/internal/routes/box_select/routes.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/routes/relay_select/relay_errors.h"
#include "cli/internal/routes/route/stream.h"
#include "cli/internal/config/ssh_config/ssh_config.h"

namespace vantel::transport_target {
namespace transport_target_test {
namespace {

TEST(TransportWords, TheTableOfWords) {
  struct Case {
    const char* text;
    bool ok;
    Kind kind;
    const char* arg;
    bool this_only;
  } cases[] = {
      {"", true, Kind::kNone, "", false},
      {"--this", true, Kind::kNone, "", true},
      {"ssh h2", true, Kind::kSSH, "h2", false},
      {"  --this ssh\th2 ", true, Kind::kSSH, "h2", true},
      {"ssh --this h2", true, Kind::kSSH, "h2", true},
      {"ssh h2 --this --this", true, Kind::kSSH, "h2", true},
      {"relay", true, Kind::kRelay, "", false},
      {"relay r2", true, Kind::kRelay, "r2", false},
      {"local", true, Kind::kLocal, "", false},
      {"auto --this", true, Kind::kAuto, "", true},
      {"ssh", false, Kind::kNone, "", false},
      {"relay r1 r2", false, Kind::kNone, "", false},
      {"local h", false, Kind::kNone, "", false},
      {"auto now", false, Kind::kNone, "", false},
      {"SSH h2", false, Kind::kNone, "", false},
      {"tcp h2", false, Kind::kNone, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    base::Result<Words> w = ParseTransportVerb(c.text);
    ASSERT_EQ(w.ok(), c.ok);
    if (!w.ok()) {
      EXPECT_EQ(w.error().Text(), "usage — /transport [ssh <host> | relay [<id|face>] | local | auto] [--this]");
      continue;
    }
    EXPECT_EQ(w->kind, c.kind);
    EXPECT_EQ(w->arg, c.arg);
    EXPECT_EQ(w->this_only, c.this_only);
  }
}

TEST(TransportTarget, NameAndDisplay) {
  struct Case {
    Target t;
    const char* name;
    const char* display;
  } cases[] = {
      {{.kind = Kind::kSSH, .host = "h2"}, "h2", "ssh h2"},
      {{.kind = Kind::kLocal}, "this machine", "local this machine"},
      {{.kind = Kind::kRelay, .relay = "r1"}, "r1", "relay r1"},
      {{.kind = Kind::kRelay, .relay = "r1", .title = "wss://r1.test (lan)"}, "wss://r1.test (lan)",
       "relay wss://r1.test (lan)"},
      {{.kind = Kind::kRelay, .relay = "r2", .pick = "wss://10.2.0.9@e2a"}, "r2 face wss://10.2.0.9",
       "relay r2 face wss://10.2.0.9"},
      {{.kind = Kind::kSSH, .host = "h3", .is_auto = true}, "h3", "auto (ssh h3)"},
      {{.kind = Kind::kLocal, .is_auto = true}, "this machine", "auto (local this machine)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.t.name(), c.name);
    EXPECT_EQ(c.t.display(), c.display);
  }
}

// A home with the program's ssh configuration (hosts h2, h3 and h9) and a
// configuration of boxes; the route in use and the installed selector are
// the test's to set.
class Targets : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(base::MkdirAll(build_channel::UserDir()));
    for (const char* h : {"h2", "h3", "h9"}) {
      ASSERT_FALSE(ssh_config::Add(ssh_config::DefaultPath(),
                                   ssh_config::Stanza{.Alias = h, .Socket = "/run/vanteld.sock"}));
    }
  }
  void TearDown() override {
    route::SelectRoute(nullptr);
    relay_select::Install(nullptr);
  }

  // The box "build" of gw1 with ssh hosts h2 and h3, plus members.
  client_config::Config Config(const std::string& members = R"("instance_ids": ["box-1"])") {
    client_config::Config c;
    const std::string json = R"({"boxes": {"b1": {"id": "b1", "name": "build", "gateway_fp": "gw1",
        "ssh_hosts": ["h2", "h3"])" + (members.empty() ? "" : ", " + members) + "}}}";
    EXPECT_FALSE(c.UnmarshalJSON(json)) << json;
    return c;
  }

  static std::shared_ptr<relay_select::Selector> Relays(std::vector<relay_select::Relay> relays = {{.id = "r1"},
                                                                                                  {.id = "r2"}}) {
    return std::make_shared<relay_select::Selector>("gw1", std::move(relays));
  }

  Box Over(client_config::Config cfg, const std::string& socket = "") {
    base::Result<Box> box = Bare(std::move(cfg));
    EXPECT_TRUE(box.ok()) << box.error().Text();
    if (!box.ok()) return Box{};
    box->rs = box->SelectorFor(socket);
    return std::move(*box);
  }

  vantel::testing::TempDir dir_;
  vantel::testing::ScopedEnv home_{"HOME", dir_.path()};
  std::shared_ptr<relay_select::Selector> fresh_ = Relays();
  ScopedSteps steps_{Steps{.new_selector = [this](const std::string&, const std::string&) { return fresh_; },
                           .local_socket = [this] { return dir_.Join("local.sock"); }}};
};

TEST_F(Targets, NoRouteOrAStrangeBoxIsRefused) {
  base::Result<Box> none = Bare(Config());
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Text(), "this session has no route to switch");
  route::SelectRoute(route::NewLocal(dir_.Join("d.sock")));
  base::Result<Box> strange = Bare(Config());
  ASSERT_FALSE(strange.ok());
  EXPECT_EQ(strange.error().Text(), "this session's box is not in the client config");
}

TEST_F(Targets, TheAutoRuleAndPreparation) {
  auto sel = Relays();
  relay_select::Install(sel);
  struct Case {
    const char* what;
    std::string members;
    bool relays;
    const char* display;  // empty: the error below
    const char* error;
  } cases[] = {
      {"a relay wins over a pinned host", R"("pinned_host": "h3")", true, "auto (relay r1)", ""},
      {"the pinned host", R"("pinned_host": "h3", "local": true)", false, "auto (ssh h3)", ""},
      {"a pin that is no host of the box is passed over", R"("pinned_host": "h9", "local": true)", false,
       "auto (local this machine)", ""},
      {"else the first ssh host", R"("pinned_host": "h9")", false, "auto (ssh h2)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    relay_select::Install(sel);
    Box box = Over(Config(c.members));
    if (!c.relays) box.rs = nullptr;
    base::Result<Target> t = box.AutoTarget();
    ASSERT_TRUE(t.ok()) << t.error().Text();
    EXPECT_EQ(t->display(), c.display);
    EXPECT_EQ(t->kind == Kind::kRelay, t->route == nullptr);
  }
  // Nothing to return to.
  client_config::Config bare;
  ASSERT_FALSE(bare.UnmarshalJSON(R"({"boxes": {"b1": {"id": "b1", "gateway_fp": "gw1"}}})"));
  Box empty = Over(std::move(bare));
  empty.rs = nullptr;
  EXPECT_EQ(empty.AutoTarget().error().Text(), "this box has no route to return to");

  Box box = Over(Config());
  EXPECT_EQ(box.Resolve(Kind::kSSH, "h9").error().Text(), "ssh host \"h9\" is not a route of this box");
  EXPECT_EQ(box.Resolve(Kind::kLocal, "").error().Text(), "local is not on this box");
  base::Result<Target> ssh = box.Resolve(Kind::kSSH, "h2");
  ASSERT_TRUE(ssh.ok()) << ssh.error().Text();
  EXPECT_EQ(ssh->route->Name(), "h2");
  EXPECT_FALSE(box.Resolve(Kind::kRelay, "nope").ok());
  base::Result<Target> r2 = box.Resolve(Kind::kRelay, "r2");
  ASSERT_TRUE(r2.ok()) << r2.error().Text();
  EXPECT_EQ(r2->display(), "relay r2");
  EXPECT_EQ(r2->gateway, "gw1");
  // A bare "relay" is the preferred relay, whatever the pin.
  sel->setTransportPin({"r2", ""});
  EXPECT_EQ(box.Resolve(Kind::kRelay, "")->relay, "r1");
  box.rs = nullptr;
  EXPECT_EQ(box.Resolve(Kind::kRelay, "r1").error().Text(), "this box has no relays");
  // A selector with nothing usable.
  box.rs = std::make_shared<relay_select::Selector>("gw1", std::vector<relay_select::Relay>{});
  EXPECT_TRUE(box.Resolve(Kind::kRelay, "").error().SameAs(relay_select::kErrNoRelayListed));
}

TEST_F(Targets, TheRouteInUse) {
  // Over ssh h2: that host alone.
  base::Result<std::shared_ptr<route::Route>> h2 = box_select::SSHRouteFor("h2", Config());
  ASSERT_TRUE(h2.ok()) << h2.error().Text();
  route::SelectRoute(*h2);
  Box on_ssh = Over(Config(R"("instance_ids": ["box-1"], "local": true)"));
  EXPECT_TRUE(on_ssh.IsCurrent(true, {.kind = Kind::kSSH, .host = "h2"}));
  EXPECT_FALSE(on_ssh.IsCurrent(true, {.kind = Kind::kSSH, .host = "h3"}));
  EXPECT_FALSE(on_ssh.IsCurrent(true, {.kind = Kind::kLocal}));
  EXPECT_FALSE(on_ssh.IsCurrent(true, {.kind = Kind::kRelay, .relay = "r1"}));

  // Over a relay: the installed selector's baseline, never a fresh one's.
  route::SelectRoute(nullptr);
  auto sel = Relays();
  relay_select::Install(sel);
  Box on_relay = Over(Config());
  EXPECT_EQ(on_relay.rs, sel);
  EXPECT_TRUE(on_relay.IsCurrent(false, {.kind = Kind::kRelay, .relay = "r1"}));
  sel->setLastTried("r2", "");
  EXPECT_TRUE(on_relay.IsCurrent(true, {.kind = Kind::kRelay, .relay = "r2"}));
  EXPECT_FALSE(on_relay.IsCurrent(true, {.kind = Kind::kRelay, .relay = "r1"}));
  EXPECT_FALSE(on_relay.IsCurrent(true, {.kind = Kind::kSSH, .host = "h2"}));
  on_relay.rs = fresh_;
  EXPECT_FALSE(on_relay.IsCurrent(true, {.kind = Kind::kRelay, .relay = "r2"}));

  std::vector<Choice> choices = Over(Config()).Choices(true);
  std::vector<std::string> shown;
  for (const Choice& c : choices) shown.push_back(c.target.display() + (c.current ? " *" : ""));
  EXPECT_EQ(shown, (std::vector<std::string>{"relay r1", "relay r2 *", "ssh h2", "ssh h3"}));
}

TEST_F(Targets, TheInstanceIdsThatProveTheBox) {
  relay_select::Install(Relays());
  struct Case {
    const char* what;
    std::string members;
    const char* live;
    std::vector<std::string> allowed;
  } cases[] = {
      {"recorded, then a valid live one", R"("instance_ids": ["box-1"])", "box-2", {"box-1", "box-2"}},
      {"the live one once", R"("instance_ids": ["box-1"])", "box-1", {"box-1"}},
      {"an invalid live one is left out", R"("instance_ids": ["box-1"])", "../x", {"box-1"}},
      {"none at all", "", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Box box = Over(Config(c.members));
    box.live_inst = c.live;
    EXPECT_EQ(box.AllowedInstances(), c.allowed);
  }
}

}  // namespace
}  // namespace transport_target_test
}  // namespace vantel::transport_target
