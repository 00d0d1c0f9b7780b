// The skill verb as a whole process, in a private HOME holding the folders
// of three coding agents (claude with settings of its own, codex with hooks
// turned off, an empty cursor folder) and the daemon's program on PATH.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/files.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/testing.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/harnesses/skill/skill_guide.h"
#include "cli/internal/verb_support/verb_kit/cmd_run_test.h"
#include "cli/internal/verb_support/verb_kit/cmd_test_main.h"

namespace vantel::verbs::skill {
namespace skill_process_test {
namespace {

using verb_kit::testing::InChannel;
using verb_kit::testing::RunOutcome;

// claude's own settings: tabs, CR LF line ends, other members.
constexpr std::string_view kSettings =
    "{\r\n\t\"model\": \"opus\",\r\n\t\"permissions\": {\r\n\t\t\"allow\": [\"Bash(ls)\"]\r\n\t}\r\n}\r\n";

// Launches the real program with a controlled environment and checks its exit code, both streams
// and the files it leaves. Expected texts are written in one spelling and turned into the
// channel's names and the real HOME by Text.
class SkillProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(base::MkdirAll(home_.Join(".claude"), 0755));
    ASSERT_FALSE(base::WriteFile(Settings(), kSettings, 0644));
    ASSERT_FALSE(base::MkdirAll(home_.Join(".codex"), 0755));
    // With hooks off here, setup still writes the codex hook but adds a line saying how to turn
    // hooks on.
    ASSERT_FALSE(base::WriteFile(home_.Join(".codex/config.toml"), "model = \"o3\"\n[features]\nhooks = false\n", 0600));
    ASSERT_FALSE(base::MkdirAll(home_.Join(".cursor"), 0755));
    ASSERT_FALSE(base::MkdirAll(home_.Join("bin"), 0755));
    // It has to be executable to be found on PATH; otherwise setup would leave out the daemon's
    // stubs and the expected output would lack those lines.
    ASSERT_FALSE(base::WriteFile(home_.Join("bin/" + Daemon()), "#!/bin/sh\nexit 0\n", 0755));
  }

  static std::string Client() { return std::string(build_channel::Names().Client); }
  static std::string Daemon() { return std::string(build_channel::Names().Daemon); }
  std::string Settings() const { return home_.Join(".claude/settings.json"); }
  // A text with "vantel", "ravudid" in the channel's spelling and H for HOME.
  std::string Text(const std::string& s) const {
    std::string out = InChannel(s);
    // The search resumes behind the inserted path and its slash, so an `H/` inside the path itself
    // is never replaced. With a HOME of `/tmp/x`, `H/.codex` becomes `/tmp/x/.codex` and the
    // search goes on at 7, which is 6 + 1.
    for (std::size_t at = 0; (at = out.find("H/", at)) != std::string::npos; at += home_.path().size() + 1) {
      out.replace(at, 1, home_.path());
    }
    return out;
  }

  RunOutcome Run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) const {
    base::ProcessSpec launch;
    launch.argv = {verb_kit::testing::ProgramBinary(), "skill"};
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    // The private `bin` comes first on PATH, so the daemon found is the script from SetUp even on
    // a machine that has a real one installed.
    launch.env = {"HOME=" + home_.path(), "PATH=" + home_.Join("bin") + ":/usr/bin:/bin"};
    // These could point the program at the agent folders of whoever runs the tests, where setup
    // and remove would change real files.
    launch.unset_env = {"CLAUDE_CONFIG_DIR", "CODEX_HOME", "GROK_HOME", "OPENCODE_CONFIG_DIR", "VANTEL_SID"};
    for (const std::string& e : env) {
      // A variable that the caller sets must leave the unset list, or it would be both set and
      // unset. For `CLAUDE_CONFIG_DIR=rel/claude` the part before the `=` is the name to erase.
      std::erase(launch.unset_env, e.substr(0, e.find('=')));
      launch.env.push_back(e);
    }
    base::RunResult r = base::Run(launch, std::chrono::steady_clock::now() + verb_kit::testing::kProgramWait);
    // A run that failed or did not exit by itself gives -1, a code that no test expects, so it
    // cannot pass for an ordinary failure.
    return {r.error ? -1 : (r.status.exited() ? r.status.code : -1), r.out, r.err};
  }

  // Only the permission bits are kept. A missing path gives 0, which matches none of the modes
  // expected below.
  uint32_t ModeOf(const std::string& path) const {
    base::Result<base::FileInfo> st = base::Lstat(path);
    return st.ok() ? st->mode & 0777 : 0;
  }

  vantel::testing::TempDir home_;
};

