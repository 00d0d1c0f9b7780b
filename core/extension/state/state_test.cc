/*
 * Exercises an extension's state store on a real file system: the private folder it opens, the key
 * file it writes under a lock, and the moving of files into a time-stamped area. The fixture gives
 * each test a fresh home and one opened store; the tests then change modes, links and lock files
 * behind the store's back and check what it refuses. Most errors are compared as whole texts, so
 * rewording a message in the store breaks these tests.
 */
#include "core/extension/state/state.h"

#include <sys/stat.h>

#include <thread>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/flock.h"
#include "base/testing.h"

namespace vantel::extension::state {
namespace state_test {
namespace {

const channel::Names& Production() { return channel::NamesOf(channel::Channel::kProduction); }

// Uses lstat, so a link reports its own mode and not its target's. The mask drops the file type
// and keeps the permission, set-id and sticky bits. A missing path gives 0, which fails every
// comparison made here.
uint32_t ModeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class StateStore : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = tmp_.Join("home");
    // A base::Error is true when it holds a failure, so ASSERT_FALSE around a call means that the
    // call must succeed.
    ASSERT_FALSE(base::MkdirAll(home_, 0755));
    base::Result<Store> s = Store::Open(home_, "demo", Production());
    ASSERT_TRUE(s.ok()) << s.error().Text();
    store_ = *s;
  }
  // Makes a file (and its folders) below home.
  void Put(const std::string& rel, const std::string& body = "x") {
    const std::string p = home_ + "/" + rel;
    // A failing ASSERT returns from Put only; the calling test is marked as failed but runs on.
    ASSERT_FALSE(base::MkdirAll(base::filepath::Dir(p), 0755));
    ASSERT_FALSE(base::WriteFile(p, body, 0644));
  }

