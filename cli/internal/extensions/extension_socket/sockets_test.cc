// Add, Remove and List over a real home folder, with launchctl played by a
// script that logs its arguments and answers as told (testdata/launchctl).
#include "cli/internal/extensions/extension_socket/sockets.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/flock.h"
#include "base/strings.h"
#include "base/testing.h"
#include "cli/internal/extensions/extension_socket/plist.h"

namespace vantel::extension_socket {
namespace sockets_test {
namespace {

class SocketsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(base::MkdirAll(home_.Join("bin"), 0755));
    ASSERT_FALSE(base::WriteFile(home_.Join("bin/vantel"), "#!/bin/sh\n", 0755));
    ASSERT_FALSE(base::MkdirAll(lc_.path(), 0700));
    ASSERT_EQ(::symlink((vantel::testing::SourceDir() + "/cli/internal/extensions/extension_socket/testdata/launchctl").c_str(),
                        lc_.Join("launchctl").c_str()),
              0);
    s_.paths = Paths{.Home = home_.path(), .Dir = ".vantel", .Client = "vantel", .Beta = false};
    s_.UID = 501;
    s_.launchd = std::make_shared<Launchctl>(lc_.Join("launchctl"));
    s_.Bin = home_.Join("bin/vantel");
    s_.Now = [this] { return now_; };
  }

  // launchctl's answer to one operation: bootstrap, bootout, gui or loaded.
  void Answer(const std::string& op, int code, const std::string& out = "") {
    ASSERT_FALSE(base::WriteFile(lc_.Join(op + ".code"), std::to_string(code), 0600));
    ASSERT_FALSE(base::WriteFile(lc_.Join(op + ".out"), out, 0600));
  }
  std::vector<std::string> Calls() const {
    base::Result<std::string> log = base::ReadFile(lc_.Join("log"));
    if (!log.ok()) return {};
    std::vector<std::string> lines = base::strings::Split(base::strings::TrimSuffix(*log, "\n"), "\n");
    return lines;
  }
  std::string Golden(const std::string& name) const {
    base::Result<std::string> text =
        base::ReadFile(vantel::testing::SourceDir() + "/cli/internal/extensions/extension_socket/testdata/" + name);
    EXPECT_TRUE(text.ok());
    return base::strings::ReplaceAll(text.ok() ? *text : "", "@HOME@", home_.path());
  }
  std::string Read(const std::string& rel) const {
    base::Result<std::string> text = base::ReadFile(home_.Join(rel));
    return text.ok() ? *text : "<" + text.error().Text() + ">";
  }

  vantel::testing::TempDir home_;
  vantel::testing::TempDir lc_;
  Sockets s_;
  base::Time now_ = base::Time::Date(2026, 3, 1, 12, 0, 0, 500'000'000);
};

TEST_F(SocketsTest, AddWritesTheIndexAndTheAgentAndLoadsIt) {
  base::Result<Added> a = s_.Add(base::Background(), "demo", "me@local");
  ASSERT_TRUE(a.ok()) << a.error().Text();
  EXPECT_FALSE(a->hashed);
  EXPECT_FALSE(a->refreshed);
  EXPECT_EQ(a->row.Path, home_.Join(".vantel/ext/demo/me@local.sock"));
  EXPECT_EQ(Read(".vantel/ext/sockets.json"), Golden("sockets.golden.json"));
  const std::string plist = "Library/LaunchAgents/" + a->row.Label + ".plist";
  EXPECT_EQ(Read(plist), Golden("agent.golden.plist"));
  base::Result<base::FileInfo> folder = base::Stat(home_.Join(".vantel/ext/demo"));
  ASSERT_TRUE(folder.ok());
  EXPECT_EQ(folder->mode & 0777, 0700u);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"print gui/501", "bootout gui/501/" + a->row.Label,
                                               "bootstrap gui/501 " + home_.Join(plist)}));

  // Again: the same row refreshed, with a newer time.
  now_ = now_.Add(std::chrono::seconds(1));
  base::Result<Added> again = s_.Add(base::Background(), "demo", "me@local");
  ASSERT_TRUE(again.ok()) << again.error().Text();
  EXPECT_TRUE(again->refreshed);
  EXPECT_EQ(Read(".vantel/ext/sockets.json"),
            base::strings::ReplaceAll(Golden("sockets.golden.json"), "12:00:00.5Z", "12:00:01.5Z"));

  // An address that cannot be a file name gets a hashed name in the folder.
  base::Result<Added> relay = s_.Add(base::Background(), "demo", "me@box#r1");
  ASSERT_TRUE(relay.ok()) << relay.error().Text();
  EXPECT_TRUE(relay->hashed);
  EXPECT_EQ(relay->row.Path,
            home_.Join(".vantel/ext/" + AddressHash("demo", "me@box#r1").substr(0, 16) + ".sock"));
  base::Result<std::vector<Status>> list = s_.List(base::Background(), "");
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].Address, "me@box#r1");
}

