// Whole-process tests: the built program, run with a private HOME; stdout,
// stderr and the exit code are checked exactly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <set>
#include <sstream>

#include "base/files.h"
#include "base/io.h"
#include "base/process.h"
#include "base/testing.h"
#include "cli/internal/verb_support/verb_kit/cmd_docs.h"
#include "cli/internal/verb_support/verb_kit/cmd_help.h"
#include "cli/cmd/vantel/cmd_main.h"
#include "cli/internal/verb_support/verb_kit/cmd_test_main.h"
#include "cli/internal/verb_support/verb_kit/cmd_usage.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_flags.h"
#include "cli/internal/verb_support/verb_kit/cmd_version.h"

namespace vantel::cmd {
using verb_kit::UsageText;

namespace cmd_process_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using verb_kit::testing::EnsureTree;
using verb_kit::testing::Prog;

struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

class Process : public ::testing::Test {
 protected:
  void SetUp() override { EnsureTree(); }

  std::string Binary() const { return vantel::testing::BinaryDir() + "/cli/cmd/vantel/vantel"; }
  std::string UserDir() const { return home_.Join(".vantel"); }
  std::string ConfigFile() const { return UserDir() + "/" + std::string(build_channel::Names().ClientConfigFile); }

  Outcome Run(std::vector<std::string> args) {
    base::ProcessSpec launch;
    launch.argv = {Binary()};
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    launch.env = {"HOME=" + home_.path()};
    launch.unset_env = {"VANTEL_SID", "VANTEL_HARNESS", "QUILLANE_TRANSPORT_SOCK"};
    base::RunOptions opts;
    opts.max_stderr = std::size_t(16) << 20;  // usage failures print the whole usage
    base::RunResult r = base::Run(launch, std::chrono::steady_clock::now() + std::chrono::seconds(60), opts);
    EXPECT_FALSE(r.error) << r.error.Text();
    EXPECT_TRUE(r.status.exited()) << r.status.String();
    return {r.status.code, r.out, r.err};
  }

  // Runs argv (the program itself, or a shell that starts it) with standard
  // output on `out`; stderr is captured.
  Outcome RunWithStdout(std::vector<std::string> argv, base::Stdio out, int* signal = nullptr) {
    base::ProcessSpec launch;
    launch.argv = std::move(argv);
    launch.env = {"HOME=" + home_.path()};
    launch.unset_env = {"VANTEL_SID", "VANTEL_HARNESS", "QUILLANE_TRANSPORT_SOCK"};
    launch.out = out;
    launch.err = base::Stdio::Pipe();
    auto child = base::Spawn(launch);
    if (!child.ok()) {
      ADD_FAILURE() << child.error().Text();
      return {};
    }
    auto err = base::ReadAll(*child->stderr_pipe());
    EXPECT_TRUE(err.ok()) << err.error().Text();
    auto status = child->WaitFor(std::chrono::seconds(60));
    if (!status.ok()) {
      ADD_FAILURE() << status.error().Text();
      (void)child->Kill(SIGKILL);
      return {};
    }
    if (signal != nullptr) *signal = status->signal;
    return {status->code, "", err.ok() ? *err : ""};
  }

  std::string Page(std::initializer_list<std::string_view> words) {
    const verb_kit::CmdNode& n = verb_kit::HelpNode(words);
    return RenderVerbHelp(n, NewVerbFlagSet(n).get());
  }

  vantel::testing::TempDir home_;
};

TEST_F(Process, TheBuildsChannelNamesTheProgram) {
  // The beta build prints razodiz where the production build prints vantel.
  const std::string want = build_channel::Text() == "beta" ? "razodiz" : "vantel";
  EXPECT_EQ(Prog(), want);
  Outcome v = Run({"version"});
  EXPECT_THAT(v.out, StartsWith(want + " v0.1.0."));
  Outcome bad = Run({"-x"});
  EXPECT_THAT(bad.err, StartsWith(want + ": flag provided but not defined: -x\n"));
  EXPECT_THAT(bad.err, HasSubstr("\n  " + want + " <command> [flags]\n"));
}

TEST_F(Process, HelpWords) {
  for (const char* word : {"--help", "-help", "-h", "--h"}) {
    Outcome o = Run({word});
    EXPECT_EQ(o.code, 0) << word;
    EXPECT_EQ(o.out, UsageText()) << word;
    EXPECT_EQ(o.err, "") << word;
  }
  // A help request among the global flags, after a box word.
  Outcome o = Run({"mybox", "-s", "abc", "-help"});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, UsageText());
}

