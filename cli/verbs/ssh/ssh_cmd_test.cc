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

std::string SSHPage(std::initializer_list<std::string_view> words, bool flags) {
  const verb_kit::CmdNode& n = verb_kit::HelpNode(words);
  return RenderVerbHelp(n, flags ? NewVerbFlagSet(n).get() : nullptr);
}

std::string WantDefaultSocket() {
  return build_channel::Text() == "beta" ? "/var/run/ravudid/beta/local.sock" : "/var/run/ravudid/local.sock";
}

bool Exists(const std::string& path) {
  base::Result<base::FileInfo> info = base::Lstat(path);
  return !info.ok() || info->exists;
}

constexpr const char* kDash = "\xE2\x80\x94";

// --- in process -------------------------------------------------------------

class SSHInProcess : public ::testing::Test {
 protected:
  void SetUp() override { EnsureTree(); }
  base::StringWriter out_, err_;
  verb_kit::ScopedStdio stdio_{&out_, &err_};
  vantel::testing::TempDir home_;
  vantel::testing::ScopedEnv env_{"HOME", home_.path()};
};

TEST_F(SSHInProcess, UsageFailures) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
    std::string page;
  };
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
  EXPECT_EQ(page.data(), SSHPage({"ssh"}, false));
  // A sub-verb's help request prints on standard output, with its flags.
  EXPECT_EQ(RunSSH({"add", "--help"}, page), 0);
  EXPECT_EQ(out_.data(), SSHPage({"ssh", "add"}, true));
  out_ = {};
  EXPECT_EQ(RunSSH({"rm", "-h"}, page), 0);
  EXPECT_EQ(out_.data(), SSHPage({"ssh", "rm"}, true));
  EXPECT_EQ(err_.data(), "");
  EXPECT_FALSE(Exists(home_.Join(".vantel")));
}

// sshAddSpelling on a record in memory and an ssh configuration file of the
// test's own.
class SSHAddSpellingTest : public ::testing::Test {
 protected:
  base::Error Add(std::string_view spelling, std::string_view socket = "") {
    asked_.clear();
    saves_ = 0;
    return SSHAddSpelling(
        config_, path_, spelling, socket,
        [this](client_config::Config&) {
          ++saves_;
          return save_error_;
        },
        [this](const std::string& q) {
          asked_.push_back(q);
          return confirm_error_;
        });
  }
  std::vector<ssh_config::Stanza> Stanzas() {
    auto s = ssh_config::Load(path_);
    EXPECT_TRUE(s.ok());
    return s.ok() ? *s : std::vector<ssh_config::Stanza>{};
  }

  vantel::testing::TempDir dir_;
  std::string path_ = dir_.Join("ssh_config");
  client_config::Config config_;
  std::vector<std::string> asked_;
  int saves_ = 0;
  base::Error save_error_;
  base::Error confirm_error_;
};

TEST_F(SSHAddSpellingTest, WritesTheStanzaAndTheGatewayEntry) {
  ASSERT_FALSE(Add("h:2222"));
  EXPECT_TRUE(asked_.empty());  // no user: nothing asked
  EXPECT_EQ(saves_, 1);
  ASSERT_FALSE(Add("plain", "/srv/d.sock"));
  EXPECT_EQ(Stanzas(), (std::vector<ssh_config::Stanza>{{.Alias = "h", .HostName = "h", .Port = "2222"},
                                                         {.Alias = "plain", .Socket = "/srv/d.sock"}}));
  EXPECT_EQ(config_.Gateways["h"].Kind, "ssh");
  EXPECT_EQ(config_.Gateways["plain"].Kind, "ssh");

  ASSERT_FALSE(Add("bob@h2"));
  EXPECT_EQ(asked_, std::vector<std::string>{"add ssh host h2 with user bob"});
  std::vector<client_config::UserPref> users = config_.GatewayUsers("h2");
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].Name, "bob");
}

