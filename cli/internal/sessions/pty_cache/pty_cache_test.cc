/*
 * Runs Path, Save and Load against real files under a temporary home folder. Expected paths are
 * mostly built from the same build_channel names the code uses, so the tests hold on more than one
 * channel. They go from the round trip and file form, through missing and broken files, to failed
 * saves, concurrent saves and refused keys. Several end by listing the cache folder, where a
 * leftover temporary file would show.
 */
#include "cli/internal/sessions/pty_cache/pty_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "base/clock.h"
#include "base/files.h"
#include "base/json.h"
#include "base/testing.h"
#include "cli/internal/config/build_channel/build_channel.h"

namespace vantel::pty_cache {
namespace pty_cache_test {
namespace {

using base::filepath::Join;

// Gives each test its own HOME, so no test sees a list another one saved.
class Cache : public ::testing::Test {
 protected:
  Cache() : home_("HOME", tmp_.path()) {}

  static std::string Folder() { return Join(build_channel::UserDir(), build_channel::StateName("pty_cache.d")); }

  // The first session fills nested and raw JSON fields, while the second leaves most at their
  // defaults and has a name with UTF-8 and markup characters. Each call returns equal data, so a
  // test can call it again for the expected value.
  static std::vector<protocol::SessionInfo> List() {
    protocol::SessionInfo a;
    a.sid = "0a11";
    a.name = "main";
    a.name_source = "user";
    a.shell = "bash";
    a.shell_info = base::json::Raw(R"({"name":"bash","v":[1,2]})");
    a.cols = 120;
    a.rows = 40;
    a.created_at = 1765000000;
    a.state = "running";
    a.alive = true;
    protocol::SessionWriter w;
    w.device = "laptop";
    w.fp = "SHA256:abc";
    a.writer = w;
    a.connections = {protocol::SessionConnection{.device = "phone", .since = 17}};
    protocol::SessionInfo b;
    b.sid = "0b22";
    b.name = "caf\xc3\xa9 <&>";
    return {a, b};
  }

  // Lists are compared as JSON text, which covers nested fields and prints readably on failure.
  static std::string Text(const std::vector<protocol::SessionInfo>& list) { return *base::json::Marshal(list); }

