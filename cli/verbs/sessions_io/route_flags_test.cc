#include "cli/verbs/sessions_io/route_flags.h"

#include <gtest/gtest.h>

#include "cli/internal/verb_support/verb_kit/cmd_test_main.h"

namespace vantel::verbs::sessions_io {
namespace route_flags_test {
namespace {

using client_config::BoxPref;
using client_config::Config;
using ssh_config::Stanza;
using verb_kit::testing::Prog;

// A box labelled build with two ssh aliases, one named by its fingerprint
// only, one with a name and a fingerprint, and a relay-only box.
Config Fixture() {
  Config c;
  c.BoxSet["0000000a"] = BoxPref{.ID = "0000000a", .Name = "build", .SSHHosts = {"build-a", "build-b"}};
  c.BoxSet["0000000b"] = BoxPref{.ID = "0000000b", .HostFP = "feedbeef99999999"};
  c.BoxSet["0000000c"] = BoxPref{.ID = "0000000c", .Name = "named", .HostFP = "abcdef0123456789",
                                 .SSHHosts = {"n1"}};
  c.BoxSet["0000000d"] = BoxPref{.ID = "0000000d", .Name = "relaybox", .GatewayFP = "0123456789abcdef"};
  // Its name is another box's fingerprint name: the name wins.
  c.BoxSet["0000000e"] = BoxPref{.ID = "0000000e", .Name = "01234567", .SSHHosts = {"e1"}};
  return c;
}

TEST(BoxNamed, FirstMatchWins) {
  const Config c = Fixture();
  struct Case {
    std::string name;
    std::string want_id;  // empty: none
  };
  const Case cases[] = {
      {"", ""},
      {"build", "0000000a"},
      {"feedbeef", "0000000b"},  // the fingerprint's first 8 characters
      {"abcdef01", "0000000c"},  // found by fingerprint although it has a name
      {"01234567", "0000000e"},  // a label before a fingerprint name
      {"0000000d", "0000000d"},  // the id
      {"Build", ""},             // exact, not ignoring case
      {"feedbee", ""},
      {"nope", ""},
  };
  for (const Case& k : cases) {
    const BoxPref* b = BoxNamed(k.name, c);
    EXPECT_EQ(b == nullptr ? std::string() : b->ID, k.want_id) << k.name;
  }
}

TEST(SSHAliasForBox, Cases) {
  const Config c = Fixture();
  const std::vector<Stanza> stanzas = {
      {.Alias = "other", .HostName = "10.0.0.5"},
      {.Alias = "build-a", .HostName = "10.0.0.5"},
      {.Alias = "build-b", .HostName = "10.0.0.9", .Wildcard = true},
  };
  const std::string p = Prog();
  struct Case {
    std::string box, host, want, error;
  };
  const Case cases[] = {
      {"build", "build-b", "build-b", ""},
      {"build", "10.0.0.5", "build-a", ""},  // the real host behind an alias
      {"build", "10.0.0.9", "",              // a wildcard stanza is never used
       p + ": box \"build\" has no ssh host \"10.0.0.9\" (it has: build-a, build-b)"},
      {"abcdef01", "n1", "n1", ""},
      {"nope", "h", "", p + ": no such box \"nope\" \xE2\x80\x94 run: " + p + " gw"},
      {"relaybox", "h9", "", p + ": box \"relaybox\" has no ssh host \xE2\x80\x94 run: " + p + " ssh add h9"},
  };
  for (const Case& k : cases) {
    base::Result<std::string> got = SSHAliasForBox(stanzas, k.box, k.host, c);
    if (k.error.empty()) {
      ASSERT_TRUE(got.ok()) << k.box << " " << k.host << ": " << got.error().Text();
      EXPECT_EQ(*got, k.want);
    } else {
      ASSERT_FALSE(got.ok()) << k.box << " " << k.host;
      EXPECT_EQ(got.error().Text(), k.error);
    }
  }
}

}  // namespace
}  // namespace route_flags_test
}  // namespace vantel::verbs::sessions_io
