#include "cli/internal/boxes/gateway_list/grouped.h"

#include <gtest/gtest.h>

#include "cli/internal/boxes/gateway_list/config_fixture_test.h"

namespace vantel::gateway_list {
namespace grouped_test {
namespace {

using client_config::Config;
using local_session::Meta;

using testutil::FromJSON;

constexpr const char* kTwoGateways = R"({
  "boxes": {
    "0000000a": {"id": "0000000a", "name": "alpha", "gateway_fp": "aaaa1111bbbb2222cccc",
                 "users": [{"name": "alice"}, {"name": "bob"}]},
    "0000000b": {"id": "0000000b", "gateway_fp": "bbbb1111bbbb2222cccc", "users": [{"name": "alice"}]}
  }
})";

Meta Rec(std::string name, std::string sid, std::string user, std::string box = "", std::string inst = "") {
  return Meta{.Name = std::move(name), .PtySid = std::move(sid), .User = std::move(user), .BoxID = std::move(box),
              .InstanceID = std::move(inst)};
}

TEST(FormatGrouped, MarksAndUnreachableUsers) {
  Config cfg = FromJSON(kTwoGateways);
  Buckets buckets = {
      {"aaaa1111bbbb2222cccc",
       {Rec("web", "s-live", "alice", "0000000a"), Rec("", "0123456789ab", "alice", "0000000a"),
        Rec("db", "s-bob", "bob", "0000000a"), Rec("stray", "s-x", "mallory", "0000000a")}},
      {"bbbb1111bbbb2222cccc", {Rec("b\x1b]0;t\x07", "s-b", "alice")}},
      {"cccc1111bbbb2222cccc", {Rec("c", "s-c", "zed")}},
      {"inst-1", {Rec("orphan", "s-o", "alice", "", "inst-1")}},
  };
  Liveness live;
  live.live[{"aaaa1111bbbb2222cccc", "alice"}] = {"s-live"};
  live.no_user = {"cccc1111bbbb2222cccc"};
  EXPECT_EQ(FormatGrouped(buckets, &live, nullptr, cfg),
            "alpha (aaaa1111)\n"
            "  alice:\n"
            "    web ● live\n"
            "    01234567 ○ dead\n"
            "  bob: (unreachable)\n"
            "    db\n"
            "  (unowned):\n"
            "    stray\n"
            "bbbb1111 (bbbb1111)\n"
            "  alice: (unreachable)\n"
            "    b?]0;t?\n"
            "cccc1111 (cccc1111) (no user configured)\n"
            "  (unowned):\n"
            "    c\n"
            "unorganized (inst-1)\n"
            "  (unowned):\n"
            "    orphan\n");
}

TEST(FormatGrouped, WithoutAProbeNothingIsMarked) {
  Config cfg = FromJSON(kTwoGateways);
  Buckets buckets = {{"aaaa1111bbbb2222cccc", {Rec("web", "s1", "alice", "0000000a")}}};
  EXPECT_EQ(FormatGrouped(buckets, nullptr, nullptr, cfg), "alpha (aaaa1111)\n  alice: (unreachable)\n    web\n");
  EXPECT_EQ(FormatGrouped({}, nullptr, nullptr, cfg), "");
}

}  // namespace
}  // namespace grouped_test
}  // namespace vantel::gateway_list
