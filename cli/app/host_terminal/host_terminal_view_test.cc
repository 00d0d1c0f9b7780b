#include "cli/app/host_terminal/host_terminal_view.h"

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/unix_socket.h"
#include "base/utf8.h"
#include "cli/app/host_terminal/host_terminal_test_fixture.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/trell/trell_view/view_link.h"

namespace vantel::app::host_terminal {
namespace host_terminal_view_test {
namespace {

TEST(HostTerminalView, ShownLabelAddsTheBoxToAServedView) {
  const trell_view::BoxView served{.box_id = "b", .server = "unix:///v.sock", .sock = "/v.sock", .server_sock = "/v.sock"};
  const trell_view::BoxView own{.own = true};
  struct Case {
    std::string label, box, served;
  } cases[] = {
      {"alice", "lab", "alice@lab"},
      {"alice@lab", "lab", "alice@lab"},
      {"alice@", "lab", "alice@"},
      {"", "lab", ""},
      {"alice", "", "alice"},
      {" alice\x01", "lab", "alice@lab"},
  };
  // Each label goes through both views: the own view must return it untouched, even " alice\x01",
  // which the served view trims to "alice@lab".
  for (const Case& c : cases) {
    EXPECT_EQ(ShownLabel(served, c.label, c.box), c.served) << c.label;
    EXPECT_EQ(ShownLabel(own, c.label, c.box), c.label) << c.label;
  }
  // 130 runes plus "@lab" make 134, so the cap of 128 applies to the joined label.
  EXPECT_EQ(base::utf8::RuneCount(ShownLabel(served, std::string(130, 'u'), "lab")), 128u);
  // What HiddenLabel takes off, ShownLabel puts back.
  EXPECT_EQ(served.HiddenLabel(ShownLabel(served, "alice", "lab")), "alice");
}

class HostOnItsServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(cfg_.UnmarshalJSON(
        R"({"boxes":{"1a2b3c4d":{"id":"1a2b3c4d","name":"lab","gateway_fp":"9c2e5f01a7b3c4d5"},)"
        R"("3c4d5e6f":{"id":"3c4d5e6f","name":"zed","gateway_fp":"aa11bb22cc33dd44"},)"
        R"("4d5e6f70":{"id":"4d5e6f70","name":"gone","gateway_fp":"ee55ff66"}}})"));
    // The third box, "gone", gets no socket, so it is configured but not live and must not add a
    // call.
    for (const char* id : {"1a2b3c4d", "3c4d5e6f"}) {
      trell_view::BoxView v = trell_view::ViewFor(trell_view::BoxByID(cfg_, id), "", trell_view::DefaultRoot());
      ASSERT_FALSE(base::MkdirAll(base::filepath::Dir(v.server_sock), 0700));
      auto ln = base::ListenUnix(v.server_sock);
      ASSERT_TRUE(ln.ok());
      // The fixture keeps the listener, since one owned by the loop body would be destroyed before
      // the test runs.
      listeners_.push_back(std::move(*ln));
      ASSERT_FALSE(trell_view::EnsureLink(v));
      endpoints_.push_back(v.server);
    }
  }
  std::string Refuse(const std::vector<std::string>& servers) {
    std::string s = R"({"servers":{)";
    for (std::size_t i = 0; i < servers.size(); ++i) {
      s += (i ? "," : "") + std::string("\"") + servers[i] +
           R"(":{"faults":{"session.describe_block":{"code":3,"stderr":"no block\n"}}})";
    }
    return s + "}}";
  }

  vantel::testing::TempDir home_;
  // Must follow home_, whose path it reads; members are destroyed in reverse, so HOME is restored
  // before the directory goes.
  vantel::testing::ScopedEnv home_env_{"HOME", home_.path()};
  client_config::Config cfg_;
  std::vector<std::unique_ptr<base::Listener>> listeners_;
  std::vector<std::string> endpoints_;  // lab, zed
};

TEST_F(HostOnItsServerTest, TheFirstLiveViewHoldingTheBlockBecomesTheServer) {
  TrellStandIn trell(Refuse({"", endpoints_[0]}));
  const trell_client::Host host{.Inside = true, .Session = "s1", .Block = "b1", .Bin = trell.client->Bin()};
  EXPECT_EQ(HostOnItsServer(host, cfg_).Server, endpoints_[1]);
  const std::vector<std::string> calls = trell.Calls();
  // Default server refuses, lab refuses, zed accepts: three asks.
  ASSERT_EQ(calls.size(), 3u);
  for (const std::string& c : calls) EXPECT_EQ(c, R"(session.describe_block {"block_id":"b1"})");
  EXPECT_NE(base::ReadFile(trell.tmp.Join("log")).value_or("").find("\"autostart\": false"), std::string::npos);
}

TEST_F(HostOnItsServerTest, OtherwiseTheHostStaysAsItWas) {
  const std::string bin = vantel::testing::SourceDir() + "/standin/trell/bin/trell";
  struct Case {
    std::vector<std::string> refusing;
    trell_client::Host host;
  } cases[] = {
      {{""}, {.Inside = true, .Session = "s1", .Block = "b1", .Server = "unix:///set", .Bin = bin}},
      {{""}, {.Inside = false, .Block = "b1", .Bin = bin}},
      {{}, {.Inside = true, .Session = "s1", .Block = "b1", .Bin = bin}},
      {{"", endpoints_[0], endpoints_[1]}, {.Inside = true, .Session = "s1", .Block = "b1", .Bin = bin}},
  };
  // In order: a server already set, a host not inside trell, a default server that holds the
  // block, and refusal by all three servers.
  for (const Case& c : cases) {
    TrellStandIn trell(Refuse(c.refusing));
    EXPECT_EQ(HostOnItsServer(c.host, cfg_).Server, c.host.Server) << c.refusing.size();
  }
}

// With no box's view live, the default server is the only one that could
// hold the block: the start asks nothing (each call is the user's wait).
TEST_F(HostOnItsServerTest, WithNoLiveViewTheStartAsksNothing) {
  // The sockets still listen, but a config without boxes yields no views, so whether the default
  // server would refuse makes no difference.
  const client_config::Config no_views;
  struct Case {
    std::vector<std::string> refusing;
  } cases[] = {{{}}, {{""}}};
  for (const Case& c : cases) {
    TrellStandIn trell(Refuse(c.refusing));
    const trell_client::Host host{.Inside = true, .Session = "s1", .Block = "b1", .Bin = trell.client->Bin()};
    const trell_client::Host got = HostOnItsServer(host, no_views);
    EXPECT_EQ(got.Server, "") << c.refusing.size();
    EXPECT_EQ(got.Block, "b1");
    EXPECT_EQ(trell.Calls(), std::vector<std::string>{}) << c.refusing.size();
  }
}

}  // namespace
}  // namespace host_terminal_view_test
}  // namespace vantel::app::host_terminal