TEST_F(SSHAddSpellingTest, Refusals) {
  config_.Gateways["0123456789abcdef"] = client_config::GatewayPref{};  // a relay gateway
  config_.Gateways["lan"] = client_config::GatewayPref{.Kind = "local"};
  struct Case {
    std::string spelling;
    std::string error;
  };
  const std::string p = Prog();
  const Case cases[] = {
      {"local", "\"local\" is reserved for the local route " + std::string(kDash) + " run `" + p +
                    " local` instead of `" + p + " ssh add`"},
      {"bob@local:22", "\"local\" is reserved for the local route " + std::string(kDash) + " run `" + p +
                           " local` instead of `" + p + " ssh add`"},
      {"0123456789abcdef", "\"0123456789abcdef\" already names a quillane gateway entry " + std::string(kDash) +
                               " refusing to overwrite it as an ssh route"},
      {"lan", "\"lan\" already names a local entry " + std::string(kDash) + " refusing to overwrite it as an ssh route"},
      {"a/b", "client_config: unsafe route key \"a/b\""},
      {"h h", "host \"h h\" must not contain whitespace"},
  };
  for (const Case& c : cases) {
    base::Error err = Add(c.spelling);
    ASSERT_TRUE(err) << c.spelling;
    EXPECT_THAT(err.Text(), ::testing::StartsWith(c.error)) << c.spelling;
    EXPECT_TRUE(asked_.empty()) << c.spelling;
    EXPECT_EQ(saves_, 0);
  }
  EXPECT_FALSE(Exists(path_));
}

TEST_F(SSHAddSpellingTest, AnsweredNoWritesNothing) {
  confirm_error_ = base::MakeError("add ssh host h2 with user bob refused: not confirmed");
  base::Error err = Add("bob@h2:2222");
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.SameAs(confirm_error_));  // returned unchanged
  EXPECT_FALSE(Exists(path_));
  EXPECT_EQ(config_.Gateways.count("h2"), 0u);
  EXPECT_EQ(saves_, 0);
}

TEST_F(SSHAddSpellingTest, AHostTwiceAndAFailedUserAreUndone) {
  ASSERT_FALSE(Add("h"));
  base::Error twice = Add("h:22");
  ASSERT_TRUE(twice);
  EXPECT_TRUE(base::Is(twice, ssh_config::ErrAlreadyHost));
  EXPECT_EQ(twice.Text(), "\"h\" is already an ssh host " + std::string(kDash) +
                              " change its remote socket with `s` in the chooser (" + Prog() + " gw), or `" + Prog() +
                              " ssh rm h` first to re-add it");
  // A user the configuration refuses: the stanza and the new entry go again.
  base::Error bad_user = Add("bad.user@h5");
  ASSERT_TRUE(bad_user);
  EXPECT_EQ(asked_.size(), 1u);
  EXPECT_EQ(config_.Gateways.count("h5"), 0u);
  EXPECT_EQ(Stanzas(), (std::vector<ssh_config::Stanza>{{.Alias = "h"}}));
  EXPECT_EQ(saves_, 0);
}

TEST_F(SSHAddSpellingTest, AFailedSaveKeepsTheStanza) {
  save_error_ = base::MakeError("config is locked by another vantel process");
  base::Error err = Add("h");
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.SameAs(save_error_));
  EXPECT_EQ(Stanzas(), (std::vector<ssh_config::Stanza>{{.Alias = "h"}}));
}

TEST(SSHRmNotes, Texts) {
  client_config::BoxPref named{.ID = "0000000a", .Name = "build"};
  client_config::BoxPref by_fp{.ID = "0000000b", .HostFP = "feedbeef1234"};
  EXPECT_EQ(RepinNote(named, "a", "b"), "box build: pinned host a \xE2\x86\x92 b");
  EXPECT_EQ(RepinNote(by_fp, "a", ""), "box feedbeef: pinned host a removed, pin cleared");
  EXPECT_EQ(RoutelessNote(named), "box build has no route left " + std::string(kDash) + " add a host or switch its transport");

  client_config::Config c;
  c.BoxSet["0000000a"] = client_config::BoxPref{.ID = "0000000a", .Name = "build", .SSHHosts = {"h"}, .Transport = "ssh"};
  c.BoxSet["0000000c"] = client_config::BoxPref{.ID = "0000000c", .SSHHosts = {"h"}, .Transport = "ssh"};
  base::Result<client_config::HostRemoval> refused = c.RemoveHost("h");
  ASSERT_FALSE(refused.ok());
  const std::string tail = " uses ssh transport and h is its only host " + std::string(kDash) +
                           " switch its transport (" + Prog() + " gw \xE2\x86\x92 t) or add another host first (" +
                           Prog() + " ssh add \xE2\x80\xA6)";
  EXPECT_EQ(HostRemovalRefusalLines(refused.error()),
            (std::vector<std::string>{"ssh rm h: box build (0000000a)" + tail, "ssh rm h: box h (0000000c)" + tail}));
  EXPECT_EQ(HostRemovalRefusalLines(base::MakeError("other")), std::vector<std::string>{"other"});
}

// --- the built program ------------------------------------------------------

