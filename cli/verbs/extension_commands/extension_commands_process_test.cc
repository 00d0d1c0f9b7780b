// The program itself with the demo package installed in a temporary HOME:
// routed commands, refusals, group pages, the usage block and a registry
// the program does not trust.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/testing.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/verb_support/verb_kit/cmd_run_test.h"
#include "cli/internal/verb_support/verb_kit/cmd_test_main.h"
#include "core/extension/registry.h"
#include "standin/extpkg_harness.h"

namespace vantel::verbs::extension_commands {
namespace extension_commands_process_test {
namespace {

using verb_kit::testing::Prog;

// What one run left behind. The two streams stay apart because the tests check which of them a
// text goes to.
struct Ran {
  int code = -1;
  std::string out, err;
};

// Each test gets a fixture of its own, so it starts from a fresh HOME with the demo package newly
// installed and may damage the registry or payload freely.
class ExtensionCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so no test goes on with an empty
    // home_.
    if (!standin::HaveTestKeys()) GTEST_SKIP() << "the build has no test key pairs";
    home_ = tmp_.Join("home");
    ASSERT_FALSE(base::MkdirAll(home_, 0700));
    base::Error err = standin::InstallFixture(home_, "demo", std::string(build_channel::Text()));
    ASSERT_FALSE(err) << err.Text();
  }
  Ran Vantel(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    base::ProcessSpec launch;
    launch.argv = {verb_kit::testing::ProgramBinary()};
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    // Nothing of the calling environment gets through: the program sees the four entries below and
    // what the test adds, so a variable set on the machine cannot change a result.
    launch.clear_env = true;
    // TMPDIR is the test's own folder, which lets a test count what a run left in it.
    launch.env = {"HOME=" + home_, "PATH=/usr/bin:/bin", "VANTEL_ICONS=emoji", "TMPDIR=" + tmp_.path()};
    launch.env.insert(launch.env.end(), env.begin(), env.end());
    base::RunOptions opts;
    opts.max_stderr = std::size_t(16) << 20;  // the usage of an unknown word is long
    const base::RunResult r = base::Run(launch, std::chrono::steady_clock::now() + verb_kit::testing::kProgramWait, opts);
    EXPECT_FALSE(r.error) << r.error.Text();
    // A death by signal is folded into the code as a shell does it: signal 9 reads as 128 + 9 =
    // 137.
    return {r.status.signal != 0 ? 128 + r.status.signal : r.status.code, r.out, r.err};
  }
  // Folder names come from the build channel, so the same paths hold whichever channel the tests
  // are built for.
  std::string StateDir() const {
    return home_ + "/" + std::string(build_channel::Names().UserDir) + "/" + std::string(build_channel::Names().UserState) +
           "/demo";
  }
  std::string Root() const {
    return home_ + "/" + std::string(build_channel::Names().UserDir) + "/" +
           std::string(build_channel::Names().UserExtensions);
  }
  // The hello command writes this file, so its presence or absence also tells whether the
  // extension ran at all.
  std::string KeyFile() const { return StateDir() + "/.vantel-keys.json"; }

