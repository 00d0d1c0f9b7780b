/*
 * Swaps in a recording step and checks that an empty id never reaches it, while "abc123" arrives
 * once and unchanged.
 */
#include "cli/internal/history_cache/history_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantel::history_cache {
namespace {

TEST(ForgetHistoryCache, AnEmptyIdTouchesNothing) {
  std::vector<std::string> forgotten;
  ScopedForgetStep step([&](std::string_view sid) { forgotten.emplace_back(sid); });
  ForgetHistoryCache("");
  ForgetHistoryCache("abc123");
  EXPECT_EQ(forgotten, std::vector<std::string>{"abc123"});
}

}  // namespace
}  // namespace vantel::history_cache
