/*
 * Runs HopView over accepted and refused socket paths, including both sides of the length limit.
 */
#include "cli/internal/trell/trell_client/hop_view.h"

#include <gtest/gtest.h>

namespace vantel::trell_client {
namespace hop_view_test {
namespace {

// Each refused row breaks one rule, such as an upper-case letter, a trailing slash, a wrong
// folder, an empty name or a dot inside the name.
TEST(HopViewTest, NamesOnlyASocketInTheViewsFolder) {
  struct Case {
    const char* server;
    const char* want;
  } cases[] = {
      {"/tmp/x/trell-views/a.sock", "a"},
      {"trell-views/phone-2.sock", "phone-2"},
      {"/run/trell-views/Phone.sock", ""},
      {"/run/trell-views/a.sock/", ""},
      {"/run/trell-view/a.sock", ""},
      {"/run/trell-views/.sock", ""},
      {"/run/trell-views/a.b.sock", ""},
      {"/run/trell-views/a", ""},
      {"a.sock", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(HopView(c.server), c.want) << c.server;
  // 64 characters is the longest name accepted; 65 gives an empty result.
  EXPECT_EQ(HopView("/v/trell-views/" + std::string(64, 'z') + ".sock"), std::string(64, 'z'));
  EXPECT_EQ(HopView("/v/trell-views/" + std::string(65, 'z') + ".sock"), "");
}

}  // namespace
}  // namespace hop_view_test
}  // namespace vantel::trell_client
