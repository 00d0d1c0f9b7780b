#include "cli/internal/boxes/gateway_list/listing.h"

#include <gtest/gtest.h>

#include "cli/internal/boxes/gateway_list/config_fixture_test.h"

#include "base/strings.h"
#include "base/testing.h"
#include "cli/internal/sessions/local_session/local_session.h"

namespace vantel::gateway_list {
namespace listing_test {
namespace {

using client_config::Config;

using testutil::FromJSON;

constexpr const char* kEnrolled = R"({
  "boxes": {"0000000a": {"id": "0000000a", "name": "studio", "local": true, "host_fp": "9c2e7f0011",
                         "users": [{"name": "alice"}, {"name": "bob"}, {"name": "carol"}]}},
  "gateways": {"local": {"kind": "local"}}
})";

class ListingTest : public ::testing::Test {
 protected:
  vantel::testing::TempDir state_;
  vantel::testing::ScopedEnv env_{"VANTEL_STATE_DIR", state_.path()};
};

TEST_F(ListingTest, LocalSectionAloneWithoutAMatrix) {
  Config cfg = FromJSON(kEnrolled);
  EXPECT_EQ(FormatList(nullptr, true, true, cfg),
            "local  studio  9c2e7f0011  alice\n"
            "                           bob\n"
            "                           carol\n");
}

TEST_F(ListingTest, StatusOfTheLocalSection) {
  struct Case {
    const char* config;
    bool answers;
    bool terminal;
    const char* want;
  } cases[] = {
      {"{}", true, false, "local  —  fp unknown — run: vantel local  —  not enrolled — run: vantel local\n"},
      {R"({"gateways": {"local": {"kind": "local"}}})", true, false,
       "local  —  fp unknown — run: vantel local  —  no user — run: vantel gateways user local add <user>\n"},
      // Enrolled or not, an absent daemon is what the line says; dim on a terminal only.
      {R"({"gateways": {"local": {"kind": "local", "users": [{"name": "u"}]}}})", false, false,
       "local  —  fp unknown — run: vantel local  u  not detected — no ravudid answering on this machine\n"},
      {R"({"gateways": {"local": {"kind": "local", "users": [{"name": "u"}, {"name": "v"}]}}})", false, true,
       "\x1b[2mlocal  —  fp unknown — run: vantel local  u  not detected — no ravudid answering on this "
       "machine\x1b[0m\n\x1b[2m                                          v\x1b[0m\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LocalSection(c.answers, c.terminal, FromJSON(c.config)), c.want) << c.config;
  }
}

TEST_F(ListingTest, RuleAndRelayTable) {
  Config cfg = FromJSON(R"({
    "boxes": {"0000000b": {"id": "0000000b", "name": "work", "gateway_fp": "77e1aaaabbbbccccdddd",
                           "users": [{"name": "alice"}, {"name": "bob"}]}},
    "gateways": {"local": {"kind": "local", "users": [{"name": "alice"}]}}
  })");
  auto m = testutil::MatrixOf(
      R"([{"id":"77e1aaaabbbbccccdddd","relays":{"system":"sys","edges":["sys","e1","e2","e2"]}},
          {"id":"relay-named-gw","name":"lab","relays":{"edges":["e1"]}}])",
      "relay-named-gw");
  auto s1 = local_session::Create("77e1aaaabbbbccccdddd", "77e1aaaabbbbccccdddd", "alice", "one", 1, "sid1", "");
  auto s2 = local_session::Create("77e1aaaabbbbccccdddd", "77e1aaaabbbbccccdddd", "bob", "two", 2, "sid2", "");
  ASSERT_TRUE(s1.ok() && s2.ok());
  std::string section = "local  —  fp unknown — run: vantel local  alice\n";
  std::string table =
      "GATEWAY  FP              RELAYS  USERS  SESSIONS  DEFAULT\n"
      "work     77e1aaaa        4       2      2         —\n"
      "lab      relay-named-gw  1       0      0         yes\n";
  EXPECT_EQ(FormatList(m.get(), true, false, cfg), section + base::strings::Repeat("─", 57) + "\n" + table);
  EXPECT_EQ(FormatList(testutil::MatrixOf("[]").get(), true, false, cfg),
            section + base::strings::Repeat("─", 47) + "\nGATEWAY  FP  RELAYS  USERS  SESSIONS  DEFAULT\n");
}

TEST_F(ListingTest, AGatewayIdFromTheRelayIsMadeSafeToDraw) {
  Config cfg = FromJSON(R"({"gateways": {"local": {"kind": "local", "users": [{"name": "alice"}]}}})");
  auto m = testutil::MatrixOf(R"([{"id":"lab\u001b]0;x\u0007","relays":{"system":"sys"}}])");
  const std::string table = MatrixTable(m.get(), cfg);
  EXPECT_EQ(table.find('\x1b'), std::string::npos) << table;
  EXPECT_EQ(table.find('\x07'), std::string::npos) << table;
  EXPECT_NE(table.find("lab?]0;x?  lab?]0;x?  1"), std::string::npos) << table;
}

TEST(VisibleRunes, Table) {
  struct Case {
    const char* line;
    std::size_t want;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"—", 1},
      {"\x1b[2mab\x1b[0m", 2},
      {"\x1b[38;5;196mx", 1},
      {"\x1b" "7x", 2},  // ESC alone is skipped, the 7 counts
      {"\x1b[", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(VisibleRunes(c.line), c.want) << c.line;
  EXPECT_EQ(WidestLine({"ab\n\x1b[2m—abc\x1b[0m\n", "", "x\n\n"}), 4u);
  EXPECT_EQ(WidestLine({}), 0u);
}

}  // namespace
}  // namespace listing_test
}  // namespace vantel::gateway_list
