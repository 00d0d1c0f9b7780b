// Whole-process tests of the gateway selection at start: refusals of box
// words, and the local enrolment of `<program> local` on a real terminal
// against the daemon stand-in on the private HOME's local socket.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include "base/files.h"
#include "base/io.h"
#include "base/process.h"
#include "base/testing.h"
#include "base/wait_testutil.h"
#include "cli/internal/verb_support/verb_kit/cmd_run_test.h"
#include "cli/internal/verb_support/verb_kit/cmd_test_main.h"
#include "cli/internal/verb_support/verb_kit/cmd_usage.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/config/ssh_config/ssh_config.h"
#include "standin/harness.h"

namespace vantel::cmd {
namespace cmd_start_select_process_test {
namespace {

using verb_kit::testing::Prog;
using verb_kit::testing::RunOutcome;
using verb_kit::testing::TmuxRun;

// The expected usage text comes from the program's own printer, so rewording the help does not
// break these tests; they check when it is shown, on which stream and after which message.
std::string Usage() {
  base::StringWriter w;
  verb_kit::PrintUsage(w);
  return w.data();
}

// GoogleTest builds a new fixture for each test, so each has its own temporary HOME and no
// configuration or ssh stanza carries over from one to the next.
class StartSelect : public ::testing::Test {
 protected:
  void SetUp() override {
    verb_kit::testing::EnsureTree();
    // MkdirAll returns an error that tests true on failure, hence ASSERT_FALSE. The folder is made
    // up front because the tests write the configuration file straight into it.
    ASSERT_FALSE(base::MkdirAll(UserDir(), 0700));
  }
  std::string UserDir() const { return home_.Join(".vantel"); }
  std::string ConfigFile() const { return UserDir() + "/" + std::string(build_channel::Names().ClientConfigFile); }
  std::string SSHConfigFile() const { return UserDir() + "/ssh_config"; }
  std::string LocalSocket() const {
    return UserDir() + "/" + std::string(build_channel::Names().UserDataDir) + "/local.sock";
  }
  RunOutcome Run(const std::vector<std::string>& args) { return verb_kit::testing::RunProgram(home_.path(), args); }
  // An ssh stanza on a loopback port nothing listens on, so a reachability
  // probe of it is refused at once.
  void AddHost(const std::string& alias) {
    ASSERT_FALSE(ssh_config::Add(SSHConfigFile(), {.Alias = alias, .HostName = "127.0.0.1", .Port = "1"}));
  }

  vantel::testing::TempDir home_;
};

TEST_F(StartSelect, AnUnknownBoxWordIsAUsageFailure) {
  RunOutcome o = Run({"nosuchbox"});
  EXPECT_EQ(o.code, 2);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, Prog() + ": unknown subcommand or gateway \"nosuchbox\"\n\n" + Usage());
}

// Nothing is configured here, so \"work\" is no known box, yet the second case expects the route
// conflict and not the unknown-gateway message: contradicting flags are reported ahead of the box
// word. Neither message is followed by the usage text.
TEST_F(StartSelect, RouteFlagsThatContradictAreRefused) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  const Case cases[] = {
      {{"--ssh", "a"}, Prog() + ": --ssh needs the box it reaches \xE2\x80\x94 " + Prog() + " <box> --ssh a\n"},
      {{"work", "--quillane", "r1", "--ssh", "a"},
       Prog() + ": --quillane and --ssh name two different routes \xE2\x80\x94 pass one\n"},
  };
  for (const Case& c : cases) {
    RunOutcome o = Run(c.args);
    EXPECT_EQ(o.code, 2) << c.want;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, c.want);
  }
}

TEST_F(StartSelect, TrellChromeOutsideTrellIsRefused) {
  // nullopt removes the variable for the length of the test, so the outcome is the same wherever
  // the test itself is run from.
  vantel::testing::ScopedEnv block("TRELL_BLOCK", std::nullopt);
  RunOutcome o = Run({"-ui=trell"});
  EXPECT_EQ(o.code, 2);
  EXPECT_EQ(o.out, "");
  // This message ends in exactly one newline however many the usage text has, so the trailing ones
  // are cut before one is added back. The flag is typed with one dash and reported with two.
  std::string usage = Usage();
  while (!usage.empty() && usage.back() == '\n') usage.pop_back();
  EXPECT_EQ(o.err, Prog() + ": --ui=trell needs a Trell block: not inside Trell\n\n" + usage + "\n");
}

// The shared name cannot tell the two boxes apart, so the message offers their ssh hosts, a and b,
// as the words to type instead.
TEST_F(StartSelect, ABoxNameOfTwoBoxesIsAmbiguous) {
  ASSERT_FALSE(base::WriteFile(ConfigFile(),
                               R"({"boxes":{"0000000a":{"id":"0000000a","name":"dev","ssh_hosts":["a"]},)"
                               R"("0000000b":{"id":"0000000b","name":"dev","ssh_hosts":["b"]}}})",
                               0600));
  AddHost("a");
  AddHost("b");
  RunOutcome o = Run({"dev"});
  EXPECT_EQ(o.code, 2);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, Prog() + ": ambiguous box name \"dev\" \xE2\x80\x94 matches 2 boxes (a, b); name one of those, "
                            "or rename a box in '" + Prog() + " gw'\n");
}

