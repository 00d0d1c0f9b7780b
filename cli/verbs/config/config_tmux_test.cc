// `config apply` as the built program runs it: the ops through a pipe on
// standard input, the operator's answer on the terminal of a private tmux
// server.
#include <fcntl.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/fd.h"
#include "base/files.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/testing.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/verb_support/verb_kit/cmd_run_test.h"

namespace vantel::verbs::config {
namespace config_tmux_test {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using vantel::testing::ReadFileOrEmpty;
using verb_kit::testing::ProgramBinary;
using verb_kit::testing::TmuxOptions;
using verb_kit::testing::TmuxRun;

constexpr char kStart[] = R"({"last_gateway": "local", "mode": "auto-write"})";
constexpr char kModeOp[] = R"([{"op":"set","path":["mode"],"value":"hop-view"}])";

std::string Prog() { return std::string(build_channel::Names().Client); }
std::string Q(const std::string& s) { return base::strings::ShellQuote(s); }

class ConfigApply : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(base::MkdirAll(home_.Join(".vantel"), 0700));
    ASSERT_FALSE(base::WriteFileAtomic(Config(), kStart, 0600));
  }
  std::string Config() const { return home_.Join(".vantel/" + std::string(build_channel::Names().ClientConfigFile)); }
  std::string File(const std::string& name) const { return dir_.Join(name); }
  std::string Revision() {
    client_config::Config cfg;
    EXPECT_FALSE(client_config::LoadFromWithEnv(Config(), "dev", cfg));
    return cfg.Revision();
  }

  // The ops piped into the verb in a terminal; its output and errors to files.
  std::unique_ptr<TmuxRun> Apply(const std::string& ops, const std::vector<std::string>& env = {}) {
    EXPECT_FALSE(base::WriteFile(File("ops"), ops));
    const std::string run = "exec " + Q(ProgramBinary()) + " config apply < " + Q(File("ops")) + " > " +
                            Q(File("stdout")) + " 2> " + Q(File("stderr"));
    TmuxOptions opts;
    opts.cols = 220;
    opts.rows = 20;
    opts.program = "/bin/sh";
    auto r = std::make_unique<TmuxRun>(home_.path(), std::vector<std::string>{"-c", run}, env, opts);
    EXPECT_TRUE(r->started());
    return r;
  }

  // The verb with no terminal at all (a new session, standard input a file).
  base::RunResult ApplyDetached(const std::vector<std::string>& words, const std::string& ops) {
    EXPECT_FALSE(base::WriteFile(File("ops"), ops));
    base::Fd in(::open(File("ops").c_str(), O_RDONLY | O_CLOEXEC));
    base::ProcessSpec how;
    how.argv = {ProgramBinary(), "config"};
    how.argv.insert(how.argv.end(), words.begin(), words.end());
    how.env = {"HOME=" + home_.path()};
    how.unset_env = {"VANTEL_SID", "VANTEL_HARNESS", "LOOP_BOUND_PROJECT"};
    how.in = base::Stdio::FromFd(in.get());
    how.out = base::Stdio::Pipe();
    how.err = base::Stdio::Pipe();
    how.group = base::ProcessSpec::Group::kNewSession;
    return base::Run(how, std::chrono::steady_clock::now() + verb_kit::testing::kProgramWait);
  }

  vantel::testing::TempDir home_;
  vantel::testing::TempDir dir_;
};

TEST_F(ConfigApply, TheOperatorSeesEachOpAndAYesApplies) {
  for (const std::string answer : {"y", " YES "}) {
    ASSERT_FALSE(base::WriteFileAtomic(Config(), kStart, 0600));
    auto r = Apply(kModeOp);
    ASSERT_TRUE(r->WaitForScreen("[y/N] ")) << r->Screen();
    const std::string screen = r->Screen();
    EXPECT_THAT(screen, HasSubstr(Prog() + ": apply to the config\n")) << screen;
    EXPECT_THAT(screen, HasSubstr("  \"set\" \"mode\" = \"\\\"hop-view\\\"\"? [y/N] ")) << screen;
    ASSERT_TRUE(r->SendKeys({"-l", answer}));
    ASSERT_TRUE(r->SendKeys({"Enter"}));
    EXPECT_EQ(r->WaitForExit(), 0) << ReadFileOrEmpty(File("stderr"));
    const std::string out = ReadFileOrEmpty(File("stdout"));
    EXPECT_THAT(out, MatchesRegex("[0-9a-f]{16}\n")) << out;
    EXPECT_EQ(out, Revision() + "\n");
    client_config::Config cfg;
    ASSERT_FALSE(client_config::LoadFromWithEnv(Config(), "dev", cfg));
    EXPECT_EQ(cfg.Mode, "hop-view");
    EXPECT_EQ(cfg.LastGateway, "local");
  }
}

