#include "cli/internal/harnesses/skill/skill_hook.h"

#include <gtest/gtest.h>

#include <string>

#include "base/files.h"
#include "base/testing.h"
#include "cli/internal/config/build_channel/build_channel.h"

namespace vantel::skill {
namespace skill_hook_test {
namespace {

std::string Client() { return std::string(build_channel::Names().Client); }
// The client of the other release channel.
std::string OtherClient() {
  const channel::Names& prod = channel::NamesOf(channel::Channel::kProduction);
  return std::string(Client() == prod.Client ? channel::NamesOf(channel::Channel::kBeta).Client : prod.Client);
}

const HookForm kClaude = *HookFormOf("claude");
const HookForm kCursor = *HookFormOf("cursor");

std::string Added(const std::string& data, const HookForm& form, const std::string& id) {
  base::Result<HookEdit> e = AddHook(data, form, id);
  EXPECT_TRUE(e.ok()) << (e.ok() ? "" : e.error().Text());
  return e.ok() ? e->text : "";
}

TEST(SkillHook, EntriesAndNewFiles) {
  EXPECT_EQ(HookCommand("claude"), Client() + " __internal session-start --agent claude");
  EXPECT_EQ(NewHookFile(kClaude, "claude"),
            "{\n  \"hooks\": {\n    \"SessionStart\": [\n      {\n        \"hooks\": [\n          {\n"
            "            \"command\": \"" + HookCommand("claude") + "\",\n            \"timeout\": 5,\n"
            "            \"type\": \"command\"\n          }\n        ]\n      }\n    ]\n  }\n}\n");
  EXPECT_EQ(NewHookFile(kCursor, "cursor"), "{\n  \"hooks\": {\n    \"sessionStart\": [\n      {\n        \"command\": \"" +
                                                HookCommand("cursor") + "\"\n      }\n    ]\n  },\n  \"version\": 1\n}\n");
  EXPECT_FALSE(HookFormOf("grok"));
  EXPECT_FALSE(HookFormOf("opencode"));
}

TEST(SkillHook, AddingSplicesOneMemberInTheFilesOwnLayout) {
  const std::string tabbed = "{\r\n\t\"model\": \"x\",\r\n\t\"env\": {\"A\": \"1\"}\r\n}\r\n";
  const std::string added = Added(tabbed, kClaude, "claude");
  const std::string want = "{\r\n\t\"model\": \"x\",\r\n\t\"env\": {\"A\": \"1\"},\r\n\t\"hooks\": {\r\n\t\t\"SessionStart\": "
                           "[\r\n\t\t\t{\r\n\t\t\t\t\"hooks\": [\r\n\t\t\t\t\t{\r\n\t\t\t\t\t\t\"command\": \"" +
                           HookCommand("claude") +
                           "\",\r\n\t\t\t\t\t\t\"timeout\": 5,\r\n\t\t\t\t\t\t\"type\": \"command\"\r\n\t\t\t\t\t}\r\n"
                           "\t\t\t\t]\r\n\t\t\t}\r\n\t\t]\r\n\t}\r\n}\r\n";
  EXPECT_EQ(added, want);
  base::Result<HookCut> cut = CutHook(added, "SessionStart");
  ASSERT_TRUE(cut.ok());
  EXPECT_TRUE(cut->cut);
  EXPECT_EQ(cut->text, tabbed);

  // Mixed line ends: edited as they are, the new lines end in LF.
  const std::string mixed = "{\r\n  \"a\": 1\n}\n";
  EXPECT_TRUE(Added(mixed, kCursor, "cursor").starts_with("{\r\n  \"a\": 1,\n  \"hooks\": {\n    \"sessionStart\": [\n"));
  // Into an existing hooks object and an existing list; no version added.
  const std::string other_event = "{\n  \"hooks\": {\n    \"stop\": []\n  }\n}\n";
  EXPECT_EQ(Added(other_event, kCursor, "cursor"),
            "{\n  \"hooks\": {\n    \"stop\": [],\n    \"sessionStart\": [\n      {\n        \"command\": \"" +
                HookCommand("cursor") + "\"\n      }\n    ]\n  }\n}\n");
  const std::string list = "{\"hooks\": {\"sessionStart\": [{\"command\": \"other\"}]}}";
  EXPECT_EQ(Added(list, kCursor, "cursor"),
            "{\"hooks\": {\"sessionStart\": [{\"command\": \"other\"},\n{\n  \"command\": \"" + HookCommand("cursor") +
                "\"\n}]}}");
}

TEST(SkillHook, EntriesAlreadyThere) {
  struct Case {
    std::string what, data, word;
  };
  const Case cases[] = {
      {"own", "{\"hooks\":{\"sessionStart\":[{\"command\":\"" + HookCommand("cursor") + "\"}]}}", "unchanged"},
      {"own, member spelled otherwise",
       "{\"hooks\":{\"sessionStart\":[{\"Command\":\"" + Client() + " __internal session-start --agent cursor\"}]}}",
       "unchanged"},
      {"other channel's",
       "{\"hooks\":{\"sessionStart\":[{\"command\":\"" + OtherClient() + " __internal session-start --agent cursor\"}]}}",
       "left (the " + OtherClient() + " entry is there)"},
  };
  for (const Case& c : cases) {
    base::Result<HookEdit> e = AddHook(c.data, kCursor, "cursor");
    ASSERT_TRUE(e.ok()) << c.what;
    EXPECT_EQ(e->word, c.word) << c.what;
    EXPECT_EQ(e->text, c.data) << c.what;
  }
  // The other channel's entry is never cut.
  base::Result<HookCut> cut = CutHook(cases[2].data, "sessionStart");
  ASSERT_TRUE(cut.ok());
  EXPECT_FALSE(cut->cut);
}

TEST(SkillHook, FilesOfAnotherShapeAreRefused) {
  const std::string shapes[] = {"{\"hooks\": []}", "{\"hooks\": {}, \"hooks\": {}}",
                                "{\"hooks\": {\"SessionStart\": {}}}", "[1]", "{\"a\": 1", "\"text\""};
  for (const std::string& data : shapes) {
    base::Result<HookEdit> e = AddHook(data, kClaude, "claude");
    ASSERT_FALSE(e.ok()) << data;
    EXPECT_EQ(e.error().Text(), "does not parse as a JSON object of hooks") << data;
    EXPECT_FALSE(CutHook(data, "SessionStart").ok()) << data;
  }
}

TEST(SkillHook, CuttingEveryOwnEntry) {
  const std::string own = "{\"command\": \"" + HookCommand("cursor") + "\"}";
  struct Case {
    std::string what, data, want;
  };
  const Case cases[] = {
      {"two own and another's", "{\n  \"hooks\": {\n    \"sessionStart\": [\n      " + own + ",\n      {\"command\": \"x\"},\n      " + own + "\n    ]\n  }\n}\n",
       "{\n  \"hooks\": {\n    \"sessionStart\": [\n      {\"command\": \"x\"}\n    ]\n  }\n}\n"},
      {"the only event of two", "{\n  \"hooks\": {\n    \"stop\": [],\n    \"sessionStart\": [" + own + "]\n  }\n}",
       "{\n  \"hooks\": {\n    \"stop\": []\n  }\n}"},
      {"nothing but hooks", "{\n  \"hooks\": {\n    \"sessionStart\": [\n      " + own + "\n    ]\n  }\n}\n", "{}\n"},
      {"hooks first of two", "{\n  \"hooks\": {\"sessionStart\": [" + own + "]},\n  \"version\": 1\n}\n",
       "{\n  \"version\": 1\n}\n"},
  };
  for (const Case& c : cases) {
    base::Result<HookCut> cut = CutHook(c.data, "sessionStart");
    ASSERT_TRUE(cut.ok()) << c.what;
    EXPECT_TRUE(cut->cut) << c.what;
    EXPECT_EQ(cut->text, c.want) << c.what;
  }
}

TEST(SkillHook, CodexHooksOff) {
  struct Case {
    std::string toml;
    bool off;
  };
  const Case cases[] = {
      {"[features]\nhooks = false\n", true},
      {"features.codex_hooks = false # off for now\n", true},
      {"[ features ]\r\ncodex_hooks=false\r\n", true},
      {"[features]\nhooks = true\n", false},
      {"[features]\nhooks = \"false\"\n", false},
      {"hooks = false\n", false},
      {"[other]\nhooks = false\n", false},
      {"# [features]\n# hooks = false\n", false},
  };
  for (const Case& c : cases) {
    vantel::testing::TempDir dir;
    ASSERT_FALSE(base::WriteFile(dir.Join("config.toml"), c.toml, 0600));
    EXPECT_EQ(CodexHooksDisabled(dir.path()), c.off) << c.toml;
  }
  vantel::testing::TempDir none;
  EXPECT_FALSE(CodexHooksDisabled(none.path()));
}

// The file-level steps on a claude folder named by its variable.
TEST(SkillHook, WriteRemoveAndStateOfTheFile) {
  vantel::testing::TempDir dir;
  vantel::testing::ScopedEnv conf("CLAUDE_CONFIG_DIR", dir.path());
  const Harness& claude = *FindHarness("claude");
  const std::string path = dir.Join("settings.json");
  EXPECT_EQ(HookState(claude), "missing");
  EXPECT_EQ(RemoveHook(claude).word, "");

  // Only white space: replaced by a new file, which stays 0600.
  ASSERT_FALSE(base::WriteFile(path, " \n", 0644));
  EXPECT_EQ(WriteHook(claude).word, "wrote");
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(path), NewHookFile(kClaude, "claude"));
  EXPECT_EQ(base::Lstat(path)->mode & 0777, 0644u);
  EXPECT_EQ(HookState(claude), "installed");
  EXPECT_EQ(WriteHook(claude).word, "unchanged");
  EXPECT_EQ(RemoveHook(claude).word, "removed");
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(path), "{}\n");
  EXPECT_EQ(RemoveHook(claude).word, "");

