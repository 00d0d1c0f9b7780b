// The interactive start: its run-wide settings, and whole-process runs of
// the way from the configuration to the terminal entry.
#include "cli/cmd/vantel/cmd_interactive.h"

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/testing.h"
#include "cli/cmd/vantel/cmd_run_test.h"
#include "cli/cmd/vantel/cmd_test_main.h"
#include "cli/internal/build_channel/build_channel.h"
#include "cli/internal/client_config/client_config.h"
#include "cli/internal/local_transport/local_transport.h"
#include "standin/harness.h"

namespace vantel::cmd {
namespace {

using testing::Prog;
using testing::RunOutcome;
using testing::RunProgram;

TEST(Interactive, ReconnectDeadlineTable) {
  using std::chrono::seconds;
  struct Case {
    base::Duration flag;
    std::optional<int64_t> cfg;
    base::Duration want;
  } cases[] = {
      {seconds(0), 12, seconds(12)},
      {seconds(2), 12, seconds(2)},
      {seconds(0), std::nullopt, seconds(5)},
      {seconds(0), 0, seconds(5)},
      {seconds(0), -3, seconds(5)},
      {-seconds(1), 7, seconds(7)},
  };
  for (const Case& c : cases) {
    client_config::Config cfg;
    cfg.ReconnectTimeout = c.cfg;
    EXPECT_EQ(ReconnectDeadline(c.flag, cfg), c.want) << c.flag.count() << " " << c.cfg.value_or(-99);
  }
}

TEST(Interactive, DirectModeAndBackgroundLaunch) {
  EXPECT_EQ(DirectMode("", false), 0);
  EXPECT_EQ(DirectMode("", true), 0);
  EXPECT_EQ(DirectMode("abc", true), 1);
  EXPECT_EQ(DirectMode("abc", false), 2);

  struct Case {
    std::string sid, box, ssh, quillane;
    bool terminal, background;
  } cases[] = {
      {"", "", "", "", true, true},
      {"", "", "", "", false, false},
      {"abc", "", "", "", true, false},
      {"", "mybox", "", "", true, false},
      {"", "", "host", "", true, false},
      {"", "", "", "r1", true, false},
  };
  for (const Case& c : cases) {
    ParsedArgs p;
    p.flags.sid = c.sid;
    p.flags.ssh_host = c.ssh;
    p.flags.quillane = c.quillane;
    if (!c.box.empty()) p.args = {c.box};
    EXPECT_EQ(BackgroundMatrixLaunch(p, c.terminal), c.background) << c.sid << c.box << c.ssh << c.quillane;
  }
}

class InteractiveStart : public ::testing::Test {
 protected:
  void SetUp() override { testing::EnsureTree(); }
  std::string ConfigFile() const {
    return home_.Join(".vantel") + "/" + std::string(build_channel::Names().ClientConfigFile);
  }
  void WriteConfig(const std::string& json) {
    ASSERT_FALSE(base::MkdirAll(home_.Join(".vantel"), 0700));
    ASSERT_FALSE(base::WriteFileAtomic(ConfigFile(), json, 0600));
  }
  RunOutcome Run(const std::vector<std::string>& args) { return RunProgram(home_.path(), args); }

  vantel::testing::TempDir home_;
};

// A gate must fail closed: a hash that cannot be checked refuses every
// session, and the verbs stay open so it can be set anew.
TEST_F(InteractiveStart, AMalformedLockHashRefusesTheStartButNotTheVerbs) {
  WriteConfig(R"({"lock_passphrase_hash": "not-a-hash"})");
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--user", "alice", "mybox"}}) {
    RunOutcome o = Run(args);
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, Prog() + ": lock_passphrase_hash in " + ConfigFile() +
                         " is not a valid passphrase hash — set a new one with `" + Prog() + " lock-passphrase`\n");
  }
  RunOutcome list = Run({"gw", "list"});
  EXPECT_EQ(list.code, 0) << list.err;
  EXPECT_THAT(list.err, ::testing::Not(::testing::HasSubstr("lock_passphrase_hash")));
}

TEST_F(InteractiveStart, ALockPassphraseWithoutATerminalRefuses) {
  WriteConfig(R"({"lock_passphrase_hash": "$2b$10$N9qo8uLOickgx2ZMRZoMyeIjZAgcfl7p92ldGxad68LJZdL17lhWy"})");
  RunOutcome o = Run({});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, Prog() + ": a lock passphrase is set — opening a session needs a terminal to enter it on\n");
}

// With the daemon up and the user given, the run gets as far as the
// terminal, which standard input from /dev/null is not.
TEST_F(InteractiveStart, NoTerminalEndsWithOneLineBeforeAnyTerminalBytes) {
  auto d = standin::DaemonStandin::Start({.scenario_json = R"({"auth": "required",
      "login": {"unknown_keys": "accept"}})"});
  ASSERT_TRUE(d.ok()) << d.error().Text();
  std::string local_sock;
  {
    vantel::testing::ScopedEnv home("HOME", home_.path());
    ASSERT_TRUE(local_transport::userSocket(local_sock));
  }
  ASSERT_FALSE(base::MkdirAll(local_sock.substr(0, local_sock.rfind('/')), 0700));
  ASSERT_EQ(::symlink((*d)->socket_path().c_str(), local_sock.c_str()), 0);

  RunOutcome o = Run({"local", "-user", "bob", "-s", "x"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_THAT(o.err, ::testing::StartsWith(Prog() + ": "));
  EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
  EXPECT_EQ(o.err.find('\x1b'), std::string::npos) << o.err;
}

}  // namespace
}  // namespace vantel::cmd