  // Must stay declared before home_: members are initialised in this order, and home_ needs the
  // folder's path.
  testing::TempDir tmp_;
  testing::ScopedEnv home_;
};

TEST_F(Cache, SavedListLoadsBackEqual) {
  // A fixed clock makes the saved time an exact number to compare.
  base::FakeClock clock(base::Time::FromUnix(1765432100));
  base::ScopedDefaultClock use(clock);
  const mode_t old = ::umask(0);  // the modes hold whatever the umask
  base::Error err = Save("SHA256:gw+1", List());
  ::umask(old);
  // Checked only after the umask is restored, since a failed ASSERT leaves the test at once and
  // the umask belongs to the whole process.
  ASSERT_TRUE(err.ok()) << err.Text();

  const std::string path = Join(Folder(), "SHA256:gw+1.json");
  EXPECT_EQ(*Path("SHA256:gw+1"), path);
  EXPECT_EQ(base::Stat(path)->mode, 0600u);
  EXPECT_EQ(base::Stat(Folder())->mode, 0700u);
  const std::string text = testing::ReadFileOrEmpty(path);
  // These two checks pin the layout on disk: two-space indent, sessions first, cached_at last and
  // no newline at the end.
  EXPECT_TRUE(text.starts_with("{\n  \"sessions\": [\n    {\n      \"sid\": \"0a11\",\n")) << text;
  EXPECT_TRUE(text.ends_with("\n  ],\n  \"cached_at\": 1765432100\n}")) << text;

  base::Result<Cached> got = Load("SHA256:gw+1");
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(got->cached_at, 1765432100);
  ASSERT_EQ(got->sessions.size(), 2u);
  EXPECT_EQ(Text(got->sessions), Text(List()));
  EXPECT_EQ(got->sessions[1].name, "caf\xc3\xa9 <&>");

  // A later save replaces the list whole; nothing is left beside it.
  ASSERT_TRUE(Save("SHA256:gw+1", {List()[1]}).ok());
  EXPECT_EQ(Text(Load("SHA256:gw+1")->sessions), Text({List()[1]}));
  EXPECT_EQ(*base::Readdir(Folder()), std::vector<std::string>{"SHA256:gw+1.json"});
}

TEST_F(Cache, NeverSavedIsNoError) {
  base::Result<Cached> got = Load("gw");
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_TRUE(got->sessions.empty());
  EXPECT_EQ(got->cached_at, 0);
}

TEST_F(Cache, EmptyKeyIsTheSingleFile) {
  ASSERT_TRUE(Save("", List()).ok());
  const std::string single = Join(build_channel::UserDir(), build_channel::StateName("pty_cache.json"));
  EXPECT_EQ(*Path(""), single);
  EXPECT_TRUE(base::Stat(single)->is_reg);
  // Saving under the empty key must not create the folder for the gateways' files.
  EXPECT_FALSE(base::Stat(Folder())->exists);
  EXPECT_EQ(Text(Load("")->sessions), Text(List()));
  EXPECT_TRUE(Load("gw")->sessions.empty());  // the gateways' files are apart
}

TEST_F(Cache, ChannelNames) {
  // Both names take the build channel's form; on beta ".beta" goes before the
  // extension. The beta build runs this test too.
  const bool beta = build_channel::Text() == "beta";
  const std::string dir = build_channel::UserDir();
  EXPECT_EQ(*Path("gw"), Join(dir, beta ? "pty_cache.beta.d" : "pty_cache.d", "gw.json"));
  EXPECT_EQ(*Path(""), Join(dir, beta ? "pty_cache.beta.json" : "pty_cache.json"));
}

TEST_F(Cache, TextThatIsNotJSONIsAParseError) {
  const std::string path = *Path("gw");
  // No Save has run in this test, so the folder has to be made by hand.
  ASSERT_TRUE(base::MkdirAll(Folder()).ok());
  // Three kinds of damage: no JSON at all, JSON cut off in the middle, and complete JSON with the
  // wrong type for a field.
  for (std::string bad : {"not json", "{\"sessions\": [", "{\"sessions\": 5}"}) {
    ASSERT_TRUE(base::WriteFile(path, bad).ok());
    base::Result<Cached> got = Load("gw");
    ASSERT_FALSE(got.ok()) << bad;
    EXPECT_TRUE(got.error().Text().starts_with("pty_cache: parse " + path + ": ")) << got.error().Text();
    ASSERT_EQ(got.error().Causes().size(), 1u);  // the decoder's error, kept
    // Rebuilds the whole message from its cause, so nothing may be added or lost between prefix
    // and decoder text.
    EXPECT_EQ(got.error().Text(), "pty_cache: parse " + path + ": " + got.error().Causes()[0].Text());
  }
}

// A path that exists but can't be read as a file must not pass for an empty cache, nor for a parse
// error.
TEST_F(Cache, OtherReadErrorsAreReturned) {
  const std::string path = *Path("gw");
  ASSERT_TRUE(base::MkdirAll(path).ok());  // a folder where the file belongs
  base::Result<Cached> got = Load("gw");
  ASSERT_FALSE(got.ok());
  EXPECT_FALSE(got.error().Text().starts_with("pty_cache: parse")) << got.error().Text();
}

TEST_F(Cache, FailedRenameLeavesNoTemporary) {
  ASSERT_TRUE(Save("gw", List()).ok());
  // The target becomes a non-empty folder, which no rename of a file can
  // replace (a mode would not stop root).
  const std::string path = *Path("gw");
  ASSERT_TRUE(base::Remove(path).ok());
  ASSERT_TRUE(base::MkdirAll(Join(path, "inner")).ok());
  base::Error err = Save("gw", List());
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(*base::Readdir(Folder()), std::vector<std::string>{"gw.json"}) << "a .pty_cache-* file was left";
  // The failed save must also leave alone what stood in its way.
  EXPECT_TRUE(base::Stat(Join(path, "inner"))->is_dir);
}

TEST_F(Cache, FailedSaveKeepsThePreviousList) {
  ASSERT_TRUE(Save("gw", List()).ok());
  {
    // The override ends with this block, before the list is checked. Renaming is the last step of
    // a save, so failing there shows that the old file is untouched until then.
    base::ScopedRenameOverride fail([](const std::string&, const std::string&) {
      return base::MakeError("rename: injected failure");
    });
    base::Error err = Save("gw", {});
    // Save hands the error on with no prefix of its own.
    EXPECT_EQ(err.Text(), "rename: injected failure");
  }
  EXPECT_EQ(Text(Load("gw")->sessions), Text(List()));
  EXPECT_EQ(*base::Readdir(Folder()), std::vector<std::string>{"gw.json"});
}

TEST_F(Cache, ReadersSeeWholeListsWhileOthersSave) {
  // Lists of different lengths, large enough that a torn file would show.
  std::vector<std::vector<protocol::SessionInfo>> lists;
  for (int n : {50, 120, 300}) {
    std::vector<protocol::SessionInfo> l;
    for (int i = 0; i < n; ++i) {
      protocol::SessionInfo s = List()[0];
      s.sid = std::to_string(n) + "-" + std::to_string(i);
      l.push_back(s);
    }
    lists.push_back(std::move(l));
  }
  // One list is in place before any thread starts, so a read that finds 0 sessions is a failure
  // and not an early start.
  ASSERT_TRUE(Save("gw", lists[0]).ok());
  std::atomic<int> writers_left{static_cast<int>(lists.size())};
  std::vector<std::thread> writers;
  for (const auto& l : lists) {
    // Each thread keeps a reference into lists, which must not change until the threads are
    // joined.
    writers.emplace_back([&writers_left, &l] {
      for (int i = 0; i < 20; ++i) EXPECT_TRUE(Save("gw", l).ok());
      --writers_left;
    });
  }
  int reads = 0;
  // The second condition forces at least one read even if the writers are done before the loop
  // begins.
  while (writers_left > 0 || reads == 0) {
    base::Result<Cached> got = Load("gw");
    ASSERT_TRUE(got.ok()) << got.error().Text();
    const std::size_t n = got->sessions.size();
    // Each length belongs to one writer, so any other count would mean a mixed or partial list.
    EXPECT_TRUE(n == 50 || n == 120 || n == 300) << n;
    ++reads;
  }
  for (std::thread& t : writers) t.join();
  EXPECT_EQ(*base::Readdir(Folder()), std::vector<std::string>{"gw.json"});
}

TEST_F(Cache, UnsafeKeysNameNoFile) {
  // Planted where "../x" would lead, so a load that followed the key would find it.
  ASSERT_TRUE(base::MkdirAll(Folder()).ok());
  ASSERT_TRUE(base::WriteFile(Join(build_channel::UserDir(), "x.json"), R"({"sessions":[{"sid":"planted"}]})").ok());
  // Both listings are taken after the planting, so any difference at the end comes from the calls
  // in the loop.
  const std::vector<std::string> before_user = *base::Readdir(build_channel::UserDir());
  const std::vector<std::string> before_home = *base::Readdir(tmp_.path());
  // The explicit length 3 keeps the zero byte inside the key; without it the string would end
  // after "x".
  for (std::string key : {std::string("../x"), std::string("a/b"), std::string("."), std::string(".."),
                          std::string(".x"), std::string("x\0y", 3), std::string("x\ny")}) {
    base::Error err = Save(key, List());
    EXPECT_TRUE(base::Is(err, kErrUnsafeKey)) << key << ": " << err.Text();
    EXPECT_FALSE(Path(key).ok()) << key;
    base::Result<Cached> got = Load(key);
    // The same key that fails in Save and Path loads as an empty list without an error.
    ASSERT_TRUE(got.ok()) << key << ": " << got.error().Text();
    EXPECT_TRUE(got->sessions.empty()) << key;
  }
  EXPECT_EQ(Save("../x", {}).Text(), R"(pty_cache: unsafe route key "../x": not one safe file name)");
  EXPECT_EQ(*base::Readdir(build_channel::UserDir()), before_user);
  EXPECT_EQ(*base::Readdir(tmp_.path()), before_home);
  // The folder existed and was empty throughout, so even a temporary file from a refused save
  // would show here.
  EXPECT_TRUE(base::Readdir(Folder())->empty());
}

}  // namespace
}  // namespace pty_cache_test
}  // namespace vantel::pty_cache
