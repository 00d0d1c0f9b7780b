// The interactive start: its run-wide settings, and whole-process runs of
// the way from the configuration to the terminal entry (the entry without a
// terminal: cmd_start_process_test.cc).
#include "cli/cmd/vantel/cmd_interactive.h"

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/testing.h"
#include "cli/internal/verb_support/verb_kit/cmd_run_test.h"
#include "cli/internal/verb_support/verb_kit/cmd_test_main.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/client_config/client_config.h"
#include "standin/quillane_harness.h"

namespace vantel::cmd {
namespace cmd_interactive_test {
namespace {

using verb_kit::testing::Prog;
using verb_kit::testing::RunOutcome;
using verb_kit::testing::RunProgram;

// Each row pairs a flag with a configured number of seconds. Together they cover the flag winning,
// the configuration filling in for a zero or negative flag, and the 5 s default for a missing,
// zero or negative setting.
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
    // The -99 only marks an unset configuration value in the failure message; it is not an input.
    EXPECT_EQ(ReconnectDeadline(c.flag, cfg), c.want) << c.flag.count() << " " << c.cfg.value_or(-99);
  }
}

// The direct mode is checked for all four pairings of sid and view.
TEST(Interactive, DirectModeAndBackgroundLaunch) {
  EXPECT_EQ(DirectMode("", false), 0);
  EXPECT_EQ(DirectMode("", true), 0);
  EXPECT_EQ(DirectMode("abc", true), 1);
  EXPECT_EQ(DirectMode("abc", false), 2);

  // The first row is the bare launch and the only one that expects true. Each later row changes
  // one input from it, so a failure points at the condition that was lost.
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
    verb_kit::ParsedArgs p;
    p.flags.sid = c.sid;
    p.flags.ssh_host = c.ssh;
    p.flags.quillane = c.quillane;
    // An empty box must leave the argument list empty: a list holding one empty string would no
    // longer count as bare.
    if (!c.box.empty()) p.args = {c.box};
    EXPECT_EQ(BackgroundMatrixLaunch(p, c.terminal), c.background) << c.sid << c.box << c.ssh << c.quillane;
  }
}

// Each test gets its own temporary home, so the configuration it writes is the one its child
// processes find and nothing carries over to the next test.
class InteractiveStart : public ::testing::Test {
 protected:
  void SetUp() override { verb_kit::testing::EnsureTree(); }
  // The file name comes from the build channel, so the path matches the one the program under test
  // reads.
  std::string ConfigFile() const {
    return home_.Join(".vantel") + "/" + std::string(build_channel::Names().ClientConfigFile);
  }
  void WriteConfig(const std::string& json) {
    // These assertions read an error as true on failure. A fatal one leaves only WriteConfig, not
    // the calling test, which would go on without its file.
    ASSERT_FALSE(base::MkdirAll(home_.Join(".vantel"), 0700));
    ASSERT_FALSE(base::WriteFileAtomic(ConfigFile(), json, 0600));
  }
  RunOutcome Run(const std::vector<std::string>& args) { return RunProgram(home_.path(), args); }

  vantel::testing::TempDir home_;
};

// A gate must fail closed: a hash that cannot be checked refuses every
// session, and the verbs stay open so it can be set anew.
TEST_F(InteractiveStart, AMalformedLockHashRefusesTheStartButNotTheVerbs) {
  // The text is well-formed JSON, so loading succeeds and the refusal comes from the hash itself.
  WriteConfig(R"({"lock_passphrase_hash": "not-a-hash"})");
  // An empty command line and one that names a box both lead to a session. The first element
  // spells out its type because bare braces give the loop nothing to deduce it from.
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--user", "alice", "mybox"}}) {
    RunOutcome o = Run(args);
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.out, "");
    // Compared whole, so any further line on standard error, such as the one about a missing
    // terminal, would fail the test.
    EXPECT_EQ(o.err, Prog() + ": lock_passphrase_hash in " + ConfigFile() +
                         " is not a valid passphrase hash — set a new one with `" + Prog() + " lock-passphrase`\n");
  }
  // The same broken hash is still in the file, yet a verb exits 0 and does not mention it.
  RunOutcome list = Run({"gw", "list"});
  EXPECT_EQ(list.code, 0) << list.err;
  EXPECT_THAT(list.err, ::testing::Not(::testing::HasSubstr("lock_passphrase_hash")));
}

