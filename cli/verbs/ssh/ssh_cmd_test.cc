// The ssh verb: its argument checks and its two files, in process and as the
// built program with a private HOME.
#include "cli/verbs/ssh/ssh_cmd.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/testing.h"
#include "cli/internal/verb_support/verb_kit/cmd_help.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_run_test.h"
#include "cli/internal/verb_support/verb_kit/cmd_test_main.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_flags.h"
#include "cli/internal/config/ssh_config/ssh_config.h"

namespace vantel::verbs::ssh {
namespace ssh_cmd_test {
namespace {

using ::testing::HasSubstr;
using verb_kit::testing::EnsureTree;
using verb_kit::testing::Prog;
using verb_kit::testing::RunOutcome;
using verb_kit::testing::RunProgram;

// The expected page comes from the program's own renderer, so the tests check which page is shown
// and whether it has flags, not its wording. The temporary flag set lives until the end of the
// return expression, long enough for the call.
std::string SSHPage(std::initializer_list<std::string_view> words, bool flags) {
  const verb_kit::CmdNode& n = verb_kit::HelpNode(words);
  return RenderVerbHelp(n, flags ? NewVerbFlagSet(n).get() : nullptr);
}

// Spelled out here instead of calling route::DefaultRemoteSocket, so a changed default shows up as
// a failing list test.
std::string WantDefaultSocket() {
  return build_channel::Text() == "beta" ? "/var/run/ravudid/beta/local.sock" : "/var/run/ravudid/local.sock";
}

// A failed Lstat counts as existing. The tests assert that a path is absent, and an error must not
// pass for absence.
bool Exists(const std::string& path) {
  base::Result<base::FileInfo> info = base::Lstat(path);
  return !info.ok() || info->exists;
}

constexpr const char* kDash = "\xE2\x80\x94";

// --- in process -------------------------------------------------------------

class SSHInProcess : public ::testing::Test {
 protected:
  // Runs before the cases, because they and RunSSH look up nodes of the verb tree.
  void SetUp() override { EnsureTree(); }
  base::StringWriter out_, err_;
  // Holds the addresses of out_ and err_, so it is declared after them and is destroyed before
  // them.
  verb_kit::ScopedStdio stdio_{&out_, &err_};
  vantel::testing::TempDir home_;
  // Takes the path of home_, which therefore has to be declared first; the usual home directory is
  // out of reach while a case runs.
  vantel::testing::ScopedEnv env_{"HOME", home_.path()};
};

// Each case must give 2, leave the writer passed to RunSSH empty, and put the line, a blank line
// and the page on standard error.
TEST_F(SSHInProcess, UsageFailures) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
    std::string page;
  };
  // The last field follows the place of the failure: a wrong word count for rm shows the page
  // without flags, an undefined flag of rm shows it with them.
  const Case cases[] = {
      {{"frob"}, "ssh: unknown subcommand \"frob\"", SSHPage({"ssh"}, false)},
      {{"add", "a", "b"}, "ssh add: takes exactly one [user@]<host>[:port], got 2 arguments", SSHPage({"ssh", "add"}, true)},
      {{"add"}, "ssh add: takes exactly one [user@]<host>[:port], got 0 arguments", SSHPage({"ssh", "add"}, true)},
      {{"add", "--socket"}, "ssh add: flag needs an argument: -socket", SSHPage({"ssh", "add"}, true)},
      {{"add", "h:0"}, "ssh add: port \"0\" must be a number in 1-65535", SSHPage({"ssh", "add"}, true)},
      // Flags come before the host.
      {{"add", "h", "--socket", "/s"}, "ssh add: takes exactly one [user@]<host>[:port], got 3 arguments",
       SSHPage({"ssh", "add"}, true)},
      {{"rm", "a", "b"}, "ssh rm: takes exactly one <host>, got 2 arguments", SSHPage({"ssh", "rm"}, false)},
      {{"rm", "--x", "a"}, "ssh rm: flag provided but not defined: -x", SSHPage({"ssh", "rm"}, true)},
      {{"list", "x", "y"}, "ssh list: unexpected argument(s): x y", SSHPage({"ssh", "list"}, false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // Empties the buffer between cases but keeps the object, whose address stdio_ still holds.
    err_ = {};
    base::StringWriter page;
    EXPECT_EQ(RunSSH(c.args, page), 2);
    EXPECT_EQ(page.data(), "");
    EXPECT_EQ(err_.data(), Prog() + ": " + c.line + "\n\n" + c.page);
  }
  // Nothing was read or written.
  EXPECT_FALSE(Exists(home_.Join(".vantel")));
}

TEST_F(SSHInProcess, HelpIsNoFailure) {
  base::StringWriter page;
  EXPECT_EQ(RunSSH({}, page), 0);
  // The bare verb writes to the writer it was given. A sub-verb's help comes out of the flag
  // parser instead, so the checks below look at out_.
  EXPECT_EQ(page.data(), SSHPage({"ssh"}, false));
  // A sub-verb's help request prints on standard output, with its flags.
  EXPECT_EQ(RunSSH({"add", "--help"}, page), 0);
  EXPECT_EQ(out_.data(), SSHPage({"ssh", "add"}, true));
  // The buffer collects what is written, so without this the next comparison would see both pages.
  out_ = {};
  EXPECT_EQ(RunSSH({"rm", "-h"}, page), 0);
  EXPECT_EQ(out_.data(), SSHPage({"ssh", "rm"}, true));
  EXPECT_EQ(err_.data(), "");
  EXPECT_FALSE(Exists(home_.Join(".vantel")));
}

// --- the built program ------------------------------------------------------

class SSHProcess : public ::testing::Test {
 protected:
  // The verb runs in a child process, but SSHPage renders the expected pages in this one and needs
  // the tree here.
  void SetUp() override { EnsureTree(); }
  RunOutcome Run(const std::vector<std::string>& args) { return RunProgram(home_.path(), args); }
  std::string UserDir() const { return home_.Join(".vantel"); }
  std::string ConfigFile() const { return UserDir() + "/" + std::string(build_channel::Names().ClientConfigFile); }
  std::string SSHConfigFile() const { return UserDir() + "/ssh_config"; }
  std::string Read(const std::string& path) const { return vantel::testing::ReadFileOrEmpty(path); }
  client_config::Config LoadConfig() {
    client_config::Config c;
    // An error converts to true, so EXPECT_FALSE asserts that the file was loaded.
    EXPECT_FALSE(client_config::LoadFromWithEnv(ConfigFile(), "", c));
    return c;
  }

  vantel::testing::TempDir home_;
};

TEST_F(SSHProcess, ThePageAndTheUsageChecksComeBeforeTheConfiguration) {
  RunOutcome page = Run({"ssh"});
  EXPECT_EQ(page.code, 0);
  EXPECT_EQ(page.out, SSHPage({"ssh"}, false));
  EXPECT_EQ(page.err, "");

  ASSERT_FALSE(base::MkdirAll(UserDir(), 0700));
  // Broken on purpose: a command that reads it gives 1 and a read config line. A usage failure
  // with code 2 therefore shows that the words were checked first.
  ASSERT_FALSE(base::WriteFile(ConfigFile(), "{not json", 0600));
  struct Case {
    std::vector<std::string> args;
    std::string line;
    std::string page;
  };
  const Case cases[] = {
      {{"ssh", "add", "a", "b"}, "ssh add: takes exactly one [user@]<host>[:port], got 2 arguments",
       SSHPage({"ssh", "add"}, true)},
      {{"ssh", "list", "x"}, "ssh list: unexpected argument(s): x", SSHPage({"ssh", "list"}, false)},
      {{"ssh", "rm"}, "ssh rm: takes exactly one <host>, got 0 arguments", SSHPage({"ssh", "rm"}, false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    RunOutcome o = Run(c.args);
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, Prog() + ": " + c.line + "\n\n" + c.page);
  }
  // Valid words read the configuration, for every sub-verb.
  for (std::vector<std::string> args : {std::vector<std::string>{"ssh", "list"}, {"ssh", "add", "h"}}) {
    RunOutcome o = Run(args);
    EXPECT_EQ(o.code, 1);
    EXPECT_THAT(o.err, ::testing::StartsWith(Prog() + " ssh: read config: "));
  }
  EXPECT_EQ(Read(ConfigFile()), "{not json");
  // The add with a valid host stopped at the configuration, before an ssh configuration file was
  // created.
  EXPECT_FALSE(Exists(SSHConfigFile()));
}

// A configuration file of the wrong shape is told by its key and the shape
// wanted, and left as it is.
TEST_F(SSHProcess, AConfigOfTheWrongShapeIsToldByItsKey) {
  ASSERT_FALSE(base::MkdirAll(UserDir(), 0700));
  const struct {
    std::string file, why;
  } cases[] = {
      {R"({"gateways":["x"]})", "gateways: want an object of gateway names, got a list"},
      {R"({"gateways":{"a":5}})", "gateways.<name>: want a gateway entry (an object), got a number"},
      {R"({"gateways":{"a":{"users":"bob"}}})", "gateways.<name>.users: want a list of users, got a string"},
      {R"({"boxes":{"0000000a":{"id":"0000000a","ssh_hosts":[1]}}})",
       "boxes.<id>.ssh_hosts: want a string in the list, got a number"},
      {R"({"boxes":{"0000000a":{"id":"0000000a","pinned":"yes"}}})",
       "boxes.<id>.pinned: want true or false, got a string"},
      {R"({"max_upload_bytes":-1.5})", "max_upload_bytes: want a whole number, got the number -1.5"},
      {R"(["x"])", "want an object, got a list"},
  };
  // ssh list serves as the probe, since RunSSH loads the configuration before it picks a sub-verb.
  // Each round overwrites the file with its own case.
  for (const auto& c : cases) {
    ASSERT_FALSE(base::WriteFile(ConfigFile(), c.file, 0600));
    RunOutcome o = Run({"ssh", "list"});
    EXPECT_EQ(o.code, 1) << c.file;
    EXPECT_EQ(o.err, Prog() + " ssh: read config: " + c.why + "\n") << c.file;
    EXPECT_EQ(Read(ConfigFile()), c.file);
  }
}

TEST_F(SSHProcess, AddThenList) {
  RunOutcome add = Run({"ssh", "add", "h:2222"});
  EXPECT_EQ(add.code, 0);
  EXPECT_EQ(add.out, "");
  EXPECT_EQ(add.err, "");
  const std::string file = Read(SSHConfigFile());
  // The leading newline ties the match to the start of a line, and the newline after Host h keeps
  // a longer alias from matching.
  const std::size_t stanza = file.find("\nHost h\n    HostName h\n    Port 2222\n");
  ASSERT_NE(stanza, std::string::npos) << file;
  const std::size_t footer = file.find("\nHost *\n");
  ASSERT_NE(footer, std::string::npos) << file;
  // ssh takes the first value it finds for an option, so a host's own stanza has to stand before
  // Host * to win over it.
  EXPECT_LT(stanza, footer);
  EXPECT_EQ(LoadConfig().Gateways["h"].Kind, "ssh");

  RunOutcome list = Run({"ssh", "list"});
  EXPECT_EQ(list.code, 0);
  EXPECT_EQ(list.err, "");
  const std::string sock = WantDefaultSocket();
  // The address column is 9 wide, ADDRESS (7) plus 2, so h:2222 is followed by three spaces. The
  // last column is not padded.
  EXPECT_EQ(list.out, "HOST  ADDRESS  SOCKET\nh     h:2222   " + sock + "\n");

  // A stanza written by hand with a pattern, before the footer.
  std::string edited = file;
  // footer is the index of the newline before Host *, so one further is the start of that line and
  // the new stanza lands in front of it.
  edited.insert(footer + 1, "Host *.lab\n    User ops\n\n");
  ASSERT_FALSE(base::WriteFile(SSHConfigFile(), edited, 0600));
  list = Run({"ssh", "list"});
  EXPECT_EQ(list.code, 0);
  // The pattern text is 24 characters, which makes the column 26 wide and puts 20 spaces after
  // h:2222. The dash counts as one column although it is three bytes long.
  EXPECT_EQ(list.out, "HOST   ADDRESS                   SOCKET\n"
                      "h      h:2222                    " + sock + "\n"
                      "*.lab  pattern \xE2\x80\x94 not selectable  \xE2\x80\x94\n");

  // Again, and the reserved word.
  const std::string config_before = Read(ConfigFile());
  // Refused by alias: the port is left out this time, yet h is the host that h:2222 added.
  RunOutcome again = Run({"ssh", "add", "h"});
  EXPECT_EQ(again.code, 1);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, Prog() + ": \"h\" is already an ssh host " + kDash +
                           " change its remote socket with `s` in the chooser (" + Prog() + " gw), or `" + Prog() +
                           " ssh rm h` first to re-add it\n");
  RunOutcome local = Run({"ssh", "add", "local"});
  EXPECT_EQ(local.code, 1);
  EXPECT_EQ(local.err, Prog() + ": \"local\" is reserved for the local route " + kDash + " run `" + Prog() +
                           " local` instead of `" + Prog() + " ssh add`\n");
  // Both refusals must leave the two files as they were, the stanza written by hand included.
  EXPECT_EQ(Read(ConfigFile()), config_before);
  EXPECT_EQ(Read(SSHConfigFile()), edited);
}

TEST_F(SSHProcess, AnEmptyListIsTheHeader) {
  // The private home holds neither file yet. That counts as an empty list and not as a failure,
  // and the header's own cells set the widths.
  RunOutcome list = Run({"ssh", "list"});
  EXPECT_EQ(list.code, 0);
  EXPECT_EQ(list.out, "HOST  ADDRESS  SOCKET\n");
}

// A host that no stanza, box or gateway entry names is not there to remove:
// said as such, before the access guard is asked about a change.
TEST_F(SSHProcess, RemovingAHostNothingNamesSaysSo) {
  // A host without a user raises no question, so this works although the process has no terminal.
  ASSERT_EQ(Run({"ssh", "add", "h"}).code, 0);
  const std::string config_before = Read(ConfigFile());
  const std::string ssh_before = Read(SSHConfigFile());
  RunOutcome rm = Run({"ssh", "rm", "nosuch"});
  EXPECT_EQ(rm.code, 1);
  EXPECT_EQ(rm.out, "");
  // Only this line may appear: had the guard been asked first, the run would end with its
  // complaint about the missing terminal.
  EXPECT_EQ(rm.err, Prog() + ": no such ssh host \"nosuch\"\n");
  EXPECT_EQ(Read(ConfigFile()), config_before);
  EXPECT_EQ(Read(SSHConfigFile()), ssh_before);
}

TEST_F(SSHProcess, AccessChangesNeedTheOperatorAtATerminal) {
  ASSERT_EQ(Run({"ssh", "add", "h"}).code, 0);
  const std::string config_before = Read(ConfigFile());
  const std::string ssh_before = Read(SSHConfigFile());
  // ReadFileOrEmpty gives an empty string for a missing file, so without this check the comparison
  // at the end could match two failed reads.
  ASSERT_FALSE(config_before.empty());
  const std::string reason = " refused: stdin and stdout are not both a terminal " + std::string(kDash) +
                             " an access change needs the operator at one\n";
  // The user is what makes this add an access change; the same verb without one passed above.
  RunOutcome add = Run({"ssh", "add", "bob@h2:2222"});
  EXPECT_EQ(add.code, 1);
  EXPECT_EQ(add.out, "");
  EXPECT_EQ(add.err, Prog() + ": add ssh host h2 with user bob" + reason);
  // A removal asks for approval even when no user is involved, as long as something names the
  // host.
  RunOutcome rm = Run({"ssh", "rm", "h"});
  EXPECT_EQ(rm.code, 1);
  EXPECT_EQ(rm.err, Prog() + ": remove ssh host h" + reason);
  // The guard is asked before either file is changed, so a refusal leaves no half-made entry.
  EXPECT_EQ(Read(ConfigFile()), config_before);
  EXPECT_EQ(Read(SSHConfigFile()), ssh_before);
}

}  // namespace
}  // namespace ssh_cmd_test
}  // namespace vantel::verbs::ssh