// One HOME goes through setup, setup again, status and remove, and each step relies on the files
// left by the one before. The order matters: remove can only prove a full restoration after setup
// has changed the settings.
TEST_F(SkillProcess, SetupStatusAndRemoveRoundTrip) {
  RunOutcome setup = Run({"setup"});
  EXPECT_EQ(setup.code, 0) << setup.err;
  EXPECT_EQ(setup.err, "");
  const std::string codex_off =
      "codex hook: hooks are off in H/.codex/config.toml; set [features] hooks = true there to run it\n";
  // Comparing the whole text also fixes the order: harness by harness, the client's stub before
  // the daemon's, the hook last. The harnesses without a folder in this HOME must not appear.
  EXPECT_EQ(setup.out, Text("claude vantel wrote H/.claude/skills/vantel/SKILL.md\n"
                            "claude ravudid wrote H/.claude/skills/ravudid/SKILL.md\n"
                            "claude hook wrote H/.claude/settings.json\n"
                            "codex vantel wrote H/.codex/skills/vantel/SKILL.md\n"
                            "codex ravudid wrote H/.codex/skills/ravudid/SKILL.md\n"
                            "codex hook wrote H/.codex/hooks.json\n" +
                            codex_off +
                            "cursor vantel wrote H/.cursor/skills/vantel/SKILL.md\n"
                            "cursor ravudid wrote H/.cursor/skills/ravudid/SKILL.md\n"
                            "cursor hook wrote H/.cursor/hooks.json\n"));

  // The settings changed by the hooks member alone, in the file's layout.
  const std::string want_settings =
      "{\r\n\t\"model\": \"opus\",\r\n\t\"permissions\": {\r\n\t\t\"allow\": [\"Bash(ls)\"]\r\n\t},\r\n"
      "\t\"hooks\": {\r\n\t\t\"SessionStart\": [\r\n\t\t\t{\r\n\t\t\t\t\"hooks\": [\r\n\t\t\t\t\t{\r\n"
      "\t\t\t\t\t\t\"command\": \"" + Client() + " __internal session-start --agent claude\",\r\n"
      "\t\t\t\t\t\t\"timeout\": 5,\r\n\t\t\t\t\t\t\"type\": \"command\"\r\n\t\t\t\t\t}\r\n\t\t\t\t]\r\n"
      "\t\t\t}\r\n\t\t]\r\n\t}\r\n}\r\n";
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(Settings()), want_settings);
  // Rewriting an existing file keeps its mode, while a stub that setup creates is readable by its
  // owner alone.
  EXPECT_EQ(ModeOf(Settings()), 0644u);
  EXPECT_EQ(ModeOf(home_.Join(".claude/skills/" + Client() + "/SKILL.md")), 0600u);

  RunOutcome again = Run({"setup"});
  EXPECT_EQ(again.code, 0) << again.err;
  std::string unchanged = setup.out;
  // The second run must report the same lines with only the outcome word changed, so the
  // expectation is derived from the first output. 7 is the length of ` wrote ` with both spaces.
  // The new word does not contain the old one, so searching again from the same place ends.
  for (std::size_t at = 0; (at = unchanged.find(" wrote ", at)) != std::string::npos;) unchanged.replace(at, 7, " unchanged ");
  EXPECT_EQ(again.out, unchanged);
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(Settings()), want_settings);

  RunOutcome status = Run({"status", "--json"});
  EXPECT_EQ(status.code, 0) << status.err;
  const std::string golden = vantel::testing::ReadFileOrEmpty(
      vantel::testing::SourceDir() + "/cli/verbs/skill/testdata/" + build_channel::StateName("status.json"));
  // A missing golden file reads as empty text; stopping here names that cause instead of showing a
  // difference against nothing.
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(status.out, Text(golden));

  RunOutcome remove = Run({"remove"});
  EXPECT_EQ(remove.code, 0) << remove.err;
  // The note about codex hooks being off belongs to setup and must not come back here.
  EXPECT_EQ(remove.out, Text("claude vantel removed H/.claude/skills/vantel/SKILL.md\n"
                             "claude ravudid removed H/.claude/skills/ravudid/SKILL.md\n"
                             "claude hook removed H/.claude/settings.json\n"
                             "codex vantel removed H/.codex/skills/vantel/SKILL.md\n"
                             "codex ravudid removed H/.codex/skills/ravudid/SKILL.md\n"
                             "codex hook removed H/.codex/hooks.json\n"
                             "cursor vantel removed H/.cursor/skills/vantel/SKILL.md\n"
                             "cursor ravudid removed H/.cursor/skills/ravudid/SKILL.md\n"
                             "cursor hook removed H/.cursor/hooks.json\n"));
  // The settings match the original byte for byte, tabs and CR LF included, so taking the hook out
  // leaves no trace of the `hooks` member.
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(Settings()), kSettings);
  EXPECT_EQ(ModeOf(Settings()), 0644u);
  for (const char* dir : {".claude", ".codex", ".cursor"}) {
    // The `skills` folder itself stays, but the folder of each stub must go with its file, or the
    // listing would not be empty.
    base::Result<std::vector<std::string>> left = base::Readdir(home_.Join(std::string(dir) + "/skills"));
    ASSERT_TRUE(left.ok()) << dir;
    EXPECT_TRUE(left->empty()) << dir;
  }
  // With nothing left to remove, the verb prints nothing at all.
  EXPECT_EQ(Run({"remove"}).out, "");
}