TEST_F(StartSelect, WordsAfterAMatchedBoxAreRefusedUnlessHelpIsAmongThem) {
  ASSERT_FALSE(base::WriteFile(
      ConfigFile(), R"({"boxes":{"0000000a":{"id":"0000000a","name":"work","ssh_hosts":["w"]}}})", 0600));
  AddHost("w");
  RunOutcome o = Run({"work", "x", "y"});
  EXPECT_EQ(o.code, 2);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, Prog() + ": unexpected argument(s) after gateway \"work\": x y\n\n" + Usage());

  // The same surplus words with --help added turn the failure into a help request: exit code 0,
  // usage on standard output and nothing on standard error.
  RunOutcome help = Run({"work", "x", "y", "--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.out, Usage());
  EXPECT_EQ(help.err, "");
}

TEST_F(StartSelect, LocalWithoutADaemonChangesNothing) {
  // The file is compared as text at the end, so even a rewrite that kept the same settings but
  // changed the layout would fail the test.
  const std::string before = R"({"last_gateway":"w"})";
  ASSERT_FALSE(base::WriteFile(ConfigFile(), before, 0600));
  RunOutcome o = Run({"local"});
  const std::string daemon(build_channel::Names().Daemon);
  // Code 1, not the 2 of the refused command lines above: the words are valid, but the daemon they
  // need is not there.
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "");
  const std::string line =
      Prog() + ": " + daemon + " is not serving a local link on this machine \xE2\x80\x94 see `" + daemon + " status`";
  EXPECT_EQ(o.err, line + "\n");
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(ConfigFile()), before);

  // Typed at a terminal: the same refusal.
  if (!base::LookPath("tmux").ok()) GTEST_SKIP() << "no tmux";
  // The checks without a terminal have already run by now, so a machine without tmux skips this
  // half alone.
  TmuxRun run(home_.path(), {"local"});
  ASSERT_TRUE(run.started());
  EXPECT_EQ(run.WaitForExit(), 1) << run.Screen();
  // A terminal screen shows both output streams together, so the line is searched for instead of
  // being compared with the whole text.
  EXPECT_NE(run.Screen().find(line), std::string::npos) << run.Screen();
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(ConfigFile()), before);
}

TEST_F(StartSelect, LocalEnrolsThisMachinesDaemon) {
  if (!base::LookPath("tmux").ok()) GTEST_SKIP() << "no tmux";
  // The daemon stand-in listens in the private HOME's data folder; the local
  // socket the program dials there is a link to its socket.
  const std::string data_dir = UserDir() + "/" + std::string(build_channel::Names().UserDataDir);
  base::Result<std::unique_ptr<standin::DaemonStandin>> daemon =
      standin::DaemonStandin::Start({.socket_dir = home_.Join("run")});
  ASSERT_TRUE(daemon.ok()) << daemon.error().Text();
  // SetUp makes the user folder but not the data folder below it, which the link needs.
  ASSERT_FALSE(base::MkdirAll(data_dir, 0700));
  // The link has to be in place before the program starts; without it the run would end in the
  // refusal that LocalWithoutADaemonChangesNothing expects.
  ASSERT_FALSE(base::Symlink((*daemon)->socket_path(), LocalSocket()));

  // The terminal's shell, started by a tmux server of its own, has USER set.
  vantel::testing::ScopedEnv user("USER", "alice");
  TmuxRun run(home_.path(), {"local"});
  ASSERT_TRUE(run.started());
  // Enrolled, the program goes on to the session picker and does not end:
  // the event is the configuration file holding the local gateway.
  client_config::Config c;
  ASSERT_TRUE(vantel::testing::Eventually([&] {
    // Each try starts from an empty Config, so nothing from an earlier, incomplete read is left in
    // it. The try that succeeds leaves its result in c for the checks below.
    c = client_config::Config{};
    return !client_config::LoadFromWithEnv(ConfigFile(), "", c) && c.Gateways.count("local") == 1;
  })) << run.Screen() << vantel::testing::ReadFileOrEmpty(ConfigFile());
  EXPECT_EQ(c.Gateways["local"].Kind, "local");
  char host[256] = {};
  // gethostname need not terminate a name it cuts short. Passing one byte less than the zeroed
  // buffer holds keeps the last byte zero, so host is a proper string in either case.
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(c.GatewayName("local"), host);
  std::vector<client_config::UserPref> users = c.GatewayUsers("local");
  ASSERT_EQ(users.size(), 1u) << vantel::testing::ReadFileOrEmpty(ConfigFile());
  // The name comes from the USER set above: enrolling records the account running the program as
  // the one user of the local gateway, under the machine's host name.
  EXPECT_EQ(users[0].Name, "alice");
  EXPECT_EQ(run.Screen().find("not serving a local link"), std::string::npos) << run.Screen();
}

}  // namespace
}  // namespace cmd_start_select_process_test
}  // namespace vantel::cmd
