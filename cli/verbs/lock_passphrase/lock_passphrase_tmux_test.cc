// The lock-passphrase verb in a real terminal: the built program under tmux.
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/testing.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/lock/passhash/passhash.h"
#include "cli/internal/verb_support/verb_kit/cmd_run_test.h"

namespace vantel::verbs::lock_passphrase {
namespace lock_passphrase_tmux_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using verb_kit::testing::ProgramBinary;
using verb_kit::testing::TmuxOptions;
using verb_kit::testing::TmuxRun;
using vantel::testing::ReadFileOrEmpty;

// What the program's start writes to standard output for every verb run on
// a terminal (focus and mouse reporting off); the verb adds nothing to it.
constexpr char kStartBytes[] =
    "\x1b[?1004l\x1b[?9l\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1005l\x1b[?1006l\x1b[?1015l\x1b[?1016l";

// The client's name comes from the build channel, so the expected messages fit whichever channel
// the tests are built for.
std::string Prog() { return std::string(build_channel::Names().Client); }
std::string Q(const std::string& s) { return base::strings::ShellQuote(s); }

// What the file holds as its lock_passphrase_hash ("" when none).
std::string HashIn(const std::string& config) {
  const std::string text = ReadFileOrEmpty(config);
  const std::string key = "\"lock_passphrase_hash\":";
  // A plain text search, not a JSON parse. The next quote after the key opens the value, with or
  // without a space after the colon. With the opening quote at 30 and the closing one at 91, the
  // length is 91 - 30 - 1 = 60. A bcrypt hash contains no quote or backslash, so there are no
  // escapes to undo.
  std::size_t at = text.find(key);
  if (at == std::string::npos) return "";
  at = text.find('"', at + key.size());
  return text.substr(at + 1, text.find('"', at + 1) - at - 1);
}

// Whether htpasswd, another bcrypt implementation, accepts pw for hash.
bool HtpasswdAccepts(const std::string& dir, const std::string& hash, const std::string& pw) {
  const std::string file = dir + "/htpasswd";
  EXPECT_FALSE(base::WriteFile(file, "u:" + hash + "\n"));
  base::ProcessSpec launch;
  // -v checks the password against the file instead of changing it, and -b takes it from the
  // command line rather than a prompt. The exit status carries the answer.
  launch.argv = {"htpasswd", "-vb", file, "u", pw};
  launch.err = base::Stdio::Pipe();
  return base::Run(launch, std::chrono::steady_clock::now() + verb_kit::testing::kProgramWait).status.success();
}

// Every test gets a fresh HOME holding a config, and a second directory for the files that the
// shell and htpasswd need. They are kept apart because FilesHolding searches HOME and should find
// only what the program left there.
class LockPassphrase : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(base::MkdirAll(home_.Join(".vantel"), 0700));
    ASSERT_FALSE(base::WriteFileAtomic(Config(), kStartConfig, 0600));
  }
  std::string Config() const { return home_.Join(".vantel/" + std::string(build_channel::Names().ClientConfigFile)); }
  std::string File(const std::string& name) const { return dir_.Join(name); }

  // The verb in a terminal: its standard output to a file, its pid written
  // first, and the terminal's settings after it ends.
  std::unique_ptr<TmuxRun> Verb(const std::vector<std::string>& extra = {}) {
    // exec replaces the shell and keeps its process id, so the number written beforehand is the
    // verb's own and can be sent signals.
    std::string run = "echo $$ > " + Q(File("pid")) + "; exec " + Q(ProgramBinary()) + " lock-passphrase";
    for (const std::string& a : extra) run += " " + Q(a);
    // Only standard output is redirected. Standard input stays the terminal, which the verb
    // insists on, and the prompts on standard error still reach the screen.
    run += " > " + Q(File("stdout"));
    TmuxOptions opts;
    opts.cols = 100;
    opts.rows = 20;
    opts.program = "/bin/sh";
    // Runs in the same terminal once the verb has ended, so it records the settings the verb left
    // behind.
    opts.then = "stty -a > " + Q(File("stty"));
    auto r = std::make_unique<TmuxRun>(home_.path(), std::vector<std::string>{"-c", run}, std::vector<std::string>{},
                                       opts);
    EXPECT_TRUE(r->started());
    return r;
  }
  // Types an entry at the prompt that shows want, then Enter.
  void Enter(TmuxRun& r, const std::string& want, const std::string& entry) {
    ASSERT_TRUE(r.WaitForScreen(want)) << r.Screen();
    // An empty entry is just the Enter key. For the others -l makes tmux send the text literally
    // and not look it up as a key name.
    if (!entry.empty()) {
      ASSERT_TRUE(r.SendKeys({"-l", entry}));
    }
    ASSERT_TRUE(r.SendKeys({"Enter"}));
  }
  // Every file under HOME that holds text.
  std::vector<std::string> FilesHolding(const std::string& text) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(home_.path())) {
      if (e.is_regular_file() && ReadFileOrEmpty(e.path().string()).find(text) != std::string::npos) {
        out.push_back(e.path().string());
      }
    }
    return out;
  }

  // Written with a space after each colon, which a saved file does not have. A config still equal
  // to this text was therefore not rewritten at all, not even with the same values.
  static constexpr char kStartConfig[] = R"({"last_gateway": "local", "compose_dock": true})";
  vantel::testing::TempDir home_;
  vantel::testing::TempDir dir_;
};

