// The switch picker's harness section as one list answer makes it.
#include "cli/app/picker/picker_harnesses.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/harnesses/harness_client/errors.h"

namespace vantel::app::picker {
namespace picker_harnesses_test {
namespace {

TEST(SwitchSectionFor, RowsOrANotice) {
  const std::string daemon(build_channel::Names().Daemon);
  protocol::HarnessInfo web{.harness = "2025-01-01-demo/web", .state = "running"};
  protocol::HarnessInfo old{.harness = "2025-01-02-tmp/old", .state = "exited"};
  const HarnessSection listed = SwitchSectionFor({web, old}, {}, "v0.5.0", "2025-01-01-demo/web", 100);
  ASSERT_EQ(listed.rows.size(), 2u);
  EXPECT_EQ(listed.rows[0].Ref(), "2025-01-02-tmp/old") << "the /harness picker's order";
  EXPECT_TRUE(listed.rows[1].shown);
  EXPECT_EQ(listed.infos.at("2025-01-01-demo/web").harness, "2025-01-01-demo/web");
  EXPECT_EQ(listed.notice.wide, "");
  EXPECT_EQ(listed.notice.narrow, "");

  struct Case {
    std::string name;
    base::Error err;
    std::string wide, narrow;
  };
  const Case cases[] = {
      {"too old", harness_client::NewTooOldError("v0.1.0", "unknown verb"),
       "harnesses: this " + daemon + " predates harness verbs", "harnesses: " + daemon + " too old"},
      {"too old, wrapped", base::Errorf("ls: %w", harness_client::kErrTooOld),
       "harnesses: this " + daemon + " predates harness verbs", "harnesses: " + daemon + " too old"},
      {"any other failure", base::Error::New("dial: no\x1b route"), "harnesses: dial: no? route", ""},
  };
  for (const Case& c : cases) {
    const HarnessSection s = SwitchSectionFor({web}, c.err, "v0.5.0", "", 100);
    EXPECT_TRUE(s.rows.empty()) << c.name;
    EXPECT_TRUE(s.infos.empty()) << c.name;
    EXPECT_EQ(s.notice.wide, c.wide) << c.name;
    EXPECT_EQ(s.notice.narrow, c.narrow) << c.name;
  }
}

}  // namespace
}  // namespace picker_harnesses_test
}  // namespace vantel::app::picker
