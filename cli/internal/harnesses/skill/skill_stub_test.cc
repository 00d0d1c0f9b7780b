/*
 * Checks the stub's text, the state word for each kind of file at its path, and what WriteStub and
 * RemoveStub leave on disk. The cases work on real files in temporary folders, and the program
 * names come from the running channel, so nothing here depends on one channel's names. The base
 * calls return an error that tests true on failure, so ASSERT_FALSE around a setup step means that
 * it worked.
 */
#include "cli/internal/harnesses/skill/skill_stub.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/files.h"
#include "base/testing.h"
#include "cli/internal/config/build_channel/build_channel.h"

namespace vantel::skill {
namespace skill_stub_test {
namespace {

std::string ClientName() { return std::string(build_channel::Names().Client); }

// Permission bits alone; a failed lookup gives 0, which matches neither mode expected below.
uint32_t ModeOf(const std::string& path) {
  base::Result<base::FileInfo> st = base::Lstat(path);
  return st.ok() ? st->mode & 0777 : 0;
}

TEST(SkillStub, TextNamesTheProgramAndTheRunningClient) {
  const std::string daemon(build_channel::Names().Daemon);
  const std::string stub = StubFor(daemon);
  EXPECT_TRUE(stub.starts_with("---\nname: " + daemon + "\ndescription: Operate and debug " + daemon + ", "));
  // The version is spelled out as 1 here and in the replacements further down, so raising
  // kStubVersion means changing them too.
  EXPECT_NE(stub.find("\nmetadata:\n  " + daemon + "-stub: \"1\"\n---\n<!-- Installed by \"" + ClientName() +
                      " skill setup\". Remove it with \"" + ClientName() + " skill remove\". -->\n\nRun `" + daemon +
                      " skill show` and follow the guide it prints.\n\n"),
            std::string::npos)
      << stub;
  EXPECT_TRUE(stub.ends_with(" <verb> --help` for the verb you need.\n"));
  EXPECT_EQ(std::count(stub.begin(), stub.end(), '\n'), 11);
  EXPECT_TRUE(StubDescription(ClientName()).starts_with("Drive " + ClientName() + " from a shell: "));
  EXPECT_EQ(OwnStub(stub, daemon), 1);
  // The same text is no stub for the other program, because the key in the front matter holds the
  // daemon's name.
  EXPECT_EQ(OwnStub(stub, ClientName()), std::nullopt);
}

TEST(SkillStub, StatesOfWhatLiesAtTheStubPath) {
  const std::string name = ClientName();
  const std::string current = StubFor(name);
  std::string edited = current;
  // The replacement has the same length, so only a comparison of the bytes can tell this stub from
  // the current one.
  edited.replace(edited.find("Run "), 3, "Use");
  // Replaces the value together with its quotes, so each case picks its own quoting; both forms
  // must be readable.
  auto versioned = [&](const std::string& v) {
    std::string s = current;
    const std::string from = name + "-stub: \"1\"";
    s.replace(s.find(from), from.size(), name + "-stub: " + v);
    return s;
  };
  struct Case {
    std::string what;
    std::optional<std::string> content;  // none: no file
    std::string state;
  };
  // "01" reads as 1, the current version, yet its bytes differ from StubFor, hence "old" and not
  // "installed". "-1" is a number but a refused one, and "one" is no number; both leave the file
  // without a valid version, hence "foreign".
  const Case cases[] = {
      {"no file", std::nullopt, "missing"},
      {"current", current, "installed"},
      {"user's own", "# My notes\n", "foreign"},
      {"front matter never closed", "---\nname: x\n", "foreign"},
      {"no stub line", "---\nname: " + name + "\n---\nbody\n", "foreign"},
      {"edited body", edited, "old"},
      {"version 0", versioned("0"), "old"},
      {"version 01", versioned("01"), "old"},
      {"version 2", versioned("\"2\""), "newer"},
      {"version -1", versioned("-1"), "foreign"},
      {"version word", versioned("one"), "foreign"},
  };
  for (const Case& c : cases) {
    // A new folder per case keeps the file of one case from deciding the state of the next.
    vantel::testing::TempDir dir;
    if (c.content) {
      ASSERT_FALSE(base::MkdirAll(dir.Join("skills/" + name), 0755));
      ASSERT_FALSE(base::WriteFile(StubPath(dir.path(), name), *c.content, 0600));
    }
    EXPECT_EQ(StubStateAt(dir.path(), name), c.state) << c.what;
  }
}

TEST(SkillStub, LinksAreForeign) {
  const std::string name = ClientName();
  // real holds a true stub; linked_dir reaches it through a linked skills folder, while
  // linked_file has folders of its own and a link only at SKILL.md.
  vantel::testing::TempDir real, linked_dir, linked_file;
  ASSERT_FALSE(base::MkdirAll(real.Join("skills/" + name), 0755));
  // The target is a current stub on purpose: if a link were followed the state would be
  // "installed", so "foreign" can only come from the link.
  ASSERT_FALSE(base::WriteFile(StubPath(real.path(), name), StubFor(name), 0600));
  ASSERT_FALSE(base::Symlink(real.Join("skills"), linked_dir.Join("skills")));
  ASSERT_FALSE(base::MkdirAll(linked_file.Join("skills/" + name), 0755));
  ASSERT_FALSE(base::Symlink(StubPath(real.path(), name), StubPath(linked_file.path(), name)));
  for (const vantel::testing::TempDir* d : {&linked_dir, &linked_file}) {
    EXPECT_EQ(StubStateAt(d->path(), name), "foreign");
    EXPECT_EQ(WriteStub(d->path(), name).word, "refused (not written by setup)");
    EXPECT_EQ(RemoveStub(d->path(), name).word, "left (not written by setup)");
  }
  // Neither the refused writes nor the refused removals went through to the link's target.
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(StubPath(real.path(), name)), StubFor(name));
}

TEST(SkillStub, WriteAndRemoveTouchOnlyTheirOwnFiles) {
  const std::string name = ClientName();
  vantel::testing::TempDir dir;
  // Under this mask a plain mkdir with 0755 would give 0700, so the 0755 expected below shows that
  // the mask does not narrow the folder's mode. The mask belongs to the whole process, so it is
  // put back before any assertion can leave the test.
  const mode_t old_mask = ::umask(0077);
  // The conf folder does not exist yet; the write has to create every level down to the program's
  // folder.
  Outcome first = WriteStub(dir.Join("conf"), name);
  ::umask(old_mask);
  ASSERT_FALSE(first.err) << first.err.Text();
  EXPECT_EQ(first.word, "wrote");
  const std::string path = StubPath(dir.Join("conf"), name);
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(path), StubFor(name));
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(ModeOf(dir.Join("conf/skills/" + name)), 0755u);
  EXPECT_EQ(WriteStub(dir.Join("conf"), name).word, "unchanged");

