/*
 * Checks both helpers under a HOME set by each test, so the results do not depend on the account
 * running them.
 */
#include "cli/internal/transfers/transfer_paths/transfer_paths.h"

#include <gtest/gtest.h>

#include "base/testing.h"

namespace vantel::transfer_paths {
namespace transfer_paths_test {
namespace {

TEST(TildePath, HomeFolderBecomesTilde) {
  vantel::testing::ScopedEnv home("HOME", "/home/alice");
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {
      {"/home/alice/.vantel/vantel.json", "~/.vantel/vantel.json"},
      {"/home/alice/x", "~/x"},
      {"/home/alicex/y", "/home/alicex/y"},  // a sibling folder is not under home
      {"/etc/passwd", "/etc/passwd"},
      {"relative/path", "relative/path"},
  };
  // The path is printed with a failure to show which row broke; the remaining rows still run.
  for (const Case& c : cases) EXPECT_EQ(TildePath(c.path), c.want) << c.path;
}

// The home is trimmed before one slash is added; a prefix of "/home/bob//" would not match this
// path.
TEST(TildePath, TrailingSlashOnHomeIsIgnored) {
  vantel::testing::ScopedEnv home("HOME", "/home/bob/");
  EXPECT_EQ(TildePath("/home/bob/a"), "~/a");
}

// Only the last element decides, so a bare ".vantel" is not shared, while "///" is trimmed to
// nothing and counts as the root folder.
TEST(UploadRootShared, LastElementAgainstPerUserFolder) {
  vantel::testing::ScopedEnv home("HOME", "/home/alice");
  struct Case {
    const char* root;
    bool want;
  } cases[] = {
      {"", false},
      {"/home/alice/.vantel", false},
      {"/home/alice/.vantel///", false},
      {"/srv/uploads", true},
      {"/", true},
      {"///", true},
      {".vantel", false},
  };
  for (const Case& c : cases) EXPECT_EQ(UploadRootShared(c.root), c.want) << c.root;
}

}  // namespace
}  // namespace transfer_paths_test
}  // namespace vantel::transfer_paths
