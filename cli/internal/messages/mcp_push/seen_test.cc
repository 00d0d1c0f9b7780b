#include "cli/internal/messages/mcp_push/seen.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <map>

#include "base/files.h"
#include "base/testing.h"

namespace vantel::mcp_push {
namespace seen_test {
namespace {

std::function<std::string(const std::string&)> Env(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const std::string& name) {
    auto at = vars.find(name);
    return at == vars.end() ? std::string() : at->second;
  };
}

TEST(SeenDir, Cases) {
  const struct Case {
    std::map<std::string, std::string> env;
    std::string app, sid, want, err;
  } cases[] = {
      {{{"XDG_STATE_HOME", "/st"}, {"HOME", "/h"}}, "vantel", "abc", "/st/vantel/mcp_push/abc", ""},
      {{{"XDG_STATE_HOME", "rel/st"}, {"HOME", "/h"}}, "vantel", "abc", "/h/.local/state/vantel/mcp_push/abc", ""},
      {{{"HOME", "/h"}}, "razodiz", "abc", "/h/.local/state/razodiz/mcp_push/abc", ""},
      {{{"HOME", "/h"}}, "", "abc", "/h/.local/state/mcp_push/abc", ""},
      {{}, "vantel", "abc", "", "mcp_push: neither XDG_STATE_HOME nor HOME is an absolute path"},
      {{{"XDG_STATE_HOME", "a"}, {"HOME", "b"}}, "vantel", "abc", "", "mcp_push: neither XDG_STATE_HOME nor HOME is an absolute path"},
      {{{"HOME", "/h"}}, "vantel", "..", "", "mcp_push: session id \"..\" cannot name a directory"},
      {{{"HOME", "/h"}}, "vantel", ".", "", "mcp_push: session id \".\" cannot name a directory"},
      {{{"HOME", "/h"}}, "vantel", "", "", "mcp_push: session id \"\" cannot name a directory"},
      {{{"HOME", "/h"}}, "vantel", "a/b", "", "mcp_push: session id \"a/b\" cannot name a directory"},
      {{{"HOME", "/h"}}, "vantel", "a\\b", "", "mcp_push: session id \"a\\\\b\" cannot name a directory"},
  };
  for (const Case& c : cases) {
    base::Result<std::string> got = SeenDir(Env(c.env), c.app, c.sid);
    if (c.err.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().Text();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.ok()) << c.sid;
      EXPECT_EQ(got.error().Text(), c.err);
    }
  }
}

class SeenFile : public ::testing::Test {
 protected:
  std::string Dir() const { return tmp_.Join("state/vantel/mcp_push/s1"); }
  std::string Text() const { return vantel::testing::ReadFileOrEmpty(Dir() + "/seen"); }
  vantel::testing::TempDir tmp_;
};

TEST_F(SeenFile, AddMakesPrivateFileAndSkipsKnownIds) {
  Seen seen(Dir());
  EXPECT_TRUE(seen.Load().empty());  // no file: nothing, no error
  ASSERT_FALSE(seen.Add("m1"));
  ASSERT_FALSE(seen.Add("m2"));
  EXPECT_EQ(Text(), "m1\nm2\n");
  base::Result<base::FileInfo> dir = base::Stat(Dir()), file = base::Stat(Dir() + "/seen");
  ASSERT_TRUE(dir.ok() && file.ok());
  EXPECT_EQ(dir->mode, 0700u);
  EXPECT_EQ(file->mode, 0600u);
  // A listed id changes nothing, not even the file's time.
  struct timespec old[2] = {{1, 0}, {1, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (Dir() + "/seen").c_str(), old, 0), 0);
  ASSERT_FALSE(seen.Add("m1"));
  EXPECT_EQ(base::Stat(Dir() + "/seen")->mtime_ns, 1000000000);
  EXPECT_EQ(seen.Load(), (std::set<std::string>{"m1", "m2"}));
}

TEST_F(SeenFile, RemoveTakesOneIdOutAndLeavesTheRestInOrder) {
  Seen seen(Dir());
  ASSERT_FALSE(seen.Remove("m1"));  // no file: nothing to take out, nothing written
  EXPECT_FALSE(base::Stat(Dir() + "/seen")->exists);
  for (const char* id : {"m1", "m2", "m3"}) ASSERT_FALSE(seen.Add(id));
  ASSERT_FALSE(seen.Remove("m2"));
  EXPECT_EQ(Text(), "m1\nm3\n");
  ASSERT_FALSE(seen.Remove("m9"));
  EXPECT_EQ(Text(), "m1\nm3\n");
  EXPECT_EQ(base::Stat(Dir() + "/seen")->mode, 0600u);
}

TEST_F(SeenFile, KeepsTheLast1024) {
  // 1,024 ids written by earlier Adds, then the 1,025th.
  std::string full, want;
  for (int i = 1; i <= 1024; ++i) full += "id" + std::to_string(i) + "\n";
  for (int i = 2; i <= 1025; ++i) want += "id" + std::to_string(i) + "\n";
  ASSERT_FALSE(base::MkdirAll(Dir(), 0700));
  ASSERT_FALSE(base::WriteFile(Dir() + "/seen", full));
  Seen seen(Dir());
  ASSERT_FALSE(seen.Add("id1024"));  // listed: nothing changes
  EXPECT_EQ(Text(), full);
  ASSERT_FALSE(seen.Add("id1025"));
  EXPECT_EQ(Text(), want);
  EXPECT_EQ(seen.Load().size(), 1024u);
}

TEST_F(SeenFile, ReadsTrimmedIdsAndStopsAtAnOverlongLine) {
  ASSERT_FALSE(base::MkdirAll(Dir(), 0700));
  ASSERT_FALSE(base::WriteFile(Dir() + "/seen", "  a \n\n\tb\n\n" + std::string(64 * 1024 + 1, 'x') + "\nc\n"));
  Seen seen(Dir());
  base::Error err;
  EXPECT_EQ(seen.Load(&err), (std::set<std::string>{"a", "b"}));
  EXPECT_TRUE(err);
  EXPECT_TRUE(seen.Add("d"));  // a reading error changes nothing
  EXPECT_EQ(Text().substr(0, 11), "  a \n\n\tb\n\nx");
}

TEST_F(SeenFile, AFailedRenameKeepsTheOldFileAndLeavesNoTemporary) {
  Seen seen(Dir());
  ASSERT_FALSE(seen.Add("m1"));
  {
    base::ScopedRenameOverride fail([](const std::string&, const std::string&) { return base::Error::New("no rename"); });
    EXPECT_TRUE(seen.Add("m2"));
  }
  EXPECT_EQ(Text(), "m1\n");
  base::Result<std::vector<std::string>> names = base::Readdir(Dir());
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(*names, std::vector<std::string>{"seen"});
}

}  // namespace
}  // namespace seen_test
}  // namespace vantel::mcp_push