  // A foreign file stays as it is; a newer stub is left by setup and taken
  // by remove.
  ASSERT_FALSE(base::WriteFile(path, "# mine\n", 0644));
  EXPECT_EQ(WriteStub(dir.Join("conf"), name).word, "refused (not written by setup)");
  EXPECT_EQ(RemoveStub(dir.Join("conf"), name).word, "left (not written by setup)");
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(path), "# mine\n");
  std::string newer = StubFor(name);
  // 10 is the length of the text being replaced, from the dash to the closing quote.
  newer.replace(newer.find("-stub: \"1\""), 10, "-stub: \"2\"");
  ASSERT_FALSE(base::WriteFile(path, newer, 0600));
  EXPECT_EQ(WriteStub(dir.Join("conf"), name).word, "left (a newer stub)");
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(path), newer);

  // The program's folder goes only when nothing else is in it; skills stays.
  ASSERT_FALSE(base::WriteFile(dir.Join("conf/skills/" + name + "/notes.txt"), "x", 0600));
  // The stub on disk is still the one with version 2: removal takes it, while the notes keep the
  // folder in place.
  EXPECT_EQ(RemoveStub(dir.Join("conf"), name).word, "removed");
  EXPECT_FALSE(base::Lstat(path)->exists);
  EXPECT_TRUE(base::Lstat(dir.Join("conf/skills/" + name))->exists);
  ASSERT_FALSE(base::Remove(dir.Join("conf/skills/" + name + "/notes.txt")));
  EXPECT_EQ(WriteStub(dir.Join("conf"), name).word, "wrote");
  EXPECT_EQ(RemoveStub(dir.Join("conf"), name).word, "removed");
  EXPECT_FALSE(base::Lstat(dir.Join("conf/skills/" + name))->exists);
  EXPECT_TRUE(base::Lstat(dir.Join("conf/skills"))->is_dir);
  // Removing twice is no failure: the word is empty and so is the error.
  Outcome again = RemoveStub(dir.Join("conf"), name);
  EXPECT_EQ(again.word, "");
  EXPECT_FALSE(again.err);
}

}  // namespace
}  // namespace skill_stub_test
}  // namespace vantel::skill
