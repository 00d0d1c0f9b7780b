/*
 * Pins the reserved words, the registry folder of each channel, and how the routing table is built
 * from a registry that is absent or has loose permissions. The last case works on a real temporary
 * home folder.
 */
#include "cli/internal/extensions/extension_account/extension_account.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/testing.h"

namespace vantel::extension_account {
namespace extension_account_test {
namespace {

// The list is spelled out, so adding, renaming or removing a top-level verb or alias must be
// matched here, count included. In byte order a prefix comes first: "ext", then "extension".
TEST(ExtensionAccount, TheReservedWordsAreTheVerbWordsAndLocalInByteOrder) {
  EXPECT_EQ(ExtensionReservedVerbs(),
            (std::vector<std::string>{"activity", "agent",  "box",      "config",   "ctl",       "devices",
                                      "docs",     "doctor", "exec",     "ext",      "extension", "gateway",
                                      "gateways", "grant",  "gw",       "harness",  "links",     "local",
                                      "lock-passphrase",    "mcp",      "message",  "notify",    "policy",
                                      "relays",   "route",  "sessions", "settings", "skill",     "ssh",
                                      "status",   "transport", "update", "version"}));
  EXPECT_EQ(ExtensionReservedVerbs().size(), 33u);
}

TEST(ExtensionAccount, TheRegistryOfEachChannel) {
  const extension::Registry prod = ExtensionRegistryFor("/home/u", channel::NamesOf(channel::Channel::kProduction));
  EXPECT_EQ(prod.root, "/home/u/.vantel/extensions");
  EXPECT_EQ(prod.scope, extension::kScopeAccount);
  EXPECT_EQ(prod.uid, ::getuid());
  // Beta lies one folder deeper under the same .vantel, so the two channels do not share a
  // registry.
  EXPECT_EQ(ExtensionRegistryFor("/home/u", channel::NamesOf(channel::Channel::kBeta)).root,
            "/home/u/.vantel/beta/extensions");
}

TEST(ExtensionAccount, TheTableOfAnEmptyOrUnsafeRegistry) {
  testing::TempDir home;
  // The registry folder does not exist yet, which must give an empty table and not an error.
  base::Result<extension::BuiltTable> none = InstalledExtensionTable(ExtensionRegistry(home.path()));
  ASSERT_TRUE(none.ok()) << none.error().Text();
  EXPECT_TRUE(none->table.routes.empty());
  EXPECT_FALSE(none->reserved);

  const extension::Registry reg = ExtensionRegistry(home.path());
  ASSERT_FALSE(base::MkdirAll(reg.root, 0700));
  // The mode is set by a separate chmod because the umask, often 022, would strip the group write
  // bit from the one given to mkdir. That bit is what the error below depends on.
  ASSERT_FALSE(base::Chmod(reg.root, 0770));
  base::Result<extension::BuiltTable> unsafe = InstalledExtensionTable(reg);
  ASSERT_FALSE(unsafe.ok());
  EXPECT_NE(unsafe.error().Text().find("untrusted file"), std::string::npos) << unsafe.error().Text();
}

}  // namespace
}  // namespace extension_account_test
}  // namespace vantel::extension_account