TEST_F(SocketsTest, AFailedLoadTakesTheRowOutAgain) {
  // A home whose Library is a link: the agent's folder is refused.
  ASSERT_FALSE(base::MkdirAll(home_.Join("elsewhere"), 0755));
  ASSERT_EQ(::symlink(home_.Join("elsewhere").c_str(), home_.Join("Library").c_str()), 0);
  base::Result<Added> a = s_.Add(base::Background(), "demo", "me@local");
  ASSERT_FALSE(a.ok());
  EXPECT_TRUE(base::Is(a.error(), kErrUnsafePath));
  EXPECT_EQ(a.error().Text(), "unsafe path: " + home_.Join("Library") + " is a symlink");
  EXPECT_EQ(Read(".vantel/ext/sockets.json"), "{\n  \"v\": 1,\n  \"sockets\": null\n}\n");
  ASSERT_EQ(::unlink(home_.Join("Library").c_str()), 0);

  // launchd refuses: the plist goes too.
  Answer("bootstrap", 5, "Bootstrap failed: 5: Input/output error\n");
  base::Result<Added> refused = s_.Add(base::Background(), "demo", "me@local");
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(base::Is(refused.error(), kErrLaunchdRefused));
  EXPECT_NE(refused.error().Text().find("Bootstrap failed: 5: Input/output error; its plist was removed"),
            std::string::npos)
      << refused.error().Text();
  EXPECT_FALSE(base::Lstat(home_.Join("Library/LaunchAgents/" + std::string("dev.vantel.ext.demo.e334e1e2496e.plist")))
                   ->exists);
}

TEST_F(SocketsTest, RefusalsBeforeAnythingIsMade) {
  Answer("gui", 113, "Bad request.\n");
  base::Result<Added> a = s_.Add(base::Background(), "demo", "me@local");
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().Text(), "ext socket add needs a desktop login on this Mac (gui/501)");
  EXPECT_FALSE(base::Lstat(home_.Join(".vantel/ext"))->exists);

  // An index of another version is not read as this one.
  Answer("gui", 0);
  ASSERT_FALSE(base::MkdirAll(home_.Join(".vantel/ext"), 0700));
  ASSERT_FALSE(base::WriteFile(home_.Join(".vantel/ext/sockets.json"), R"({"v": 2, "sockets": []})", 0600));
  base::Result<Added> v2 = s_.Add(base::Background(), "demo", "me@local");
  ASSERT_FALSE(v2.ok());
  EXPECT_EQ(v2.error().Text(), home_.Join(".vantel/ext/sockets.json") + " is not a v1 socket index");
  EXPECT_FALSE(s_.List(base::Background(), "").ok());
}