TEST_F(InteractiveStart, ALockPassphraseWithoutATerminalRefuses) {
  // This hash has a valid form, so the start gets past the format check of the test above and
  // stops because there is no terminal to enter the passphrase on.
  WriteConfig(R"({"lock_passphrase_hash": "$2b$10$N9qo8uLOickgx2ZMRZoMyeIjZAgcfl7p92ldGxad68LJZdL17lhWy"})");
  RunOutcome o = Run({});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, Prog() + ": a lock passphrase is set — opening a session needs a terminal to enter it on\n");
}

// One-shot verbs are never gated; `ssh <host>` opens a session and is.
TEST_F(InteractiveStart, OnlyVerbsThatOpenASessionAreGated) {
  WriteConfig(R"({"lock_passphrase_hash": "$2b$10$N9qo8uLOickgx2ZMRZoMyeIjZAgcfl7p92ldGxad68LJZdL17lhWy"})");
  const std::string gated = Prog() + ": a lock passphrase is set — opening a session needs a terminal to enter it on\n";
  // Only the absence of the gate's line is checked, not the exit code, since these verbs may end
  // differently for reasons of their own. Bare ssh and its list sub-verb belong here; ssh with a
  // host does not.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"sessions"}, {"gw"}, {"ssh", "list"}, {"ssh"}, {"lock-passphrase"}}) {
    RunOutcome o = Run(args);
    EXPECT_THAT(o.err, ::testing::Not(::testing::HasSubstr("lock passphrase is set"))) << args.front();
  }
  for (const std::vector<std::string>& args : {std::vector<std::string>{"ssh", "h"}, {"--user", "alice", "mybox"}}) {
    RunOutcome o = Run(args);
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, gated) << args.front();
  }
}

// The relay prologue of a start that needs a relay: the carrier ceiling is
// registered with the relay daemon (8 unless the configuration sets one of
// at least 1), and --quillane without a relay selector ends the start.
TEST_F(InteractiveStart, RelayPrologueRegistersTheCeilingThenRefusesAnUnknownRelay) {
  // A missing ceiling and a ceiling of 0 both register 8, while 3 is passed on as it is.
  struct Case {
    std::string config;
    int64_t ceiling;
  } cases[] = {{"{}", 8}, {R"({"max_carriers": 0})", 8}, {R"({"max_carriers": 3})", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    WriteConfig(c.config);
    auto q = standin::QuillaneStandin::Start();
    ASSERT_TRUE(q.ok()) << q.error().Text();
    base::ProcessSpec launch;
    // Naming a relay keeps this from being a bare launch, which would put the prologue off. The
    // value x matches nothing, so the run ends inside the prologue, before the terminal is looked
    // at.
    launch.argv = {verb_kit::testing::ProgramBinary(), "--user", "alice", "--quillane", "x"};
    const char* path = std::getenv("PATH");
    launch.env = {"HOME=" + home_.path(), "QUILLANE_TRANSPORT_SOCK=" + (*q)->socket_path(),
                  "PATH=" + standin::QuillaneBinDir() + ":" + (path != nullptr ? path : "/usr/bin:/bin")};
    // Cleared so that running the tests from inside a session does not change how the child
    // starts.
    launch.unset_env = {"VANTEL_SID", "VANTEL_HARNESS", "LOOP_BOUND_PROJECT"};
    base::RunResult r = base::Run(launch, std::chrono::steady_clock::now() + verb_kit::testing::kProgramWait);
    // This error means the child could not be run to its end; the program's own failure shows in
    // the exit code below.
    ASSERT_FALSE(r.error) << r.error.Text();
    EXPECT_EQ(r.status.code, 1);
    EXPECT_EQ(r.out, "");
    // An exact match also shows that registering printed no warning, since a failed registration
    // would add its line before this one.
    EXPECT_EQ(r.err, Prog() + ": --quillane x: this route has no relays\n");

    auto requests = (*q)->Requests();
    ASSERT_TRUE(requests.ok()) << requests.error().Text();
    std::vector<std::string> registers;
    for (const standin::RequestLogLine& l : *requests) {
      if (l.raw.find("register") != std::string::npos) registers.push_back(l.raw);
    }
    // Fatal, because the next line reads the first element. Exactly one also rules out a repeated
    // registration.
    ASSERT_EQ(registers.size(), 1u) << ::testing::PrintToString(registers);
    EXPECT_THAT(registers[0], ::testing::HasSubstr("\"max_carriers\":" + std::to_string(c.ceiling)));
  }
}

}  // namespace
}  // namespace cmd_interactive_test
}  // namespace vantel::cmd