// Puts a different obstacle in front of each agent: a stub file with foreign text, a hook entry
// under another channel's client name, and a hooks file that is a symlink. Setup, status and
// remove must each report them and leave their content alone.
TEST_F(SkillProcess, FilesSetupDidNotWriteAreRefusedOrLeft) {
  const std::string mine = home_.Join(".claude/skills/" + Client() + "/SKILL.md");
  ASSERT_FALSE(base::MkdirAll(base::filepath::Dir(mine), 0755));
  ASSERT_FALSE(base::WriteFile(mine, "# my own notes\n", 0644));
  const channel::Names& prod = channel::NamesOf(channel::Channel::kProduction);
  // Picks a client name from another channel than the one under test: beta's when the program is
  // the production build, production's otherwise. The entry below then looks like one of setup's
  // own but for the name.
  const std::string other(Client() == prod.Client ? channel::NamesOf(channel::Channel::kBeta).Client : prod.Client);
  const std::string codex_hooks = "{\"hooks\": {\"SessionStart\": [{\"hooks\": [{\"command\": \"" + other +
                                  " __internal session-start --agent codex\"}]}]}}\n";
  ASSERT_FALSE(base::WriteFile(home_.Join(".codex/hooks.json"), codex_hooks, 0600));
  ASSERT_FALSE(base::WriteFile(home_.Join("elsewhere.json"), "{}\n", 0600));
  // Setup must not write through this link; the check on `elsewhere.json` after the run would show
  // it.
  ASSERT_FALSE(base::Symlink(home_.Join("elsewhere.json"), home_.Join(".cursor/hooks.json")));

  RunOutcome setup = Run({"setup"});
  // The refusals alone make the code 1. They are printed on standard output among the other
  // outcomes, so standard error stays empty.
  EXPECT_EQ(setup.code, 1);
  EXPECT_EQ(setup.err, "");
  EXPECT_EQ(setup.out,
            Text("claude vantel refused (not written by setup) H/.claude/skills/vantel/SKILL.md\n"
                 "claude ravudid wrote H/.claude/skills/ravudid/SKILL.md\n"
                 "claude hook wrote H/.claude/settings.json\n"
                 "codex vantel wrote H/.codex/skills/vantel/SKILL.md\n"
                 "codex ravudid wrote H/.codex/skills/ravudid/SKILL.md\n") +
                "codex hook left (the " + other + " entry is there) " + home_.Join(".codex/hooks.json") + "\n" +
                Text("codex hook: hooks are off in H/.codex/config.toml; set [features] hooks = true there to run it\n"
                     "cursor vantel wrote H/.cursor/skills/vantel/SKILL.md\n"
                     "cursor ravudid wrote H/.cursor/skills/ravudid/SKILL.md\n"
                     "cursor hook refused (not a regular file) H/.cursor/hooks.json\n"));
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(mine), "# my own notes\n");
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(home_.Join(".codex/hooks.json")), codex_hooks);
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(home_.Join("elsewhere.json")), "{}\n");

  RunOutcome status = Run({"status"});
  // Status only reports: foreign and unreadable states do not change its exit code.
  EXPECT_EQ(status.code, 0);
  EXPECT_NE(status.out.find(Text("claude H/.claude vantel:foreign ravudid:installed hook:installed\n")),
            std::string::npos) << status.out;
  // The hook counts as installed although its entry carries the other client's name, and the state
  // adds that name in parentheses.
  EXPECT_NE(status.out.find(Text("codex H/.codex vantel:installed ravudid:installed hook:installed (") + other + ")\n"),
            std::string::npos) << status.out;
  EXPECT_NE(status.out.find(Text("cursor H/.cursor vantel:installed ravudid:installed hook:unreadable\n")),
            std::string::npos) << status.out;

  RunOutcome remove = Run({"remove"});
  // Unlike a refusal in setup, a file that remove leaves in place does not make the run fail.
  EXPECT_EQ(remove.code, 0) << remove.err;
  EXPECT_NE(remove.out.find(Text("claude vantel left (not written by setup) H/.claude/skills/vantel/SKILL.md\n")),
            std::string::npos) << remove.out;
  // The entry of the other channel is passed over without a line, not even one saying that it was
  // left.
  EXPECT_EQ(remove.out.find("codex hook"), std::string::npos) << remove.out;
  EXPECT_NE(remove.out.find(Text("cursor hook left (not a regular file) H/.cursor/hooks.json\n")), std::string::npos)
      << remove.out;
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(mine), "# my own notes\n");
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(home_.Join(".codex/hooks.json")), codex_hooks);
}

