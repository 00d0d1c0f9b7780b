// Whole-process tests of the start-up road from the configuration to the
// second dispatch pass: the selection's refusals, the user a one-shot run
// needs, the signers, and the local enrolment; and the interactive start's
// end without a terminal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "base/files.h"
#include "base/testing.h"
#include "cli/internal/verb_support/verb_kit/cmd_run_test.h"
#include "cli/internal/verb_support/verb_kit/cmd_test_main.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/routes/local_transport/local_transport.h"
#include "standin/harness.h"

namespace vantel::cmd {
namespace cmd_start_process_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using verb_kit::testing::Prog;
using verb_kit::testing::RunOutcome;
using verb_kit::testing::RunProgram;

class StartRoad : public ::testing::Test {
 protected:
  void SetUp() override { verb_kit::testing::EnsureTree(); }
  std::string UserDir() const { return home_.Join(".vantel"); }
  std::string ConfigFile() const { return UserDir() + "/" + std::string(build_channel::Names().ClientConfigFile); }
  void WriteConfig(const std::string& json) {
    ASSERT_FALSE(base::MkdirAll(UserDir(), 0700));
    ASSERT_FALSE(base::WriteFileAtomic(ConfigFile(), json, 0600));
  }
  RunOutcome Run(const std::vector<std::string>& args) { return RunProgram(home_.path(), args); }

  vantel::testing::TempDir home_;
};

TEST_F(StartRoad, AOneShotRunWithoutAUserStopsWithTheRemedy) {
  RunOutcome o = Run({"sessions", "new"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "");
  // Nothing configured and no daemon here: there is no gateway to name.
  EXPECT_EQ(o.err, Prog() + ": no gateway to reach — pair this device with `quillane bootstrap <blob> <pin>` (blob + "
                            "PIN from the console), or start " + std::string(build_channel::Names().Daemon) +
                            " on this machine and run `" + Prog() + " local`\n");
  // A listing needs no user and goes on to its verb.
  RunOutcome list = Run({"gw", "list"});
  EXPECT_THAT(list.err, Not(HasSubstr("no user set")));
}

TEST_F(StartRoad, SignersThatCannotLoadEndTheRun) {
  RunOutcome o = Run({"--user", "alice", "-i", home_.Join("no-such-key"), "sessions", "new"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_THAT(o.err, ::testing::StartsWith(Prog() + ": "));
  EXPECT_THAT(o.err, HasSubstr("no-such-key"));
  EXPECT_THAT(o.err, Not(HasSubstr("not available in this build")));
}

// With the daemon up and the user given, the run gets as far as the
// terminal, which standard input from /dev/null is not: one line says what
// the client needs and what to run instead, before any terminal byte and
// before any session is attached; the same for a direct attach and for the
// picker.
TEST_F(StartRoad, WithoutATerminalTheInteractiveStartSaysSoInOneLine) {
  auto d = standin::DaemonStandin::Start({.scenario_json = R"({"auth": "required",
      "login": {"unknown_keys": "accept"},
      "control": {"session.*": {"reply": {"sessions": [{"sid": "x", "name": "shell", "state": "running",
          "alive": true}]}}}})"});
  ASSERT_TRUE(d.ok()) << d.error().Text();
  std::string local_sock;
  {
    vantel::testing::ScopedEnv home("HOME", home_.path());
    ASSERT_TRUE(local_transport::userSocket(local_sock));
  }
  ASSERT_FALSE(base::MkdirAll(local_sock.substr(0, local_sock.rfind('/')), 0700));
  ASSERT_FALSE(base::Symlink((*d)->socket_path(), local_sock));

  const std::string want = Prog() + ": the interactive client needs a terminal and standard input is not one — " +
                           "run a verb instead (" + Prog() + " --help lists them)\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"local", "--user", "bob", "-s", "x"}, {"local", "--user", "bob"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    RunOutcome o = Run(args);
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, want);
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\x1b'), 0) << o.err;
  }
  auto log = (*d)->FrameLog();
  ASSERT_TRUE(log.ok()) << log.error().Text();
  for (const standin::FrameLogLine& l : *log) {
    EXPECT_FALSE(l.kind == "init" && l.raw.find(R"("kind":"pty")") != std::string::npos) << "attached: " << l.raw;
  }
}

}  // namespace
}  // namespace cmd_start_process_test
}  // namespace vantel::cmd