  ASSERT_FALSE(base::WriteFile(path, "{\"hooks\": []}", 0600));
  EXPECT_EQ(WriteHook(claude).word, "refused (does not parse as a JSON object of hooks)");
  EXPECT_EQ(RemoveHook(claude).word, "left (does not parse as a JSON object of hooks)");
  EXPECT_EQ(HookState(claude), "unreadable");

  ASSERT_FALSE(base::Remove(path));
  ASSERT_FALSE(base::WriteFile(dir.Join("real.json"), "{}", 0600));
  ASSERT_FALSE(base::Symlink(dir.Join("real.json"), path));
  EXPECT_EQ(WriteHook(claude).word, "refused (not a regular file)");
  EXPECT_EQ(RemoveHook(claude).word, "left (not a regular file)");
  EXPECT_EQ(HookState(claude), "unreadable");
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(dir.Join("real.json")), "{}");

  ASSERT_FALSE(base::Remove(path));
  ASSERT_FALSE(base::WriteFile(path,
                               "{\"hooks\":{\"SessionStart\":[{\"hooks\":[{\"command\":\"" + OtherClient() +
                                   " __internal session-start --agent claude\"}]}]}}",
                               0600));
  EXPECT_EQ(HookState(claude), "installed (" + OtherClient() + ")");
}

}  // namespace
}  // namespace skill_hook_test
}  // namespace vantel::skill