TEST_F(SkillProcess, UsageAndFolderFailures) {
  struct Case {
    std::vector<std::string> args;
    // Added after the default environment, so `HOME=` here is meant to take the place of the
    // private HOME.
    std::vector<std::string> env;
    int code;
    std::string err_head;  // the start of standard error
  };
  const std::string prog = verb_kit::testing::Prog();
  // The two kinds of failure differ in form: usage errors exit 2 and begin with the program's
  // name, while folder errors exit 1 and begin with the verb. In the cursor case the message names
  // HOME twice, because a harness without a variable of its own falls back to that name.
  const Case cases[] = {
      {{}, {}, 2, prog + ": skill: name a subcommand\n\n"},
      {{"nope"}, {}, 2, prog + ": skill: unknown subcommand \"nope\"\n\n"},
      // A flag before the sub-verb is no sub-verb: the parser's words.
      {{"--agent", "claude", "setup"}, {}, 2, prog + ": skill: flag provided but not defined: -agent\n\n"},
      {{"setup", "--agent", "gemini"}, {}, 2,
       prog + ": skill setup: unknown --agent \"gemini\" (one of claude, codex, grok, cursor, opencode)\n\n"},
      {{"setup", "extra", "--agent", "claude"}, {}, 2, prog + ": skill setup: unexpected argument(s): extra\n\n"},
      {{"show", "extra"}, {}, 2, prog + ": skill show: unexpected argument(s): extra\n\n"},
      {{"setup", "--agent", "claude"}, {"CLAUDE_CONFIG_DIR=rel/claude"}, 1,
       "skill setup: claude has no absolute config dir (set HOME or an absolute CLAUDE_CONFIG_DIR)\n"},
      {{"remove", "--agent", "cursor"}, {"HOME="}, 1,
       "skill remove: cursor has no absolute config dir (set HOME or an absolute HOME)\n"},
      {{"setup"}, {"HOME=/nonexistent"}, 1,
       "skill setup: no harness config dir found; name one with --agent (claude, codex, grok, cursor, opencode)\n"},
  };
  for (const Case& c : cases) {
    const std::string what = base::strings::Join(c.args, " ");
    RunOutcome r = Run(c.args, c.env);
    EXPECT_EQ(r.code, c.code) << what << ": " << r.err;
    // No failure may put anything on standard output, where a caller would read it as an outcome.
    EXPECT_EQ(r.out, "") << what;
    // Only the head is compared, since a usage failure goes on with more text after the blank
    // line.
    EXPECT_EQ(r.err.substr(0, c.err_head.size()), c.err_head) << what;
  }
  // The same relative folder that fails `setup --agent claude` is just a line in a bare status,
  // and the next harness is still listed after it.
  RunOutcome status = Run({"status"}, {"CLAUDE_CONFIG_DIR=rel/claude"});
  EXPECT_TRUE(status.out.starts_with("claude - (no absolute config dir)\ncodex ")) << status.out;
  // `show` refuses any further word, yet a help word is looked for first and prints the page of
  // `show` itself.
  RunOutcome help = Run({"show", "--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_TRUE(help.out.starts_with(prog + " skill show ")) << help.out;
}

TEST_F(SkillProcess, ShowPrintsTheChannelsGuide) {
  RunOutcome show = Run({"show"});
  EXPECT_EQ(show.code, 0) << show.err;
  EXPECT_EQ(show.err, "");
  EXPECT_EQ(show.out, vantel::skill::SkillGuideFor(build_channel::Text()));
  // RunSkill writes the guide as it is, without adding a line end, so the text has to bring its
  // own.
  EXPECT_TRUE(show.out.ends_with("\n"));
}

}  // namespace
}  // namespace skill_process_test
}  // namespace vantel::verbs::skill
