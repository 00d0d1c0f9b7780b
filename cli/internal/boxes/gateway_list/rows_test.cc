/*
 * Checks the gateway rows and their JSON by building a Config and a matrix from literal JSON and
 * comparing the whole output text, so field order, indentation and the final newline all count.
 * JSONOf runs ListJSON into a string writer and hands back what was written. The tests that need
 * boxes share kMixed; the empty cases use a bare Config.
 */
#include "cli/internal/boxes/gateway_list/rows.h"

#include <gtest/gtest.h>

#include "cli/internal/boxes/gateway_list/config_fixture_test.h"

namespace vantel::gateway_list {
namespace rows_test {
namespace {

using client_config::Config;

using testutil::FromJSON;
using testutil::MatrixOf;

// A failing ListJSON is recorded but does not stop the helper, so the caller still compares
// whatever text was written.
std::string JSONOf(const Matrix* m, const Config& cfg) {
  base::StringWriter out;
  EXPECT_EQ(ListJSON(m, out, cfg), 0);
  return out.data();
}

// This machine's box answers "local" and also holds relay gateway 3fa9…;
// another relay gateway has no box; two ssh routes, one of them a host of a
// box already shown.
constexpr const char* kMixed = R"({
  "boxes": {
    "0000000a": {"id": "0000000a", "name": "studio", "local": true, "host_fp": "9c2e7f0011",
                 "gateway_fp": "3fa9aaaabbbbccccdddd", "ssh_hosts": ["studio-lan"], "pinned_host": "studio-lan",
                 "aliases": ["st"], "users": [{"name": "alice"}, {"name": "bob"}], "last_user": "alice"}
  },
  "gateways": {
    "local": {"kind": "local"},
    "studio-lan": {"kind": "ssh"},
    "zed": {"kind": "ssh", "users": [{"name": "carol"}]}
  }
})";

TEST(ListJSON, NothingToShowIsAnEmptyArray) {
  Config empty;
  EXPECT_EQ(JSONOf(nullptr, empty), "[]\n");
  EXPECT_EQ(JSONOf(MatrixOf("[]").get(), empty), "[]\n");
}

// Relay gateway 3fa9… is the gateway_fp of the local box, so it gets no row of its own and appears
// as the last transport of the first row. The ssh route studio-lan does keep a row: its name is
// the route key and its fp is empty, while names, users and transports come from the box that
// lists it as a host. The escape character in the name of 77e1… comes out as one "?".
TEST(ListJSON, LocalRowRelayGatewayOfTheLocalBoxAndSSHRows) {
  Config cfg = FromJSON(kMixed);
  auto m = MatrixOf(R"([{"id":"77e1aaaabbbbccccdddd","name":"Work\u001b[31m","relays":{"system":"r1"}},
                        {"id":"3fa9aaaabbbbccccdddd","name":"studio-relay","relays":{"system":"r1"}}])",
                    "3fa9aaaabbbbccccdddd");
  EXPECT_EQ(JSONOf(m.get(), cfg), R"([
  {
    "name": "studio",
    "fp": "9c2e7f0011",
    "kind": "local",
    "users": [
      "alice",
      "bob"
    ],
    "this_machine": true,
    "names": [
      "studio",
      "st",
      "local"
    ],
    "transport": "local",
    "transports": [
      "local",
      "ssh:studio-lan",
      "quillane:3fa9aaaabbbbccccdddd"
    ]
  },
  {
    "name": "Work?[31m",
    "fp": "77e1aaaabbbbccccdddd",
    "kind": "quillane",
    "users": [],
    "this_machine": false,
    "names": [
      "Work?[31m"
    ],
    "transport": "quillane:77e1aaaabbbbccccdddd",
    "transports": [
      "quillane:77e1aaaabbbbccccdddd"
    ]
  },
  {
    "name": "studio-lan",
    "fp": "",
    "kind": "ssh",
    "users": [
      "alice",
      "bob"
    ],
    "this_machine": false,
    "names": [
      "studio",
      "st",
      "local"
    ],
    "transport": "local",
    "transports": [
      "local",
      "ssh:studio-lan",
      "quillane:3fa9aaaabbbbccccdddd"
    ]
  },
  {
    "name": "zed",
    "fp": "",
    "kind": "ssh",
    "users": [
      "carol"
    ],
    "this_machine": false,
    "names": [
      "zed"
    ],
    "transport": "ssh:zed",
    "transports": [
      "ssh:zed"
    ]
  }
]
)");
}

TEST(Rows, RouteKeyIsKeptButNeverWritten) {
  Config cfg = FromJSON(kMixed);
  std::vector<Row> rows = Rows(nullptr, cfg);
  // Without a matrix the local route and the two ssh routes still give their rows.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].route, "local");
  EXPECT_EQ(rows[1].route, "studio-lan");
  // Searching the whole output works because no key or value in kMixed contains "route".
  EXPECT_EQ(JSONOf(nullptr, cfg).find("route"), std::string::npos);
  EXPECT_EQ(OwnBoxID(cfg), "0000000a");
  EXPECT_EQ(OwnBoxID(Config{}), "");
}

}  // namespace
}  // namespace rows_test
}  // namespace vantel::gateway_list
