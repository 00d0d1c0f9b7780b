// A route switch to the box's ssh host through a real sshd on loopback (as
// root; skipped otherwise), the daemon stand-in behind it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/files.h"
#include "cli/app/transport/transport.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/routes/relay_select/selector.h"
#include "cli/internal/routes/route_requests/route_requests.h"
#include "cli/internal/routes/route/real_sshd_test.h"

namespace vantel::app::transport {
namespace transport_sshd_test {
namespace {

class TransportOverSSH : public route::testutil::RealSSHD {
 protected:
  // The switch announces itself to the box's other clients: into a spool of
  // this test's own, or every attach of a test running beside it on the
  // same stand-in instance would be asked to switch too.
  void SetUp() override {
    RealSSHD::SetUp();
    ASSERT_EQ(::setenv(route_requests::kRootEnv, dir_.Join("spool/tmp/root").c_str(), 1), 0);
  }
  void TearDown() override {
    ::unsetenv(route_requests::kRootEnv);
    relay_select::Install(nullptr);
    RealSSHD::TearDown();
  }
};

TEST_F(TransportOverSSH, ASwitchToTheSSHHostGoesThroughSSHDAndThenIsCurrent) {
  ServeBoxOverSSH("");
  if (HasFatalFailure()) return;
  // The box of relay gateway gw1, in use over r1, with ssh host "box".
  ASSERT_FALSE(base::WriteFile(
      dir_.Join("home/.vantel/") + std::string(build_channel::Names().ClientConfigFile),
      R"({"boxes":{"b1":{"id":"b1","gateway_fp":"gw1","ssh_hosts":["box"],"instance_ids":["standin-1"],
          "users":[{"name":"root"}],"last_user":"root"}}})",
      0600));
  route::SelectRoute(nullptr);
  relay_select::Install(std::make_shared<relay_select::Selector>(
      "gw1", std::vector<relay_select::Relay>{{.id = "r1"}, {.id = "r2"}}));
  auto s = std::make_shared<attach::AttachSession>();
  s->dispatch.self = s;
  route::AuthState st = State();
  s->auth.setAuth(client_auth::AuthState{.user = "root", .signers = st.signers});
  base::Chan<std::string> notices(4);
  ScopedVars vars(Vars{.notify = [&](attach::AttachSession&, const std::string& n) { (void)notices.TrySend(n); }});

  EXPECT_EQ(StartTransportNoted(*s, "ssh box", ""), "transport: probing ssh box…");
  EXPECT_EQ(notices.RecvFor(std::chrono::seconds(60)).value_or("(none)"), "transport: ssh box — switching…")
      << SSHDLog();
  ASSERT_TRUE(route::SelectedRoute());
  EXPECT_EQ(route::SelectedRoute()->Name(), "box");
  EXPECT_EQ(route::viaFor(route::SelectedRoute().get()), "ssh");
  EXPECT_EQ(relay_select::Current(), nullptr);
  EXPECT_EQ(StartTransportNoted(*s, "ssh box", ""), "transport: already on ssh box");
  // The probe logged in through sshd.
  auto log = standin_->FrameLog();
  ASSERT_TRUE(log.ok());
  int auth = 0;
  for (const auto& l : *log) auth += l.kind == "auth";
  EXPECT_GE(auth, 2);
}

}  // namespace
}  // namespace transport_sshd_test
}  // namespace vantel::app::transport
