// A session's name and directory as the user sees them: the daemon's record,
// renames made elsewhere, the title and the "~" form of a directory.
#include "cli/app/session/attach_name.h"

#include <gtest/gtest.h>

#include <string>

#include "base/testing.h"
#include "cli/internal/sessions/local_session/local_session.h"

namespace vantel::app::session {
namespace attach_name_test {
namespace {

TEST(AttachName, SessionDirText) {
  struct {
    std::string dir, account, want;
  } cases[] = {
      {"/home/dev/src", "dev", "~/src"},
      {"/home/dev", "dev", "~"},
      {"/home/devops", "dev", "/home/devops"},
      {"/home/dev/", "dev", "~/"},
      {"/Users/dev/x", "dev", "~/x"},
      {"/Users/dev", "dev", "~"},
      {"/root/x", "root", "~/x"},
      {"/root", "root", "~"},
      {"/home/root", "root", "/home/root"},
      {"/home/a/b", "a/b", "/home/a/b"},
      {"/home/x\x1b[31m/y", "a/b", "/home/x?[31m/y"},
      {"/home/dev/\x07", "dev", "~/?"},
      {"/srv", "", "/srv"},
  };
  for (const auto& c : cases) EXPECT_EQ(SessionDirText(c.dir, c.account), c.want) << c.dir;
}

TEST(AttachName, AccountHomes) {
  EXPECT_EQ(AccountHomes("dev"), (std::vector<std::string>{"/home/dev", "/Users/dev"}));
  EXPECT_EQ(AccountHomes("root"), (std::vector<std::string>{"/root"}));
  EXPECT_TRUE(AccountHomes("").empty());
  EXPECT_TRUE(AccountHomes("a/b").empty());
}

TEST(AttachName, PtyInfo) {
  PtyInfo info;
  info.SetName("early");
  EXPECT_FALSE(info.Snapshot().has_value()) << "a name before the record changes nothing";
  info.Set(protocol::SessionInfo{.sid = "s1", .name = "one"});
  info.SetName("two");
  ASSERT_TRUE(info.Snapshot().has_value());
  EXPECT_EQ(info.Snapshot()->name, "two");
  EXPECT_EQ(info.Snapshot()->sid, "s1");
}

TEST(AttachName, Title) {
  // "● work" ("● razodiz — work" on beta, whose titles name the program).
  for (const auto& [connected, mark] : {std::pair{true, "\x1b]2;● "}, std::pair{false, "\x1b]2;○ "}}) {
    const std::string title = AttachTitle(connected, "work");
    EXPECT_TRUE(title.starts_with(mark)) << title;
    EXPECT_TRUE(title.ends_with("work\x07")) << title;
  }
  // The daemon's name cannot end the title early or colour it.
  const std::string t = AttachTitle(true, "a\x07\x1b]2;b\xc2\x9b");
  EXPECT_EQ(t.find('\x07'), t.size() - 1) << t;
  EXPECT_EQ(t.find("\x1b]2;b"), std::string::npos) << t;
  EXPECT_EQ(t.find("\xc2\x9b"), std::string::npos) << t;
  PtyInfo info;
  info.Set({.name = "old"});
  EXPECT_EQ(ShowName(info, "new", true), AttachTitle(true, "new"));
  EXPECT_EQ(info.Snapshot()->name, "new");
}

TEST(AttachName, FollowRemoteRename) {
  const protocol::SessionInfo listed{.sid = "s1", .name = "renamed", .name_source = "user"};
  NameSync sync;
  sync.compose_name = "renamed";
  EXPECT_EQ(FollowRemoteRename(sync, listed, nullptr), std::nullopt) << "same name";

  sync.compose_name = "mine";
  sync.rename_gen = 1;
  EXPECT_EQ(FollowRemoteRename(sync, listed, nullptr), std::nullopt) << "local rename in flight";
  EXPECT_EQ(sync.compose_name, "mine");

  sync.sync_failed = true;
  EXPECT_EQ(FollowRemoteRename(sync, listed, nullptr), "renamed") << "the local rename failed";
  EXPECT_EQ(sync.compose_name, "renamed");
  EXPECT_TRUE(sync.synced.load());
  EXPECT_FALSE(sync.sync_failed.load());

  // Once settled, a later remote rename is taken too.
  EXPECT_EQ(FollowRemoteRename(sync, {.name = "third"}, nullptr), "third");
}

TEST(AttachName, FollowRemoteRenameUpdatesTheLocalRecord) {
  vantel::testing::TempDir tmp;
  vantel::testing::ScopedEnv env("VANTEL_STATE_DIR", tmp.path());
  auto local = local_session::Create("", "gw", "dev", "before", 1, "s1", "/sock");
  ASSERT_TRUE(local.ok());
  NameSync sync;
  sync.compose_name = "before";
  ASSERT_EQ(FollowRemoteRename(sync, {.sid = "s1", .name = "after", .name_source = "auto"}, local->get()),
            "after");
  auto reopened = local_session::Open("", (*local)->meta().LocalID);
  ASSERT_TRUE(reopened.ok());
  EXPECT_EQ((*reopened)->meta().Name, "after");
  EXPECT_EQ((*reopened)->meta().NameSource, "auto");
  EXPECT_EQ((*reopened)->meta().SyncedPtyName, "after");
}

}  // namespace
}  // namespace attach_name_test
}  // namespace vantel::app::session