TEST_F(SocketsTest, ListMarksStaleRowsAndRemoveUndoesAdd) {
  EXPECT_TRUE(s_.List(base::Background(), "")->empty());
  EXPECT_FALSE(base::Lstat(home_.Join(".vantel/ext"))->exists);  // listing makes nothing
  ASSERT_TRUE(s_.Add(base::Background(), "demo", "me@local").ok());
  ASSERT_TRUE(s_.Add(base::Background(), "notes", "me@local").ok());

  base::Result<std::vector<Status>> fresh = s_.List(base::Background(), "demo");
  ASSERT_TRUE(fresh.ok());
  ASSERT_EQ(fresh->size(), 1u);
  EXPECT_TRUE((*fresh)[0].Loaded);
  EXPECT_FALSE((*fresh)[0].Socket);
  EXPECT_FALSE((*fresh)[0].Stale);

  // The program the agents run moved; one agent's plist is gone.
  ASSERT_FALSE(base::Remove(home_.Join("bin/vantel")));
  Answer("loaded", 113);
  base::Result<std::vector<Status>> moved = s_.List(base::Background(), "");
  ASSERT_TRUE(moved.ok());
  ASSERT_EQ(moved->size(), 2u);
  EXPECT_TRUE((*moved)[0].Stale);
  EXPECT_FALSE((*moved)[0].Loaded);
  ASSERT_FALSE(base::WriteFile(home_.Join("bin/vantel"), "#!/bin/sh\n", 0755));
  ASSERT_FALSE(base::Remove(home_.Join("Library/LaunchAgents/" + (*moved)[1].Label + ".plist")));
  moved = s_.List(base::Background(), "");
  ASSERT_TRUE(moved.ok());
  EXPECT_FALSE((*moved)[0].Stale);
  EXPECT_TRUE((*moved)[1].Stale);
  // A box that no longer resolves.
  s_.Resolves = [](std::string_view) { return false; };
  EXPECT_TRUE((*s_.List(base::Background(), "demo"))[0].Stale);
  s_.Resolves = nullptr;

  Removed r = s_.Remove(base::Background(), "demo", "me@local");
  EXPECT_TRUE(r.removed);
  EXPECT_FALSE(r.error) << r.error.Text();
  EXPECT_FALSE(base::Lstat(home_.Join("Library/LaunchAgents/" + (*moved)[0].Label + ".plist"))->exists);
  Removed none = s_.Remove(base::Background(), "demo", "me@local");
  EXPECT_FALSE(none.removed);
  EXPECT_FALSE(none.error);
  ASSERT_EQ(s_.List(base::Background(), "")->size(), 1u);
}

TEST_F(SocketsTest, TheFolderLockIsWaitedForUntilTheContextEnds) {
  ASSERT_FALSE(base::MkdirAll(home_.Join(".vantel/ext"), 0700));
  auto held = base::FileLock::Acquire(home_.Join(".vantel/ext/.lock"), base::LockOptions{});
  ASSERT_TRUE(held.ok());
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  base::Result<std::vector<Status>> list = s_.List(ctx, "");
  ASSERT_FALSE(list.ok());
  EXPECT_TRUE(base::Is(list.error(), base::kLockHeld)) << list.error().Text();
}

TEST(Plist, XMLTextEscapesWhatXMLDoesNotAllow) {
  EXPECT_EQ(XMLText("a&b<c>\"d'e\tf\ng\rh"), "a&amp;b&lt;c&gt;&#34;d&#39;e&#x9;f&#xA;g&#xD;h");
  EXPECT_EQ(XMLText(std::string("x\x01y\xffz")), "x\xEF\xBF\xBDy\xEF\xBF\xBDz");
  EXPECT_EQ(XMLText("é✓"), "é✓");
}

TEST(SocketPaths, PlainHashedOrTooLong) {
  Paths p{.Home = "/h", .Dir = ".vantel", .Client = "vantel", .Beta = false};
  EXPECT_EQ(p.SocketFor("demo", "me@box")->path, "/h/.vantel/ext/demo/me@box.sock");
  EXPECT_TRUE(p.SocketFor("demo", ".me@box")->hashed);
  EXPECT_TRUE(p.SocketFor("demo", "me@box#r1")->hashed);
  Paths beta = p;
  beta.Beta = true;
  beta.Client = "razodiz";
  EXPECT_EQ(beta.DialLog("demo"), "/h/.vantel/beta/ext/demo/dial.log");
  EXPECT_EQ(beta.LabelPrefix(), "dev.vantel.beta");
  // A plain path of 104 bytes takes the hashed name.
  const std::string long_box = "me@" + std::string(76, 'b');
  ASSERT_EQ(("/h/.vantel/ext/demo/" + long_box + ".sock").size(), 104u);
  EXPECT_TRUE(p.SocketFor("demo", long_box)->hashed);
  EXPECT_FALSE(p.SocketFor("demo", long_box.substr(1))->hashed);
  Paths deep = p;
  deep.Home = "/" + std::string(90, 'h');
  base::Result<SocketPath> none = deep.SocketFor("demo", "me@box#r1");
  ASSERT_FALSE(none.ok());
  EXPECT_NE(none.error().Text().find("bytes; a unix socket path holds at most 103"), std::string::npos);
}

}  // namespace
}  // namespace sockets_test
}  // namespace vantel::extension_socket