class SSHProcess : public ::testing::Test {
 protected:
  void SetUp() override { EnsureTree(); }
  RunOutcome Run(const std::vector<std::string>& args) { return RunProgram(home_.path(), args); }
  std::string UserDir() const { return home_.Join(".vantel"); }
  std::string ConfigFile() const { return UserDir() + "/" + std::string(build_channel::Names().ClientConfigFile); }
  std::string SSHConfigFile() const { return UserDir() + "/ssh_config"; }
  std::string Read(const std::string& path) const { return vantel::testing::ReadFileOrEmpty(path); }
  client_config::Config LoadConfig() {
    client_config::Config c;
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
  const std::size_t stanza = file.find("\nHost h\n    HostName h\n    Port 2222\n");
  ASSERT_NE(stanza, std::string::npos) << file;
  const std::size_t footer = file.find("\nHost *\n");
  ASSERT_NE(footer, std::string::npos) << file;
  EXPECT_LT(stanza, footer);
  EXPECT_EQ(LoadConfig().Gateways["h"].Kind, "ssh");

  RunOutcome list = Run({"ssh", "list"});
  EXPECT_EQ(list.code, 0);
  EXPECT_EQ(list.err, "");
  const std::string sock = WantDefaultSocket();
  EXPECT_EQ(list.out, "HOST  ADDRESS  SOCKET\nh     h:2222   " + sock + "\n");

  // A stanza written by hand with a pattern, before the footer.
  std::string edited = file;
  edited.insert(footer + 1, "Host *.lab\n    User ops\n\n");
  ASSERT_FALSE(base::WriteFile(SSHConfigFile(), edited, 0600));
  list = Run({"ssh", "list"});
  EXPECT_EQ(list.code, 0);
  EXPECT_EQ(list.out, "HOST   ADDRESS                   SOCKET\n"
                      "h      h:2222                    " + sock + "\n"
                      "*.lab  pattern \xE2\x80\x94 not selectable  \xE2\x80\x94\n");

  // Again, and the reserved word.
  const std::string config_before = Read(ConfigFile());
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
  EXPECT_EQ(Read(ConfigFile()), config_before);
  EXPECT_EQ(Read(SSHConfigFile()), edited);
}

TEST_F(SSHProcess, AnEmptyListIsTheHeader) {
  RunOutcome list = Run({"ssh", "list"});
  EXPECT_EQ(list.code, 0);
  EXPECT_EQ(list.out, "HOST  ADDRESS  SOCKET\n");
}

// A host that no stanza, box or gateway entry names is not there to remove:
// said as such, before the access guard is asked about a change.
TEST_F(SSHProcess, RemovingAHostNothingNamesSaysSo) {
  ASSERT_EQ(Run({"ssh", "add", "h"}).code, 0);
  const std::string config_before = Read(ConfigFile());
  const std::string ssh_before = Read(SSHConfigFile());
  RunOutcome rm = Run({"ssh", "rm", "nosuch"});
  EXPECT_EQ(rm.code, 1);
  EXPECT_EQ(rm.out, "");
  EXPECT_EQ(rm.err, Prog() + ": no such ssh host \"nosuch\"\n");
  EXPECT_EQ(Read(ConfigFile()), config_before);
  EXPECT_EQ(Read(SSHConfigFile()), ssh_before);
}

TEST_F(SSHProcess, AccessChangesNeedTheOperatorAtATerminal) {
  ASSERT_EQ(Run({"ssh", "add", "h"}).code, 0);
  const std::string config_before = Read(ConfigFile());
  const std::string ssh_before = Read(SSHConfigFile());
  ASSERT_FALSE(config_before.empty());
  const std::string reason = " refused: stdin and stdout are not both a terminal " + std::string(kDash) +
                             " an access change needs the operator at one\n";
  RunOutcome add = Run({"ssh", "add", "bob@h2:2222"});
  EXPECT_EQ(add.code, 1);
  EXPECT_EQ(add.out, "");
  EXPECT_EQ(add.err, Prog() + ": add ssh host h2 with user bob" + reason);
  RunOutcome rm = Run({"ssh", "rm", "h"});
  EXPECT_EQ(rm.code, 1);
  EXPECT_EQ(rm.err, Prog() + ": remove ssh host h" + reason);
  EXPECT_EQ(Read(ConfigFile()), config_before);
  EXPECT_EQ(Read(SSHConfigFile()), ssh_before);
}

}  // namespace
}  // namespace ssh_cmd_test
}  // namespace vantel::verbs::ssh