TEST_F(Process, VerbPages) {
  Outcome o = Run({"sessions", "stop", "x", "--json", "--help"});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, Page({"sessions", "stop"}));
  EXPECT_EQ(o.err, "");
  o = Run({"gw", "add", "--help"});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, Page({"gateways", "add"}));
  o = Run({"harness"});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, Page({"harness"}));
}

TEST_F(Process, UsageFailures) {
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
    std::string page;
  };
  const std::string p = Prog();
  const Case cases[] = {
      {{"-x"}, p + ": flag provided but not defined: -x", UsageText()},
      {{"--reconnect-timeout", "soon"}, p + ": invalid value \"soon\" for flag -reconnect-timeout: parse error", UsageText()},
      {{"--role", "boss"}, p + ": --role \"boss\": want person or agent", UsageText()},
      {{"sessions", "new", "--cols=abc"}, p + ": sessions new: invalid value \"abc\" for flag -cols: parse error",
       Page({"sessions", "new"})},
      {{"sessions", "new", "--cols", "abc"}, p + ": sessions new: invalid value \"abc\" for flag -cols: parse error",
       Page({"sessions", "new"})},
      {{"sessions", "stop", "x", "--ssh"}, p + ": sessions stop: flag needs an argument: -ssh", Page({"sessions", "stop"})},
      {{"message", "zap"}, p + ": message: unknown subcommand \"zap\"", Page({"message"})},
      {{"version", "extra"}, p + ": version: unexpected argument(s): extra", Page({"version"})},
      {{"--version", "extra"}, p + ": version: unexpected argument(s): extra", Page({"version"})},
      {{"docs", "a", "b"}, p + ": docs: unexpected argument(s): a b", Page({"docs"})},
      {{"lock-passphrase", "x"}, p + ": lock-passphrase: unexpected argument(s): x", Page({"lock-passphrase"})},
  };
  for (const Case& c : cases) {
    Outcome o = Run(c.args);
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, c.first_line + "\n\n" + c.page);
  }
}

TEST_F(Process, Version) {
  for (const char* word : {"version", "--version"}) {
    Outcome o = Run({word});
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.out, verb_kit::VersionString() + "\n");
    EXPECT_EQ(o.err, "");
  }
}

TEST_F(Process, AStartLoadsNoLibraryOnlySomeVerbsUse) {
  // The loader lists what every start maps and binds: the archive, HTTPS
  // and crypto libraries (and libxml2 and ICU behind libarchive) come only
  // when a verb first calls them.
  base::ProcessSpec launch;
  launch.argv = {Binary(), "--version"};
  launch.env = {"LD_TRACE_LOADED_OBJECTS=1"};
  base::RunResult r = base::Run(launch, std::chrono::steady_clock::now() + std::chrono::seconds(60));
  ASSERT_TRUE(r.status.success()) << r.err;
  ASSERT_THAT(r.out, ::testing::HasSubstr("libc.so"));
  for (const char* lib : {"libcurl", "libarchive", "libxml2", "libicu", "libcrypto"}) {
    EXPECT_THAT(r.out, ::testing::Not(::testing::HasSubstr(lib))) << lib;
  }
}

TEST_F(Process, AVerbThatNeedsNoCryptoNeverLoadsIt) {
  // Not at start, nor on the way to the answer: a call of any of
  // libcrypto's functions (a digest of the configuration, a key read)
  // would load it, which the loader reports as it does it.
  const std::vector<std::vector<std::string>> verbs = {{"--version"}, {"version"}, {"--help"}};
  for (const std::vector<std::string>& verb : verbs) {
    SCOPED_TRACE(::testing::PrintToString(verb));
    base::ProcessSpec launch;
    launch.argv = {Binary()};
    launch.argv.insert(launch.argv.end(), verb.begin(), verb.end());
    launch.env = {"LD_DEBUG=files"};
    base::RunResult r = base::Run(launch, std::chrono::steady_clock::now() + std::chrono::seconds(60));
    ASSERT_TRUE(r.status.success()) << r.err;
    ASSERT_THAT(r.err, HasSubstr("libc.so"));
    EXPECT_THAT(r.err, ::testing::Not(HasSubstr("libcrypto")));
  }
}

