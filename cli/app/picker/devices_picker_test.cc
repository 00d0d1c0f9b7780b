// The devices key of the session picker: which listed box user it offers.
#include <gtest/gtest.h>

#include <string>

#include "base/files.h"
#include "base/testing.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/app/picker/devices_picker.h"

namespace vantel::app::picker {
namespace devices_picker_test {
namespace {

TEST(PickerDevices, OnlyAPairedListedUserIsOffered) {
  vantel::testing::TempDir home;
  ASSERT_FALSE(base::MkdirAll(home.Join(".vantel"), 0700));
  ASSERT_FALSE(base::WriteFile(home.Join(".vantel") + "/" + std::string(build_channel::Names().ClientConfigFile),
                               R"({"gateways":{"abcdef0123456789":{"name":"home"}},
      "boxes":{"b1":{"id":"b1","gateway_fp":"abcdef0123456789","users":[{"name":"alice","paired":true},{"name":"bob"}]}}})",
                               0600));
  vantel::testing::ScopedEnv env("HOME", home.path());
  struct Case {
    std::string key, user;
    bool ok;
  } cases[] = {{"abcdef0123456789", "alice", true}, {"abcdef0123456789", "bob", false},
               {"abcdef0123456789", "carol", false}, {"", "alice", false}, {"abcdef0123456789", "", false}};
  // No route is selected in this process: the run goes through relays.
  EXPECT_TRUE(DevicesKeyOffered("abcdef0123456789", "alice"));
  EXPECT_FALSE(DevicesKeyOffered("abcdef0123456789", "bob"));
  for (const Case& c : cases) {
    auto [label, ok] = PickerDevices(c.key, c.user);
    EXPECT_EQ(ok, c.ok) << c.key << " " << c.user;
    if (!ok) {
      EXPECT_EQ(label, "");
    }
  }
  // A changed configuration is read again.
  ASSERT_FALSE(base::WriteFile(home.Join(".vantel") + "/" + std::string(build_channel::Names().ClientConfigFile),
                               R"({"gateways":{"abcdef0123456789":{"name":"home"}},
      "boxes":{"b1":{"id":"b1","gateway_fp":"abcdef0123456789","users":[{"name":"alice"}]}}})",
                               0600));
  EXPECT_FALSE(DevicesKeyOffered("abcdef0123456789", "alice"));
}

}  // namespace
}  // namespace devices_picker_test
}  // namespace vantel::app::picker