TEST_F(LockPassphrase, TwoEqualEntriesStoreACostTenHashAndNothingElse) {
  // The ö is two bytes in UTF-8, so the entry also checks that ReadNoEcho, which reads byte by
  // byte, keeps such characters whole.
  const std::string pw = "correct hörse";
  auto r = Verb();
  ASSERT_TRUE(r->WaitForScreen("new lock passphrase: ")) << r->Screen();
  ASSERT_TRUE(r->SendKeys({"-l", pw}));
  ASSERT_TRUE(r->SendKeys({"Enter"}));
  Enter(*r, "confirm: ", pw);
  EXPECT_EQ(r->WaitForExit(), 0) << r->Screen();
  const std::string screen = r->Screen();
  // The line breaks after the prompts are those Entry writes itself; with echo off the terminal
  // shows none for the Enter key.
  EXPECT_THAT(screen, HasSubstr("new lock passphrase: \nconfirm: \nlock passphrase set.\n"));
  EXPECT_THAT(screen, Not(HasSubstr("hörse")));
  EXPECT_EQ(ReadFileOrEmpty(File("stdout")), kStartBytes);
  const std::string hash = HashIn(Config());
  // The prefix "$2a$10$" takes 7 characters, the salt 22 and the digest 31, which makes 60.
  EXPECT_EQ(hash.size(), 60u) << ReadFileOrEmpty(Config());
  EXPECT_TRUE(base::strings::HasPrefix(hash, "$2a$10$")) << hash;
  EXPECT_TRUE(HtpasswdAccepts(dir_.path(), hash, pw));
  // A near miss must fail, or the check above would also pass for a hash that accepts anything.
  EXPECT_FALSE(HtpasswdAccepts(dir_.path(), hash, "correct horse"));
  // The other keys are as they were.
  const std::string text = ReadFileOrEmpty(Config());
  EXPECT_THAT(text, HasSubstr("\"last_gateway\":\"local\""));
  EXPECT_THAT(text, HasSubstr("\"compose_dock\":true"));
  EXPECT_EQ(FilesHolding("hörse"), std::vector<std::string>{});
  struct stat st {};
  ASSERT_EQ(::stat(Config().c_str(), &st), 0);
  // The mask covers the group and other bits: 0600 leaves 0, while 0644 would leave 044.
  EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST_F(LockPassphrase, RefusedEntriesLeaveTheFileAlone) {
  struct Case {
    std::string first, second, want;
  } cases[] = {
      {"one", "two", "passphrases do not match"},
      {"", "x", "empty passphrase rejected"},
      {"", "", "empty passphrase rejected"},
      {std::string(73, 'a'), std::string(73, 'a'), "bcrypt: password length exceeds 72 bytes"},
  };
  // Both entries are typed in every case, because the verb asks twice before it judges. The pair
  // "" and "x" differs too but is reported as empty, as that test comes first. The 73 letters are
  // equal and not empty, so they get as far as the hashing, which refuses them.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    auto r = Verb();
    Enter(*r, "new lock passphrase: ", c.first);
    Enter(*r, "confirm: ", c.second);
    EXPECT_EQ(r->WaitForExit(), 1) << r->Screen();
    EXPECT_THAT(r->Screen(), HasSubstr("confirm: \n" + Prog() + ": " + c.want + "\n"));
    EXPECT_EQ(ReadFileOrEmpty(Config()), kStartConfig);
    EXPECT_EQ(ReadFileOrEmpty(File("stdout")), kStartBytes);
  }
}

