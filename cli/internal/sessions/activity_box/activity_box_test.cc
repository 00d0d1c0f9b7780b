#include "cli/internal/sessions/activity_box/activity_box.h"

#include <gtest/gtest.h>

namespace vantel::activity_box {
namespace activity_box_test {
namespace {

TEST(ActivityBox, TheConfiguredNameElseTheRecordsElseTheFingerprints) {
  client_config::Config cfg;
  cfg.SetGatewayName("SHA256:named", "Named");
  struct Case {
    protocol::ActivitySession session;
    std::string box;
  } cases[] = {
      {{.gateway_fp = "SHA256:named", .box = "lab"}, "Named"},
      {{.gateway_fp = "SHA256:other", .box = "lab"}, "lab"},
      {{.gateway_fp = "SHA256:other"}, "SHA256:o"},
      {{.gateway_fp = "abc"}, "abc"},
      {{}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ActivityBox(c.session, cfg), c.box) << c.session.gateway_fp;
}

}  // namespace
}  // namespace activity_box_test
}  // namespace vantel::activity_box