  testing::TempDir tmp_;
  // One level below tmp_, so that tests can place files outside home and still have them in the
  // temporary folder.
  std::string home_;
  Store store_;
};

TEST(StateRules, KeysNamesAndHomes) {
  for (const char* k : {"a_b1", "z", "k"}) EXPECT_TRUE(IsKey(k)) << k;
  for (const char* k : {"A", "1a", "a-b", "", "a.b", "_a"}) EXPECT_FALSE(IsKey(k)) << k;
  testing::TempDir tmp;
  // Keys and extension names differ in their separator: a-b is a name but no key, while a_b is
  // refused as a name although a_b1 is a key.
  EXPECT_TRUE(Store::Open(tmp.path(), "a-b", Production()).ok());
  for (const auto& [home, name] : std::vector<std::pair<std::string, std::string>>{
           {tmp.path(), "a_b"}, {tmp.path(), ""}, {tmp.path(), "1x"}, {tmp.path() + "/", "demo"},
           {"rel/home", "demo"}, {tmp.path() + "/./x", "demo"}}) {
    // A home with a trailing slash, a relative one and one holding "/./" are refused like a bad
    // name. The error quotes both values, whichever of them was wrong.
    base::Result<Store> s = Store::Open(home, name, Production());
    ASSERT_FALSE(s.ok()) << home << " " << name;
    EXPECT_TRUE(base::Is(s.error(), kErrBadParameters));
    EXPECT_EQ(s.error().Text(), "state: bad parameters: home \"" + home + "\", extension \"" + name + "\"");
  }
}

TEST_F(StateStore, OpenMakesThePrivateFolderOnBothChannels) {
  EXPECT_EQ(store_.dir, home_ + "/.vantel/state/demo");
  EXPECT_EQ(store_.user_root, home_ + "/.vantel");
  EXPECT_EQ(ModeOf(store_.dir), 0700u);
  // Loosened on purpose, so that the second Open has a mode to correct. Both channels share one
  // state folder.
  ASSERT_FALSE(base::Chmod(store_.dir, 0755));
  base::Result<Store> beta = Store::Open(home_, "demo", channel::NamesOf(channel::Channel::kBeta));
  ASSERT_TRUE(beta.ok());
  EXPECT_EQ(beta->dir, store_.dir);
  EXPECT_EQ(ModeOf(store_.dir), 0700u);  // set again even though it existed
}

TEST_F(StateStore, SetWritesThePrivateSortedFileAndKeepsOtherKeys) {
  // Before the first Set, reading gives an empty map or no value, not an error.
  EXPECT_TRUE(store_.All()->empty());
  EXPECT_FALSE(store_.Get("k")->has_value());
  ASSERT_FALSE(store_.Set(base::Background(), "k", "v"));
  EXPECT_EQ(testing::ReadFileOrEmpty(store_.keysPath()), "{\n  \"k\": \"v\"\n}\n");
  EXPECT_EQ(ModeOf(store_.keysPath()), 0600u);
  EXPECT_EQ(ModeOf(store_.dir + "/.vantel-keys.lock"), 0600u);
  ASSERT_FALSE(store_.Set(base::Background(), "a_b1", "<&>"));
  EXPECT_EQ(testing::ReadFileOrEmpty(store_.keysPath()),
            "{\n  \"a_b1\": \"\\u003c\\u0026\\u003e\",\n  \"k\": \"v\"\n}\n");
  EXPECT_EQ(store_.Get("a_b1")->value_or(""), "<&>");
  EXPECT_EQ(store_.All()->size(), 2u);
  // No temporary file is left behind.
  EXPECT_EQ(base::Readdir(store_.dir).value(), (std::vector<std::string>{".vantel-keys.json", ".vantel-keys.lock"}));
  for (const char* bad : {"A", "1a", "a-b", ""}) {
    EXPECT_TRUE(base::Is(store_.Get(bad).error(), kErrBadParameters)) << bad;
    base::Error err = store_.Set(base::Background(), bad, "v");
    EXPECT_TRUE(base::Is(err, kErrBadParameters)) << bad;
    EXPECT_EQ(err.Text(), "state: bad parameters: key \"" + std::string(bad) + "\"");
  }
}

TEST_F(StateStore, AKeyFileOthersMayReadOrALinkIsRefused) {
  ASSERT_FALSE(store_.Set(base::Background(), "k", "v"));
  const std::string want = "state: refused: " + store_.keysPath() + " is not a regular file only the account reads";
  ASSERT_FALSE(base::Chmod(store_.keysPath(), 0640));
  EXPECT_EQ(store_.All().error().Text(), want);
  EXPECT_EQ(store_.Set(base::Background(), "k", "w").Text(), want);
  EXPECT_EQ(ModeOf(store_.keysPath()), 0640u);  // never repaired

  ASSERT_FALSE(base::Rename(store_.keysPath(), tmp_.Join("private.json")));
  // The link's target is a valid key file with mode 0600, so only the link itself can cause the
  // refusal.
  ASSERT_FALSE(base::Chmod(tmp_.Join("private.json"), 0600));
  ASSERT_FALSE(base::Symlink(tmp_.Join("private.json"), store_.keysPath()));
  EXPECT_TRUE(base::Is(store_.Get("k").error(), kErrRefused));
  EXPECT_EQ(store_.Set(base::Background(), "k", "w").Text(), want);
  // Set must not have written "w" through the link.
  EXPECT_EQ(testing::ReadFileOrEmpty(tmp_.Join("private.json")), "{\n  \"k\": \"v\"\n}\n");

  ASSERT_FALSE(base::Remove(store_.keysPath()));
  ASSERT_FALSE(base::MkdirAll(store_.keysPath(), 0700));
  EXPECT_EQ(store_.All().error().Text(), want);
  ASSERT_FALSE(base::RemoveAll(store_.keysPath()));
  // A regular file with the right mode passes the file check and fails only when decoded, because
  // a list is not a map of keys. Only the start of the message is compared; the rest is the JSON
  // codec's wording.
  ASSERT_FALSE(base::WriteFile(store_.keysPath(), "[1]", 0600));
  EXPECT_EQ(store_.All().error().Text().rfind("state: " + store_.keysPath() + ": json: cannot unmarshal", 0), 0u)
      << store_.All().error().Text();
}

// A writer holding the lock makes the next one wait, at most as long as its
// context lasts; a lock file that is a link is never opened.
TEST_F(StateStore, TheWritersLockWaitsUntilTheContextEnds) {
  const std::string lock_path = store_.dir + "/.vantel-keys.lock";
  {
    // The holder lives in the same process as the waiting Set, so the lock must conflict between
    // two holders within one process.
    base::Result<base::FileLock> held = base::FileLock::Acquire(lock_path, base::LockOptions{});
    ASSERT_TRUE(held.ok());
    auto [soon, cancel] = base::WithTimeout(base::Background(), 100 * base::kMillisecond);
    base::Error err = store_.Set(soon, "k", "v");
    // Called only after Set has returned, so the wait ends by its deadline, as the expected text
    // says, and not by cancellation.
    cancel();
    EXPECT_EQ(err.Text(), "state: lock " + lock_path + ": locked by another holder: context deadline exceeded");
    // Get answers while the lock is held, so reading does not wait for writers. The Set that timed
    // out stored nothing.
    EXPECT_FALSE(store_.Get("k")->has_value());
    // Released while a writer waits: that writer goes on.
    std::thread release([&] { (void)held->Unlock(); });
    // This context has no deadline, so Set returns only once it gets the lock. The thread may
    // unlock before or after Set starts to wait; both orders pass.
    EXPECT_FALSE(store_.Set(base::Background(), "k", "v"));
    release.join();
  }
  EXPECT_EQ(store_.Get("k")->value_or(""), "v");
  ASSERT_FALSE(base::Remove(lock_path));
  // The link's target does not exist. Opening the lock through the link with creation would make
  // it, which the last check of this test rules out.
  ASSERT_FALSE(base::Symlink(tmp_.Join("elsewhere"), lock_path));
  base::Error err = store_.Set(base::Background(), "k", "w");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text().rfind("state: open " + lock_path + ": ", 0), 0u) << err.Text();
  EXPECT_FALSE(base::Lstat(tmp_.Join("elsewhere"))->exists);
}