TEST_F(Process, AStartLoadsOnlyTheRuntimes) {
  // The libraries every verb calls are linked in: a start maps the C and
  // C++ runtimes (and a sanitizer build's own) and nothing else, for each
  // further shared library costs every start its mapping and symbol
  // binding. libcrypto, shared for the system's security updates, is loaded
  // by its first call.
  base::ProcessSpec launch;
  launch.argv = {Binary(), "--version"};
  launch.env = {"LD_TRACE_LOADED_OBJECTS=1"};
  base::RunResult r = base::Run(launch, std::chrono::steady_clock::now() + std::chrono::seconds(60));
  ASSERT_TRUE(r.status.success()) << r.err;
  ASSERT_THAT(r.out, HasSubstr("libc.so"));
  const std::set<std::string> runtimes = {"linux-vdso", "ld-linux-x86-64", "libc",    "libm",
                                          "libstdc++",  "libgcc_s",        "libasan", "libubsan"};
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) continue;
    std::string name = line.substr(start, line.find_first_of(" \t", start) - start);
    name = name.substr(name.rfind('/') + 1);
    name = name.substr(0, name.find(".so"));
    EXPECT_TRUE(runtimes.contains(name)) << line;
  }
}

TEST_F(Process, OutputThatCannotBeWrittenFailsTheRun) {
  const std::vector<std::vector<std::string>> verbs = {
      {"version"}, {"--version"}, {"--help"}, {"docs"}, {"sessions", "stop", "--help"}};
  base::Fd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(full.valid()) << base::ErrnoText(errno);
  for (const auto& verb : verbs) {
    SCOPED_TRACE(::testing::PrintToString(verb));
    std::vector<std::string> argv{Binary()};
    argv.insert(argv.end(), verb.begin(), verb.end());
    Outcome o = RunWithStdout(argv, base::Stdio::FromFd(full.get()));
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, Prog() + ": write stdout: no space left on device\n");

    // A closed standard output is a failed write too.
    argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" >&-"});
    o = RunWithStdout(argv, base::Stdio::Null());
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, Prog() + ": write stdout: bad file descriptor\n");
  }
}

TEST_F(Process, AReaderThatWentAwayEndsTheRunBySigpipe) {
  // Started with SIGPIPE at its default and, through a shell, with SIGPIPE
  // ignored from the start: the program dies of it either way.
  const std::vector<std::string> starts[] = {
      {},
      {"/bin/sh", "-c", "trap '' PIPE; exec \"$0\" \"$@\""},
  };
  for (const auto& start : starts) {
    for (const char* verb : {"version", "docs"}) {
      SCOPED_TRACE(::testing::PrintToString(start) + " " + verb);
      int fds[2];
      ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
      ::close(fds[0]);
      base::Fd write_end(fds[1]);
      std::vector<std::string> argv = start;
      argv.push_back(Binary());
      argv.push_back(verb);
      int signal = 0;
      Outcome o = RunWithStdout(argv, base::Stdio::FromFd(write_end.get()), &signal);
      EXPECT_EQ(signal, SIGPIPE) << "exit code " << o.code;
      EXPECT_EQ(o.err, "");
    }
  }
}

// A raise is read before the configuration: outside a session it says so.
TEST_F(Process, ARaiseOutsideASessionSaysSo) {
  Outcome raise = Run({"notify", "done"});
  EXPECT_EQ(raise.code, 1);
  EXPECT_EQ(raise.out, "");
  EXPECT_EQ(raise.err, Prog() + " notify: not inside a " + Prog() + " session\n");
}