  vantel::testing::TempDir tmp_;
  std::string home_;
};

TEST_F(ExtensionCommands, ARoutedCommandRunsWithItsContract) {
  // The first variable is one the program sets itself, so the caller's value must be replaced. The
  // second merely begins with VANTEL_BIN and must survive, which fails if variables are dropped by
  // that prefix instead of by whole name.
  const Ran r = Vantel({"demo", "hello", "x"}, {"VANTEL_EXT_NAME=forged", "VANTEL_BINX=kept"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("-> hi\n"), std::string::npos) << r.out;
  // The client's own methods are served: this HOME has no boxes.
  EXPECT_NE(r.out.find(R"({"id":1,"ok":true,"result":{"boxes":[]}})" "\n"), std::string::npos) << r.out;
  // Each entry ends in a newline, so a value with something extra at its end does not match. The
  // arguments show defaults filled in: exit is 0 and kill is false though neither flag was typed,
  // and x lands in the declared argument word.
  for (const std::string& line : std::vector<std::string>{"VANTEL_EXT_NAME=demo\n", "VANTEL_BINX=kept\n", "VANTEL_EXT_OPTIONS={}\n",
                                 "VANTEL_API_VERSION=1\n",
                                 R"(VANTEL_EXT_ARGS={"flags":{"exit":0,"kill":false},"args":{"word":"x"}})" "\n",
                                 "VANTEL_BIN=" + verb_kit::testing::ProgramBinary() + "\n",
                                 "VANTEL_EXT_STATE=" + StateDir() + "\n"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << " in " << r.out;
  }
  EXPECT_EQ(r.out.find("VANTEL_EXT_HOOK"), std::string::npos);
  // Searched in the whole output, so the forged value may not survive under another name either.
  EXPECT_EQ(r.out.find("forged"), std::string::npos);
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(KeyFile()), "{\n  \"k\": \"v\"\n}\n");
  struct stat st;
  ASSERT_EQ(::stat(KeyFile().c_str(), &st), 0);
  // The mask keeps the setuid, setgid and sticky bits in the comparison, so the mode must be
  // exactly 0600.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // The run's socket folder went with it.
  EXPECT_EQ(base::Readdir(tmp_.path())->size(), 1u);  // home alone
}

// Three ways to end: 7 is outside 0 to 2 and becomes 1 with a line that explains it, 2 passes
// through without a word, and a kill gives 137, also without a word.
TEST_F(ExtensionCommands, ExitStatuses) {
  Ran r = Vantel({"demo", "hello", "--exit", "7"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "\u2717 " + Prog() + " demo hello: exited 7 (an extension exits 0, 1 or 2)\n");
  r = Vantel({"demo", "hello", "--exit", "2"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "");
  r = Vantel({"demo", "hello", "--kill"});
  EXPECT_EQ(r.code, 137);
  EXPECT_EQ(r.err, "");
}

TEST_F(ExtensionCommands, UsageErrorsAndHelp) {
  const std::string usage_head = "Usage: " + Prog() + " demo hello [flags] [<word>]\n";
  // An undeclared flag, also after a positional word.
  for (const std::vector<std::string>& line : {std::vector<std::string>{"demo", "hello", "--bogus"},
                                               std::vector<std::string>{"demo", "hello", "x", "--bogus"}}) {
    // In the second line the flag follows x, where a parser that stops at the first positional
    // word would not see it. It is still refused because flags are moved ahead of the words first.
    const Ran bad = Vantel(line);
    EXPECT_EQ(bad.code, 2);
    // rfind from position 0 that returns 0 means "starts with". The text of the usage after its
    // first line is left open.
    EXPECT_EQ(bad.err.rfind(Prog() + ": demo hello: flag provided but not defined: -bogus\n\n" + usage_head, 0), 0u)
        << bad.err;
    EXPECT_EQ(bad.out, "");
  }
  Ran r = Vantel({"demo", "hello", "--help"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.rfind(usage_head, 0), 0u) << r.out;
  EXPECT_NE(r.out.find("the status to exit with"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(base::Lstat(KeyFile())->exists);  // the extension never ran
}

TEST_F(ExtensionCommands, AChangedPayloadIsRefusedBeforeItRuns) {
  const std::string tool = Root() + "/demo/1.0.0/files/bin/hello";
  std::string body = vantel::testing::ReadFileOrEmpty(tool);
  ASSERT_FALSE(body.empty());
  // One bit changes and the length stays the same, so a check of the size alone would not notice.
  body[body.size() - 2] ^= 1;
  ASSERT_FALSE(base::WriteFile(tool, body, 0755));
  const Ran r = Vantel({"demo", "hello", "x"});
  EXPECT_EQ(r.code, 1);
  // The file is told relative to the payload folder, bin/hello and not the full path under HOME,
  // and the newline count below holds the refusal to a single line.
  EXPECT_EQ(r.err.rfind("\u2717 " + Prog() + " demo hello: bin/hello: ", 0), 0u) << r.err;
  EXPECT_EQ(base::strings::Count(r.err, "\n"), 1u) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(base::Lstat(KeyFile())->exists);
}

TEST_F(ExtensionCommands, GroupPages) {
  // Compared whole, so spacing and order count too. The rows show a and b without the group's
  // words, which the usage line already gives.
  const std::string page = Prog() + " demo sub \u2014 commands from extension demo\n\nUsage:\n  " + Prog() +
                           " demo sub <command>\n\nCommands:\n  a   The first of two\n  b   The second of two\n\nRun '" +
                           Prog() + " demo sub <command> --help' for a command's own page.\n";
  Ran r = Vantel({"demo", "sub"});
  // The same page serves both outcomes: without a help word it is a usage error on standard error
  // with 2, with one it is the answer on standard output with 0.
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, Prog() + ": demo sub: missing command\n\n" + page);
  r = Vantel({"demo", "sub", "c"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, Prog() + ": demo sub: unknown command \"c\"\n\n" + page);
  r = Vantel({"demo", "sub", "--help"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, page);
  r = Vantel({"demo", "sub", "b"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "sub b\n");
  // A shorter prefix is a group as well. Just the head is compared, as this page also lists the
  // other demo commands.
  r = Vantel({"demo"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err.rfind(Prog() + ": demo: missing command\n\n" + Prog() + " demo \u2014 commands from extension demo\n", 0),
            0u)
      << r.err;
}

TEST_F(ExtensionCommands, TheUsageListsTheExtensionCommands) {
  const Ran r = Vantel({"--help"});
  EXPECT_EQ(r.code, 0);
  // The block begins after a line break and runs into the heading that follows it, so its place in
  // the usage is fixed along with its rows.
  const std::string block = "\nExtension commands:\n  demo hello   Say hello through the host interface\n"
                            "  demo sleep   Wait for a signal\n  demo sub a   The first of two\n"
                            "  demo sub b   The second of two\n\nAttach flags (bare invocation";
  EXPECT_NE(r.out.find(block), std::string::npos) << r.out;
}

// A registry others may write is not read: the warning, then the program
// as if nothing were installed; lines that never route never say so.
TEST_F(ExtensionCommands, AnUntrustedRegistryTurnsTheCommandsOff) {
  const std::string root = Root();
  // Write permission for the group is enough to make the registry untrusted; the owner is
  // unchanged.
  ASSERT_FALSE(base::Chmod(root, 0770));
  const Ran off = Vantel({"demo"});
  const std::string warn = "! " + Prog() + ": extension commands are off for this run: ";
  ASSERT_EQ(off.err.rfind(warn, 0), 0u) << off.err;
  EXPECT_NE(off.err.find("untrusted file"), std::string::npos) << off.err;
  // Moving the folder away gives the baseline of a HOME with nothing installed, to compare the
  // untrusted run with.
  ASSERT_FALSE(base::Rename(root, root + ".away"));
  const Ran none = Vantel({"demo"});
  EXPECT_EQ(off.code, none.code);
  // Dropping the first line removes the warning; what is left must equal the baseline exactly.
  EXPECT_EQ(off.err.substr(off.err.find('\n') + 1), none.err);
  EXPECT_EQ(off.out, none.out);
  ASSERT_FALSE(base::Rename(root + ".away", root));
  // The rename kept the mode, so the registry is back and still untrusted. These lines stay quiet
  // because one chooses a box over ssh and the other starts with a verb word, and both are turned
  // away before the registry is read.
  for (const std::vector<std::string>& line : {std::vector<std::string>{"demo", "--ssh", "h"},
                                               std::vector<std::string>{"sessions", "--help"}}) {
    const Ran r = Vantel(line);
    EXPECT_EQ(r.err.find("extension commands are off"), std::string::npos) << base::strings::Join(line, " ") << r.err;
  }
}

}  // namespace
}  // namespace extension_commands_process_test
}  // namespace vantel::verbs::extension_commands
