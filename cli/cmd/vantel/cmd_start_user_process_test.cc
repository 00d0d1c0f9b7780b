// Who a run claims at start, as whole processes with a private HOME: a user
// the daemon refuses, a route without a user, and a HOME that configures
// nothing. Each failure names the gateway it means and a next step, and says
// the daemon did not answer only when it did not.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "base/process.h"
#include "cli/cmd/vantel/sessions_testutil.h"

namespace vantel::cmd {
namespace {

using testing::Prog;
using testing::RunOutcome;
using testing::TmuxRun;

const std::string kDash = "\xE2\x80\x94";

constexpr char kOneSession[] = R"({"sessions":[{"sid":"aa11w1","name":"w1","state":"live","alive":true}]})";

class StartUser : public testing::SessionsProcess {
 protected:
  std::string ConfigFile() const {
    return home_.Join(".vantel") + "/" + std::string(build_channel::Names().ClientConfigFile);
  }
  // The program in a terminal, -i with alice's key first; its screen once
  // it has ended.
  std::string RunInTerminal(const std::vector<std::string>& args, int* code) {
    std::vector<std::string> all = {"-i", key_};
    all.insert(all.end(), args.begin(), args.end());
    TmuxRun run(home_.path(), all, {"VANTEL_STATE_DIR=" + home_.Join("state"), "TZ=UTC"});
    EXPECT_TRUE(run.started());
    *code = run.WaitForExit();
    return run.Screen();
  }
};

TEST_F(StartUser, ARefusedUserIsNoSilentDaemon) {
  if (!base::LookPath("tmux").ok()) GTEST_SKIP() << "no tmux";
  WriteConfig(R"({"last_gateway": "local", "gateways": {"local": {"kind": "local"}},
    "boxes": {"0000000a": {"id": "0000000a", "local": true, "users": [{"name": "eve"}], "last_user": "eve"}}})");
  StartDaemon(kOneSession, R"("refused_users":["eve"])");
  int code = -1;
  const std::string screen = RunInTerminal({}, &code);
  EXPECT_EQ(code, 1) << screen;
  EXPECT_NE(screen.find(Prog() + ": the gateway refused the user eve " + kDash + " add and select the right one with `" +
                        Prog() + " gateways user local add <user>` (or pass -user <name>)"),
            std::string::npos)
      << screen;
  EXPECT_EQ(screen.find("did not answer"), std::string::npos) << screen;
}

TEST_F(StartUser, ARouteWithoutAUserSaysWhatToSetWithoutDialling) {
  if (!base::LookPath("tmux").ok()) GTEST_SKIP() << "no tmux";
  WriteConfig(R"({"last_gateway": "local", "gateways": {"local": {"kind": "local"}},
    "boxes": {"0000000a": {"id": "0000000a", "local": true}}})");
  StartDaemon(kOneSession);
  int code = -1;
  const std::string screen = RunInTerminal({}, &code);
  EXPECT_EQ(code, 1) << screen;
  EXPECT_NE(screen.find(Prog() + ": no user set for this route " + kDash + " add one with `" + Prog() +
                        " gateways user local add <user>` (or pass -user <name>)"),
            std::string::npos)
      << screen;
  EXPECT_EQ(screen.find("did not answer"), std::string::npos) << screen;
  EXPECT_EQ(Connections(), 0);
}

TEST_F(StartUser, AHomeThatConfiguresNothingAndNoDaemonHasNoGatewayToReach) {
  ASSERT_EQ(::unlink(ConfigFile().c_str()), 0);
  RunOutcome r = Run({"sessions"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  const std::string daemon(build_channel::Names().Daemon);
  EXPECT_EQ(r.err, Prog() + ": no gateway to reach " + kDash +
                       " pair this device with `quillane bootstrap <blob> <pin>` (blob + PIN from the console), or "
                       "start " + daemon + " on this machine and run `" + Prog() + " local`\n");
}

}  // namespace
}  // namespace vantel::cmd