TEST_F(StateStore, RetireMovesIntoTheStampedAreaKeepingThePlace) {
  const base::Time now = base::Time::Date(2026, 12, 10, 7, 57, 16, 0, 3600);  // 06:57:16 UTC
  Put(".config/tool/config.toml", "cfg");
  base::Result<std::string> moved = store_.Retire(home_ + "/.config/tool/config.toml", now);
  ASSERT_TRUE(moved.ok()) << moved.error().Text();
  // The stamp is in UTC, so 07:57:16 at an offset of 3600 seconds becomes T065716Z. Below it the
  // path relative to home is kept.
  EXPECT_EQ(*moved, store_.dir + "/retired/20261210T065716Z/.config/tool/config.toml");
  EXPECT_EQ(testing::ReadFileOrEmpty(*moved), "cfg");
  EXPECT_FALSE(base::Lstat(home_ + "/.config/tool/config.toml")->exists);
  // The same path again with the same stamp: nothing is there any more.
  base::Result<std::string> again = store_.Retire(home_ + "/.config/tool/config.toml", now);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().Text(), "state: not found: " + home_ + "/.config/tool/config.toml");
  // Something at the destination already.
  Put(".config/tool/config.toml", "new");
  // The same time gives the same destination, where the first file still lies; the move is refused
  // instead of replacing it.
  EXPECT_EQ(store_.Retire(home_ + "/.config/tool/config.toml", now).error().Text(),
            "state: refused: " + home_ + "/.config/tool/config.toml is already retired at " + *moved);
  // The extension's own files other than its keys and retired area may go.
  Put(".vantel/state/demo/cache/x");
  EXPECT_TRUE(store_.Retire(home_ + "/.vantel/state/demo/cache/x", now).ok());
}

