// Whole-process tests of the start-up road from the configuration to the
// second dispatch pass: the selection's refusals, the user a one-shot run
// needs, the signers, and the local enrolment.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/testing.h"
#include "cli/cmd/vantel/cmd_run_test.h"
#include "cli/cmd/vantel/cmd_test_main.h"
#include "cli/internal/build_channel/build_channel.h"

namespace vantel::cmd {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::Prog;
using testing::RunOutcome;
using testing::RunProgram;

class StartRoad : public ::testing::Test {
 protected:
  void SetUp() override { testing::EnsureTree(); }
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

}  // namespace
}  // namespace vantel::cmd