// A signal at either prompt gives the terminal its echo back and ends with
// 130; a hang-up too.
TEST_F(LockPassphrase, ASignalAtAPromptRestoresTheTerminal) {
  for (int sig : {SIGHUP, SIGINT, SIGTERM}) {
    for (bool second : {false, true}) {
      SCOPED_TRACE(std::to_string(sig) + (second ? " at confirm" : " at the first prompt"));
      ::unlink(File("stty").c_str());
      ::unlink(File("pid").c_str());
      // Started only once the last run's files are gone. An old pid file could send the signal to
      // the wrong process, and old stty output could hide a terminal left without echo.
      auto r = Verb();
      ASSERT_TRUE(r->WaitForScreen("new lock passphrase: ")) << r->Screen();
      if (second) {
        Enter(*r, "new lock passphrase: ", "abc");
      }
      ASSERT_TRUE(r->WaitForScreen(second ? "confirm: " : "new lock passphrase: ")) << r->Screen();
      // The shell writes the pid before it becomes the verb, so once a prompt is on screen the
      // file is complete.
      const std::string pid = ReadFileOrEmpty(File("pid"));
      ASSERT_FALSE(pid.empty());
      ASSERT_EQ(::kill(std::stoi(pid), sig), 0);
      // 130 for all three signals, not 128 plus the signal's number, which would give 143 for
      // SIGTERM.
      EXPECT_EQ(r->WaitForExit(), 130) << r->Screen();
      // stty prints a setting that is off with a minus, as "-echo", which " echo " cannot match.
      // The space put in front lets the first word of the output match as well.
      const std::string stty = " " + ReadFileOrEmpty(File("stty"));
      EXPECT_THAT(stty, HasSubstr(" echo ")) << stty;
      EXPECT_THAT(stty, HasSubstr(" icanon ")) << stty;
      EXPECT_EQ(ReadFileOrEmpty(Config()), kStartConfig);
    }
  }
}

TEST_F(LockPassphrase, WithoutATerminalOrWithAWordItChangesNothing) {
  base::ProcessSpec launch;
  // The pipe makes standard input something other than a terminal, so the verb must stop before it
  // prompts or reads the "x".
  launch.argv = {"/bin/sh", "-c", "echo x | " + Q(ProgramBinary()) + " lock-passphrase"};
  launch.env = {"HOME=" + home_.path()};
  // These would otherwise be inherited from the shell the tests are run in.
  launch.unset_env = {"VANTEL_SID", "VANTEL_HARNESS", "LOOP_BOUND_PROJECT"};
  launch.out = base::Stdio::Pipe();
  launch.err = base::Stdio::Pipe();
  base::RunResult piped = base::Run(launch, std::chrono::steady_clock::now() + verb_kit::testing::kProgramWait);
  EXPECT_EQ(piped.status.code, 1) << piped.err;
  EXPECT_EQ(piped.err, Prog() + ": lock-passphrase: needs a terminal\n");
  EXPECT_EQ(piped.out, "");
  EXPECT_EQ(ReadFileOrEmpty(Config()), kStartConfig);

  // An extra word is refused with 2, apart from the 1 of a failed run, and before the first
  // prompt.
  auto r = Verb({"x"});
  EXPECT_EQ(r->WaitForExit(), 2) << r->Screen();
  EXPECT_THAT(r->Screen(), Not(HasSubstr("new lock passphrase")));
  EXPECT_EQ(ReadFileOrEmpty(Config()), kStartConfig);
}

}  // namespace
}  // namespace lock_passphrase_tmux_test
}  // namespace vantel::verbs::lock_passphrase
