/*
 * Checks that forgetting a session skips an empty id, removes that session's folder alone, and
 * that unusable names open no cache. The first test swaps in a recording step; the others use the
 * real cache code.
 */
#include "cli/internal/history/history_cache/history_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

#include "base/testing.h"

namespace vantel::history_cache {
namespace history_cache_test {
namespace {

TEST(ForgetHistoryCache, AnEmptyIdTouchesNothing) {
  std::vector<std::string> forgotten;
  // Replaces the real removal until the end of the test, so no file is touched here.
  ScopedForgetStep step([&](std::string_view sid) { forgotten.emplace_back(sid); });
  ForgetHistoryCache("");
  ForgetHistoryCache("abc123");
  EXPECT_EQ(forgotten, std::vector<std::string>{"abc123"});
}

// A session's cache under the channel's state folder, and the purge's
// forgetting of it: the session's folder goes, another session's stays.
TEST(HistoryCache, OpensUnderTheStateFolderAndForgetsOneSession) {
  vantel::testing::TempDir home;
  vantel::testing::ScopedEnv env_home("HOME", home.path());
  // Unset, so that a value from the surrounding environment can't lead the test out of the
  // temporary home.
  vantel::testing::ScopedEnv env_state("VANTEL_STATE_DIR", std::nullopt);
  std::shared_ptr<session_cache::Cache> w1 = OpenHistoryCache("local", "w1");
  std::shared_ptr<session_cache::Cache> w2 = OpenHistoryCache("local", "w2");
  ASSERT_NE(w1, nullptr);
  ASSERT_NE(w2, nullptr);
  // rfind at position 0 is a test for a prefix; the slash keeps a sibling folder with a longer
  // name from passing.
  EXPECT_EQ(w1->dir().rfind(HistoryCacheRoot() + "/", 0), 0u) << w1->dir();
  ASSERT_FALSE(w1->Append({{.first_line = 0, .lines = {"a", "b"}}}));
  ASSERT_FALSE(w2->Append({{.first_line = 0, .lines = {"c"}}}));
  struct stat st {};
  for (const char* f : {"transcript", "watermark", "lock"}) {
    EXPECT_EQ(::stat((w1->dir() + "/" + f).c_str(), &st), 0) << f;
  }
  ForgetHistoryCache("w1");
  EXPECT_NE(::stat(w1->dir().c_str(), &st), 0) << "the purged session's folder is gone";
  EXPECT_EQ(::stat(w2->dir().c_str(), &st), 0) << "another session's folder stays";
}

TEST(HistoryCache, NamesThatAreNoFoldersOpenNothing) {
  EXPECT_EQ(OpenHistoryCache("local", "../x"), nullptr);
  EXPECT_EQ(OpenHistoryCache("local", ""), nullptr);
}

}  // namespace
}  // namespace history_cache_test
}  // namespace vantel::history_cache
