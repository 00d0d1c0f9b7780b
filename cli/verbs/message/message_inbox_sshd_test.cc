// message inbox over the ssh route, as a whole process through a real sshd
// on 127.0.0.1 to the daemon stand-in: the same table as on the local link.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/process.h"
#include "cli/internal/routes/route/real_sshd_test.h"
#include "cli/internal/config/ssh_config/ssh_config.h"
#include "cli/verbs/message/message_testutil.h"

namespace vantel::verbs::message {
namespace message_inbox_sshd_test {
namespace {

class InboxOverSSH : public route::testutil::RealSSHD {
 protected:
  void SetUp() override {
    RealSSHD::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ServeBoxOverSSH(R"("message.*":{"reply":)" + std::string(testing::kThreeMessages) + "}");
  }
  void TearDown() override {
    for (pid_t p : route::testutil::TunnelsInto(dir_.Join("tmp"))) (void)::kill(p, SIGKILL);
    RealSSHD::TearDown();
  }
};

TEST_F(InboxOverSSH, TheSameTable) {
  base::ProcessSpec launch;
  launch.argv = {verb_kit::testing::ProgramBinary(), "-i", key_, "message", "inbox", "--ssh", kAlias};
  launch.env = {"HOME=" + dir_.Join("home"), "USER=root", "TMPDIR=" + dir_.Join("tmp"),
                "XDG_RUNTIME_DIR=" + dir_.Join("rt"), "VANTEL_STATE_DIR=" + dir_.Join("state"), "TZ=UTC"};
  launch.unset_env = {"VANTEL_SID", "VANTEL_HARNESS", "QUILLANE_TRANSPORT_SOCK", "LOOP_BOUND_PROJECT"};
  base::RunResult r = base::Run(launch, std::chrono::steady_clock::now() + verb_kit::testing::kProgramWait);
  ASSERT_FALSE(r.error) << r.error.Text();
  EXPECT_EQ(r.status.code, 0) << r.err << SSHDLog();
  EXPECT_EQ(r.out, testing::Golden("inbox.golden"));
  base::Result<std::vector<standin::FrameLogLine>> log = standin_->FrameLog();
  ASSERT_TRUE(log.ok());
  bool asked = false;
  for (const standin::FrameLogLine& l : *log) asked |= l.dir == "in" && l.verb == "message.inbox";
  EXPECT_TRUE(asked);
  EXPECT_NE(SSHDLog().find("Accepted publickey for root"), std::string::npos) << SSHDLog();
}

}  // namespace
}  // namespace message_inbox_sshd_test
}  // namespace vantel::verbs::message
