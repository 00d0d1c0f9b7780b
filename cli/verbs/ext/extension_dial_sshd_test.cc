// The cancellable dial over a real sshd on 127.0.0.1 (as root; skipped
// otherwise): a login that never gets its answer is cut off by the context,
// which names the cause, and no ssh child is left behind.
#include <gtest/gtest.h>

#include "base/wait_testutil.h"
#include "cli/internal/routes/route/real_sshd_test.h"
#include "cli/internal/routes/route/ssh_route.h"
#include "cli/verbs/ext/extension_dial_context.h"

namespace vantel::verbs::ext {
namespace extension_dial_sshd_test {
namespace {

using route::testutil::RealSSHD;
using route::testutil::TunnelsInto;

class ExtDialSSHD : public RealSSHD {};

TEST_F(ExtDialSSHD, CancellingDuringTheLoginReturnsTheCauseAndLeavesNoSSH) {
  // The daemon reads the login's hello and never answers it.
  standin_ = client_auth::testkeys::StartStandin(
      R"({"auth":"required","daemon_version":"v0.5.0","login":{"fault":"silent","users":{"root":{"enrolled":[")" +
      client_auth::testkeys::PubLine(key_) + R"("]}}}})");
  ASSERT_TRUE(standin_);
  WriteGoodStanza();
  agent_target::Target target;
  target.override.route = route::NewSSH(kAlias, standin_->socket_path(), "");
  target.auth = State();
  target.auth.user = "root";

  auto [ctx, cancel] = base::WithCancelCause(base::Background());
  const base::Error why = base::MakeError("the user gave up");
  std::thread later([&, cancel = cancel] {
    // Cancelled once the hello has reached the daemon: the login is under way.
    vantel::testing::Eventually([&] {
      auto log = standin_->FrameLog();
      if (!log.ok()) return false;
      for (const auto& l : *log) {
        if (l.kind == "auth" && l.dir == "in") return true;
      }
      return false;
    });
    cancel(why);
  });
  base::Result<agent_target::Dialled> d = DialHelloContext(ctx, target);
  later.join();
  ASSERT_FALSE(d.ok());
  EXPECT_TRUE(d.error().SameAs(why)) << d.error().Text();
  EXPECT_TRUE(vantel::testing::Eventually([&] { return TunnelsInto(dir_.Join("tmp")).empty(); }));
  EXPECT_TRUE(vantel::testing::Eventually([&] { return ForwardFolders().empty(); }));
}

}  // namespace
}  // namespace extension_dial_sshd_test
}  // namespace vantel::verbs::ext
