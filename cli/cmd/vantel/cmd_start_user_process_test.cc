// Who a run claims at start, as whole processes with a private HOME: a user
// the daemon refuses, a route without a user, and a HOME that configures
// nothing, with and without this machine's daemon (the stand-in on the local
// socket). Each failure names the gateway it means and a next step, and says
// the daemon did not answer only when it did not.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/process.h"
#include "cli/internal/verb_support/verb_kit/sessions_testutil.h"

namespace vantel::cmd {
namespace cmd_start_user_process_test {
namespace {

using verb_kit::testing::Prog;
using verb_kit::testing::RunOutcome;
using verb_kit::testing::TmuxRun;

const std::string kDash = "\xE2\x80\x94";

constexpr char kOneSession[] = R"({"sessions":[{"sid":"aa11w1","name":"w1","state":"live","alive":true}]})";

// The account the program runs as, as it names it.
std::string OSUser() {
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_name != nullptr) return pw->pw_name;
  const char* user = std::getenv("USER");
  return user != nullptr ? user : "";
}

class StartUser : public verb_kit::testing::SessionsProcess {
 protected:
  std::string ConfigFile() const {
    return home_.Join(".vantel") + "/" + std::string(build_channel::Names().ClientConfigFile);
  }
  // The program in a terminal, -i with alice's key first; its screen once
  // it has ended. A bare run opens the box picker first, where Enter picks
  // the box and user in focus.
  // A refusal there opens the box picker again with its notice, which is
  // waited for and left with q.
  std::string RunInTerminal(const std::vector<std::string>& args, int* code, const std::string& notice = "") {
    std::vector<std::string> all = {"-i", key_};
    all.insert(all.end(), args.begin(), args.end());
    TmuxRun run(home_.path(), all, {"VANTEL_STATE_DIR=" + home_.Join("state"), "TZ=UTC"});
    EXPECT_TRUE(run.started());
    if (args.empty()) {
      EXPECT_TRUE(run.WaitForScreen("Vantel Boxes")) << run.Screen();
      EXPECT_TRUE(run.SendKeys({"Enter"}));
    }
    std::string screen;
    if (!notice.empty()) {
      EXPECT_TRUE(run.WaitForScreen(notice)) << run.Screen();
      screen = run.Screen();
      EXPECT_TRUE(run.SendKeys({"q"}));
    }
    *code = run.WaitForExit();
    return screen + run.Screen();
  }
  // The program on a terminal with its standard output into a pipe; the
  // screen (its standard error) once it has ended (the code is the pipe's).
  std::string RunPiped(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-i", key_};
    all.insert(all.end(), args.begin(), args.end());
    TmuxRun run(home_.path(), all, {"VANTEL_STATE_DIR=" + home_.Join("state"), "TZ=UTC"},
                verb_kit::testing::TmuxOptions{.pipe = "cat >/dev/null"});
    EXPECT_TRUE(run.started());
    (void)run.WaitForExit();
    return run.Screen();
  }
};

TEST_F(StartUser, ARefusedUserIsNoSilentDaemon) {
  if (!base::LookPath("tmux").ok()) GTEST_SKIP() << "no tmux";
  WriteConfig(R"({"last_gateway": "local", "gateways": {"local": {"kind": "local"}},
    "boxes": {"0000000a": {"id": "0000000a", "local": true, "users": [{"name": "eve"}], "last_user": "eve"}}})");
  StartDaemon(kOneSession, R"("refused_users":["eve"])");
  // On a terminal the box picker opens again on eve, and q leaves it.
  int code = -1;
  const std::string screen =
      RunInTerminal({}, &code, "local refused user eve " + kDash + " ⏎ asks again, or pick or add another user");
  EXPECT_EQ(code, 0) << screen;
  EXPECT_EQ(screen.find("did not answer"), std::string::npos) << screen;
  // With its output going elsewhere the run ends with what to set.
  const std::string piped = RunPiped({"local"});
  EXPECT_NE(piped.find(Prog() + ": the gateway refused the user eve " + kDash + " add and select the right one with `" +
                       Prog() + " gateways user local add <user>` (or pass -user <name>)"),
            std::string::npos)
      << piped;
  EXPECT_EQ(piped.find("did not answer"), std::string::npos) << piped;
}

TEST_F(StartUser, ARouteWithoutAUserSaysWhatToSetWithoutDialling) {
  if (!base::LookPath("tmux").ok()) GTEST_SKIP() << "no tmux";
  WriteConfig(R"({"last_gateway": "local", "gateways": {"local": {"kind": "local"}},
    "boxes": {"0000000a": {"id": "0000000a", "local": true}}})");
  StartDaemon(kOneSession);
  int code = -1;
  const std::string screen =
      RunInTerminal({"local"}, &code, "local has no user " + kDash + " ⏎ on + add user to add one");
  EXPECT_EQ(code, 0) << screen;
  EXPECT_EQ(screen.find("did not answer"), std::string::npos) << screen;
  const std::string piped = RunPiped({"local"});
  EXPECT_NE(piped.find(Prog() + ": no user set for this route " + kDash + " add one with `" + Prog() +
                       " gateways user local add <user>` (or pass -user <name>)"),
            std::string::npos)
      << piped;
  EXPECT_EQ(piped.find("did not answer"), std::string::npos) << piped;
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

// With nothing configured, this machine's daemon is the box the verbs reach,
// as this machine's account or as the user given.
TEST_F(StartUser, AHomeThatConfiguresNothingListsThisMachinesDaemon) {
  ASSERT_EQ(::unlink(ConfigFile().c_str()), 0);
  const std::string os_user = OSUser();
  ASSERT_FALSE(os_user.empty());
  ASSERT_NE(os_user, "me");
  // The stand-in serves the key to the account and to "me".
  daemon_ = client_auth::testkeys::StartStandin(
      R"({"auth":"required","daemon_version":"v0.5.0","login":{"users":{")" + os_user + R"(":{"enrolled":[")" +
      client_auth::testkeys::PubLine(key_) + R"("]},"me":{"enrolled":[")" + client_auth::testkeys::PubLine(key_) +
      R"("]}}},"control":{"session.*":{"reply":)" + std::string(kOneSession) + "}}}");
  ASSERT_TRUE(daemon_);
  ::unlink(local_sock_.c_str());
  ASSERT_EQ(::symlink(daemon_->socket_path().c_str(), local_sock_.c_str()), 0);

  const std::vector<std::string> runs[] = {{"sessions"}, {"--user", "me", "sessions"}};
  for (const std::vector<std::string>& args : runs) {
    SCOPED_TRACE(args.size());
    RunOutcome r = Run(args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("aa11w1"), std::string::npos) << r.out;
  }
  EXPECT_EQ(Requests("session.list").size(), 2u);
}

}  // namespace
}  // namespace cmd_start_user_process_test
}  // namespace vantel::cmd
