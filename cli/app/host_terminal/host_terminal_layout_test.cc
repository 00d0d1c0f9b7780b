#include "cli/app/host_terminal/host_terminal_layout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "base/files.h"
#include "base/testing.h"
#include "cli/app/host_terminal/host_terminal_test_fixture.h"

namespace vantel::app::host_terminal {
namespace host_terminal_layout_test {
namespace {

using ::testing::ElementsAre;

std::vector<std::string> labels(const LayoutStore& s) {
  std::vector<std::string> out;
  for (const auto& [label, layouts] : s.groups) {
    std::string names;
    for (const Layout& l : layouts) names += (names.empty() ? "" : ",") + l.name;
    out.push_back(label + ":" + names);
  }
  return out;
}

// lab's id for the older labels that name it; none for the others.
LayoutView viewOf(const std::string& box, bool own, base::Writer* out = nullptr) {
  return LayoutView{.box = box,
                    .own = own,
                    .resolve = [](const std::string& label, const std::string&) -> std::pair<std::string, bool> {
                      if (label.ends_with("@lab")) return {"1a2b3c4d", true};
                      if (label.ends_with("@zed")) return {"3c4d5e6f", true};
                      return {"", false};
                    },
                    .out = out};
}

constexpr const char* kFile = R"({
  "groups": {"alice@lab": [{"name": "old-web", "order": 1}], "bob@lab": [{"name": "b"}],
             "unorganized": [{"name": "u"}], "carol@nowhere": [{"name": "c"}], "dave@zed": [{"name": "d"}]},
  "boxes": {"1a2b3c4d": {"alice": [{"name": "web", "order": 2, "tree": {"dir": "h", "ratio": 0.5,
                                    "a": {"sid": "s1"}, "b": {"sid": "s2"}}, "token": "t"}]}},
  "version": 3})";

TEST(HostTerminalLayout, ProjectionIntoViews) {
  LayoutStore s;
  ASSERT_FALSE(s.Decode(kFile));
  ASSERT_TRUE(s.boxes);

  // Inside lab's view: the boxes entry wins for alice, the older bob@lab
  // shows as bob, and labels of other boxes or none are not seen.
  TextSink warn;
  LayoutStore lab = s.InView(viewOf("1a2b3c4d", false, &warn));
  EXPECT_THAT(labels(lab), ElementsAre("alice:web", "bob:b"));
  EXPECT_EQ(lab.proj.box, "1a2b3c4d");
  EXPECT_EQ(lab.proj.users.at("bob"), "bob");
  EXPECT_EQ(lab.proj.users.at("alice"), "alice");
  EXPECT_NE(warn.text.find(" trell layout: the layouts of carol@nowhere match no configured box; kept as saved\n"),
            std::string::npos)
      << warn.text;

  // On the main server (an own box id) every older label stays visible as
  // saved; the boxes entries are not.
  LayoutStore main = s.InView(viewOf("0000000a", true));
  EXPECT_THAT(labels(main),
              ElementsAre("alice@lab:old-web", "bob@lab:b", "carol@nowhere:c", "dave@zed:d", "unorganized:u"));
  // Another box's view sees none of lab's.
  EXPECT_THAT(labels(s.InView(viewOf("3c4d5e6f", false))), ElementsAre("dave:d"));
  // Without a box the store is seen as saved.
  EXPECT_EQ(labels(s.InView(viewOf("", true))), labels(s));
}

TEST(HostTerminalLayout, SavedLayoutsOwnTheirWindows) {
  LayoutStore s;
  ASSERT_FALSE(s.Decode(kFile));
  LayoutStore lab = s.InView(viewOf("1a2b3c4d", false));
  const SyncWindow web{.id = "w1", .label = "web"};
  const SyncWindow other{.id = "w2", .label = "other"};
  EXPECT_TRUE(lab.OwnsWindow(SyncGroup{.label = "alice"}, web));
  EXPECT_TRUE(lab.OwnsWindow(SyncGroup{.label = "vantel:alice"}, web));
  EXPECT_FALSE(lab.OwnsWindow(SyncGroup{.label = "alice"}, other));
  EXPECT_FALSE(lab.OwnsWindow(SyncGroup{.label = "nobody"}, web));
  EXPECT_FALSE(s.InView(viewOf("0000000a", true)).OwnsWindow(SyncGroup{.label = "alice"}, web))
      << "a box's entry is not seen on the main server";
}

TEST(HostTerminalLayout, OnlyARegularFileOfBoundedSizeIsRead) {
  vantel::testing::TempDir tmp;
  const std::string path = tmp.Join("trell-layouts.json");
  EXPECT_TRUE(ReadLayouts(path).groups.empty()) << "absent";
  ASSERT_FALSE(base::WriteFile(path, kFile, 0600));
  EXPECT_EQ(ReadLayouts(path).groups.size(), 5u);

  struct Case {
    std::string what, bytes;
  } cases[] = {
      {"null", "null"},
      {"an array", "[1]"},
      {"malformed", "{\"groups\": "},
      {"a wrong member type", R"({"groups": {"a": [{"name": 5}]}})"},
      {"too large", std::string(kMaxLayoutsFile + 1, ' ')},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(base::WriteFile(path, c.bytes, 0600));
    LayoutStore s = ReadLayouts(path);
    EXPECT_TRUE(s.groups.empty()) << c.what;
    EXPECT_FALSE(s.boxes) << c.what;
  }
  // A link to a device or a FIFO reads as no layouts, without hanging.
  ASSERT_FALSE(base::Remove(path));
  ASSERT_FALSE(base::Symlink("/dev/zero", path));
  EXPECT_TRUE(ReadLayouts(path).groups.empty());
  ASSERT_FALSE(base::Remove(path));
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  EXPECT_TRUE(ReadLayouts(path).groups.empty());
}

// A layout's tree is a split node; a tree of any other shape, in a box's
// entry as in a group's, makes the file malformed: no saved layouts.
TEST(HostTerminalLayout, ATreeThatIsNoSplitNodeReadsAsNoLayouts) {
  vantel::testing::TempDir tmp;
  const std::string path = tmp.Join("trell-layouts.json");
  std::string deep = R"({"sid":"s"})";
  for (int i = 0; i < 20; ++i) deep = R"({"dir":"h","a":)" + deep + "}";
  std::string too_deep = R"({"sid":"s"})";
  for (int i = 0; i < 100; ++i) too_deep = R"({"b":)" + too_deep + "}";
  struct Case {
    std::string tree;
    bool read;
  } cases[] = {
      {R"({"dir":"v","ratio":0.25,"a":{"sid":"s1"},"b":{"dir":"h","a":{"sid":"s2"},"b":null}})", true},
      {"null", true},
      {"{}", true},
      {deep, true},
      {R"("oops")", false},
      {"[]", false},
      {R"({"dir":5})", false},
      {R"({"ratio":"half"})", false},
      {R"({"a":[1,2]})", false},
      {R"({"a":{"b":{"sid":7}}})", false},
      {too_deep, false},
  };
  for (const Case& c : cases) {
    for (const std::string& file :
         {R"({"groups":{"g":[{"name":"web","tree":)" + c.tree + "}]}}",
          R"({"groups":{"g":[{"name":"x"}]},"boxes":{"1a2b3c4d":{"alice":[{"name":"web","tree":)" + c.tree +
              "}]}}}"}) {
      SCOPED_TRACE(file);
      ASSERT_FALSE(base::WriteFile(path, file, 0600));
      LayoutStore s = ReadLayouts(path);
      EXPECT_EQ(s.groups.size(), c.read ? 1u : 0u);
      EXPECT_EQ(s.boxes.has_value(), c.read && file.find("boxes") != std::string::npos);
    }
  }
}

TEST(HostTerminalLayout, TheFileLiesBesideTheSyncCache) {
  vantel::testing::ScopedEnv home("HOME", "/home/h");
  EXPECT_EQ(DefaultSyncCachePath(), "/home/h/.local/state/vantel/trell-sync.json");
  EXPECT_EQ(DefaultLayoutPath(), "/home/h/.local/state/vantel/trell-layouts.json");
}

}  // namespace
}  // namespace host_terminal_layout_test
}  // namespace vantel::app::host_terminal