TEST_F(StateStore, RetireRefusals) {
  const base::Time now = base::Time::Date(2026, 1, 2, 3, 4, 5);
  ASSERT_FALSE(base::MkdirAll(tmp_.Join("srv/dotfiles"), 0755));
  ASSERT_FALSE(base::WriteFile(tmp_.Join("srv/dotfiles/x"), "x", 0644));
  ASSERT_FALSE(base::Symlink(tmp_.Join("srv/dotfiles"), home_ + "/dotfiles"));
  ASSERT_FALSE(base::Symlink(".", home_ + "/here"));  // a link that stays home
  Put(".vantel/config.json");
  Put(".vantel/state/other/x");
  Put(".vantel/state/demo/retired/20250101T000000Z/a");
  Put("inside/x");
  // Makes the key file exist, so that its refusal below comes from the rule and not from absence.
  ASSERT_FALSE(store_.Set(base::Background(), "k", "v"));
  // Errors for paths that lead through a link name the resolved path, and the temporary folder may
  // itself lie behind a link, so the expected texts need resolved forms.
  const std::string resolved_home = base::filepath::EvalSymlinks(home_).value();
  const std::string srv = base::filepath::EvalSymlinks(tmp_.Join("srv")).value();
  auto not_own = [&](const std::string& p) {
    return "state: refused: " + p + " is under " + home_ + "/.vantel and not the extension's own state";
  };
  struct Case {
    std::string path;
    std::string err;
  };
  // Home itself counts as outside HOME, and the extension's own folder cannot be retired as a
  // whole, only things in it. The path's form is judged before the disk: "/a/../x" is a bad
  // parameter although no folder "a" exists.
  for (const Case& c : std::vector<Case>{
           {home_, "state: refused: " + home_ + " is outside HOME"},
           {"/etc/hosts", "state: refused: /etc/hosts is outside HOME"},
           {home_ + "/dotfiles/x", "state: refused: " + srv + "/dotfiles/x is outside HOME; " + home_ +
                                       "/dotfiles links to " + tmp_.Join("srv/dotfiles")},
           {home_ + "/.vantel", not_own(home_ + "/.vantel")},
           {home_ + "/.vantel/config.json", not_own(home_ + "/.vantel/config.json")},
           {home_ + "/.vantel/state/other/x", not_own(home_ + "/.vantel/state/other/x")},
           {home_ + "/.vantel/state/demo", not_own(home_ + "/.vantel/state/demo")},
           {home_ + "/.vantel/state/demo/.vantel-keys.json", not_own(home_ + "/.vantel/state/demo/.vantel-keys.json")},
           {home_ + "/.vantel/state/demo/retired", not_own(home_ + "/.vantel/state/demo/retired")},
           {home_ + "/.vantel/state/demo/retired/20250101T000000Z/a",
            not_own(home_ + "/.vantel/state/demo/retired/20250101T000000Z/a")},
           // Through a link that stays home, the rules apply where the path lies.
           {home_ + "/here/.vantel/config.json", not_own(resolved_home + "/.vantel/config.json")},
           {home_ + "/a/../x", "state: bad parameters: \"" + home_ + "/a/../x\" is not an absolute, clean path"},
           {"relative/x", "state: bad parameters: \"relative/x\" is not an absolute, clean path"},
           {home_ + "/nofolder/x", "state: not found: " + home_ + "/nofolder/x"},
           {home_ + "/inside/none", "state: not found: " + home_ + "/inside/none"},
       }) {
    base::Result<std::string> r = store_.Retire(c.path, now);
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error().Text(), c.err) << c.path;
  }
  base::Result<std::string> out = store_.Retire(home_ + "/dotfiles/x", now);
  // The refusal also carries the link and its target as fields, with the target as written in the
  // link, not resolved.
  const OutsideHomeError* o = base::As<OutsideHomeError>(out.error());
  ASSERT_NE(o, nullptr);
  EXPECT_TRUE(base::Is(out.error(), kErrRefused));
  EXPECT_EQ(o->link, home_ + "/dotfiles");
  EXPECT_EQ(o->target, tmp_.Join("srv/dotfiles"));
  EXPECT_EQ(testing::ReadFileOrEmpty(tmp_.Join("srv/dotfiles/x")), "x");
}

}  // namespace
}  // namespace state_test
}  // namespace vantel::extension::state