TEST_F(Process, NotBuiltVerbsAnswerAfterTheirUsageCheck) {
  struct Case {
    std::vector<std::string> args;
    std::string verb;
  };
  // Every verb is built now: the last that answered so, config, checks its
  // sub-verb first and names the one it does not know.
  const Case cases[] = {
      {{"config", "get"}, "config"},
  };
  for (const Case& c : cases) {
    Outcome o = Run(c.args);
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_THAT(o.err, StartsWith(Prog() + ": " + c.verb + ": unknown subcommand \"get\"\n\n"));
    EXPECT_EQ(o.err.find("not available in this build"), std::string::npos);
  }
  // The harness attach is built: without a terminal it refuses at once.
  Outcome attach = Run({"--user", "alice", "harness", "attach", "2025-03-04-proj/agent"});
  EXPECT_EQ(attach.code, 2);
  EXPECT_EQ(attach.out, "");
  EXPECT_THAT(attach.err, StartsWith(Prog() + ": harness attach: needs a terminal\n"));
  // The interactive start goes on to its relay prologue, which needs a
  // paired relay program.
  Outcome o = Run({"--user", "alice"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, Prog() +
                       ": no quillane gateway binding — pair this device with `quillane bootstrap <blob> <pin>` "
                       "(blob + PIN from the console)\n");
}

// A configuration file that exists but cannot be read. Tests run as root,
// where a mode of 000 still reads, so the file is a folder instead.
TEST_F(Process, SecondPassUsageIsCheckedBeforeTheConfiguration) {
  ASSERT_FALSE(base::MkdirAll(ConfigFile(), 0700));
  const std::string read_config = Prog() + ": read config: read " + ConfigFile() + ": not a regular file\n";

  Outcome bad = Run({"sessions", "new", "--cols=abc"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(bad.err,
            Prog() + ": sessions new: invalid value \"abc\" for flag -cols: parse error\n\n" + Page({"sessions", "new"}));
  EXPECT_THAT(bad.err, Not(HasSubstr("read config")));

  // Valid usage goes on to the configuration, which ends the run.
  for (std::vector<std::string> args : {std::vector<std::string>{"sessions", "new"}, {"exec", "box", "--", "ls"}, {}}) {
    Outcome o = Run(args);
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, read_config);
  }
  // First-pass verbs never read it.
  Outcome docs = Run({"docs"});
  EXPECT_EQ(docs.code, 0);
  EXPECT_EQ(docs.err, "");
}

TEST_F(Process, DanglingConfigurationLinkIsAMissingFile) {
  ASSERT_FALSE(base::MkdirAll(UserDir(), 0700));
  ASSERT_FALSE(base::Symlink(home_.Join("nowhere"), ConfigFile()));
  // The run gets past the configuration to the leaf, which wants a terminal.
  Outcome o = Run({"--user", "alice", "harness", "attach", "2025-03-04-proj/agent"});
  EXPECT_THAT(o.err, StartsWith(Prog() + ": harness attach: needs a terminal\n"));
  // A link to itself cannot be read at all.
  ASSERT_FALSE(base::Remove(ConfigFile()));
  ASSERT_FALSE(base::Symlink(ConfigFile(), ConfigFile()));
  o = Run({"sessions", "new"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, Prog() + ": read config: open " + ConfigFile() + ": too many levels of symbolic links\n");
}

TEST_F(Process, ConfigurationThatIsNotARegularFileEndsTheRunAtOnce) {
  // A FIFO would block the start for ever and a link to /dev/zero would eat
  // memory until the process aborts: both are refused without reading.
  ASSERT_FALSE(base::MkdirAll(UserDir(), 0700));
  for (int kind = 0; kind < 2; ++kind) {
    (void)base::Remove(ConfigFile());
    if (kind == 0) {
      ASSERT_EQ(::mkfifo(ConfigFile().c_str(), 0600), 0);
    } else {
      ASSERT_FALSE(base::Symlink("/dev/zero", ConfigFile()));
    }
    Outcome o = Run({"sessions", "new"});
    EXPECT_EQ(o.code, 1) << kind;
    EXPECT_EQ(o.err, Prog() + ": read config: read " + ConfigFile() + ": not a regular file\n") << kind;
  }
}

TEST_F(Process, DocsMatchesTheGolden) {
  Outcome o = Run({"docs"});
  ASSERT_EQ(o.code, 0);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out, verb_kit::RenderDocs());

  // One section per node of the tree, plus the program's own.
  std::size_t nodes = 0;
  ForEachNode(verb_kit::Root(), [&](const verb_kit::CmdNode&) { ++nodes; });
  std::size_t sections = 0;
  for (std::size_t at = 0; (at = o.out.find("\n## " + Prog() + " ", at)) != std::string::npos; ++at) ++sections;
  EXPECT_EQ(sections, nodes);
  EXPECT_EQ(nodes, 124u);

  const std::string golden = vantel::testing::SourceDir() + "/cli/cmd/vantel/testdata/docs_" +
                             std::string(build_channel::Text()) + ".md";
  if (std::getenv("VANTEL_UPDATE_GOLDEN") != nullptr) {
    ASSERT_FALSE(base::WriteFile(golden, o.out, 0644));
  }
  std::string want = vantel::testing::ReadFileOrEmpty(golden);
  ASSERT_FALSE(want.empty()) << "missing " << golden << " (regenerate with VANTEL_UPDATE_GOLDEN=1)";
  EXPECT_TRUE(o.out == want) << "docs output differs from " << golden;
}

}  // namespace
}  // namespace cmd_process_test
}  // namespace vantel::cmd