// A no leaves the file byte for byte; a long value is shown cut after its
// first 60 bytes, with the count of the rest, so that every op stays one line.
TEST_F(ConfigApply, ANoRefusesAndLongValuesAreShownCut) {
  const std::string command = "exec zsh -l; " + std::string(80, 'x') + "; end";
  const std::string value = "\"" + command + "\"";
  ASSERT_EQ(value.size(), 100u);
  const std::string ops = R"([{"op":"set","path":["trell_launch","zsh"],"value":)" + value + "}]";
  const std::string before = ReadFileOrEmpty(Config());
  auto r = Apply(ops);
  ASSERT_TRUE(r->WaitForScreen("[y/N] ")) << r->Screen();
  const std::string shown = "  \"set\" \"trell_launch\".\"zsh\" = \"\\\"" + command.substr(0, 59) + "…[+40 bytes]\"";
  EXPECT_THAT(r->Screen(), HasSubstr(shown + "? [y/N] ")) << r->Screen();
  ASSERT_TRUE(r->SendKeys({"-l", "n"}));
  ASSERT_TRUE(r->SendKeys({"Enter"}));
  EXPECT_EQ(r->WaitForExit(), 1);
  EXPECT_EQ(ReadFileOrEmpty(File("stdout")), "");
  EXPECT_EQ(ReadFileOrEmpty(File("stderr")),
            Prog() + " config apply: apply to the config\n" + shown + " refused: not confirmed\n");
  EXPECT_EQ(ReadFileOrEmpty(Config()), before);
}

TEST_F(ConfigApply, ALoopBoundRunIsRefusedWithoutTheQuestion) {
  const std::string before = ReadFileOrEmpty(Config());
  auto r = Apply(kModeOp, {"LOOP_BOUND_PROJECT=1"});
  EXPECT_EQ(r->WaitForExit(), 1);
  EXPECT_THAT(r->Screen(), Not(HasSubstr("[y/N]")));
  EXPECT_EQ(ReadFileOrEmpty(File("stderr")),
            Prog() + " config apply: apply to the config\n  \"set\" \"mode\" = \"\\\"hop-view\\\"\" refused: "
                     "LOOP_BOUND_PROJECT is set — a loop-bound session never changes access\n");
  EXPECT_EQ(ReadFileOrEmpty(Config()), before);
}

// Input that is not a list of ops, or names an unknown op, fails before
// anything is asked (without a terminal, asking would be the guard's own
// refusal); an empty list asks nothing and prints the file's revision.
TEST_F(ConfigApply, BadInputFailsBeforeAskingAndAnEmptyListPrintsTheRevision) {
  const std::string prog = Prog();
  struct Case {
    std::vector<std::string> words;
    std::string ops;
    int code;
    std::string err;  // standard error begins with it
  } cases[] = {
      {{"apply"}, "{}", 1, prog + " config apply: read ops: want a list of ops, got an object\n"},
      {{"apply"}, R"([{"op":"set","path":"mode"}])", 1,
       prog + " config apply: read ops: path: want a list of strings, got a string\n"},
      {{"apply"}, R"([{"op":"set","path":["mode"],"val":"x"}])", 1,
       prog + " config apply: read ops: json: unknown field \"val\"\n"},
      {{"apply"}, R"([{"op":"set","path":["mode"],"value":"x"},{"op":"rename","path":["mode"]}])", 1,
       prog + " config apply: unknown op \"rename\"\n"},
      {{"apply"}, R"([{"op":"set","path":["mode"],"value":"x"}])", 1,
       prog + " config apply: apply to the config\n  \"set\" \"mode\" = \"\\\"x\\\"\" refused: no /dev/tty — a "
              "config edit needs the operator at a terminal\n"},
      {{"apply", "extra"}, "[]", 2, prog + ": config apply: unexpected argument(s): extra\n"},
      {{}, "[]", 2, prog + ": config: name a subcommand\n"},
  };
  const std::string before = ReadFileOrEmpty(Config());
  for (const Case& c : cases) {
    const base::RunResult r = ApplyDetached(c.words, c.ops);
    EXPECT_EQ(r.status.code, c.code) << c.ops;
    EXPECT_TRUE(base::strings::HasPrefix(r.err, c.err)) << c.ops << "\n" << r.err;
    EXPECT_EQ(r.out, "") << c.ops;
    EXPECT_EQ(ReadFileOrEmpty(Config()), before) << c.ops;
  }
  const base::RunResult empty = ApplyDetached({"apply"}, " [] trailing words are never read");
  EXPECT_EQ(empty.status.code, 0) << empty.err;
  EXPECT_EQ(empty.out, Revision() + "\n");
  EXPECT_EQ(ReadFileOrEmpty(Config()), before);
}

}  // namespace
}  // namespace config_tmux_test
}  // namespace vantel::verbs::config
