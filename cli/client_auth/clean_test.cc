/*
 * Checks Clean against one table, in which dropping ESC from a sequence leaves "[2J" behind as
 * ordinary text, since characters are judged one by one.
 */
#include "cli/client_auth/clean.h"

#include <gtest/gtest.h>

namespace vantel::client_auth {
namespace {

TEST(Clean, Table) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain text", "plain text"},
      {"a\x1b[2Jb", "a[2Jb"},
      {"tab\tnl\n", "tab nl "},
      {"bidi\u202eevil", "bidievil"},
      {"c1\u009bx", "c1x"},
      {"bad\xff", "bad\ufffd"},
      {"ok \u00e9\u4e2d", "ok \u00e9\u4e2d"},
      {"ls\u2028ps\u2029", "lsps"},
  };
  for (const Case& c : cases) EXPECT_EQ(Clean(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace vantel::client_auth
