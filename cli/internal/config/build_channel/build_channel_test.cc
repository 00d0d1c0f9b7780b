/*
 * Checks that the build's channel text parses, how a state name is formed on either channel, and
 * which folder the environment selects. The rules are tried through StateNameFor and UserDirFor
 * with both channels, whatever this build is. StateName, UserDir and StateFile follow the build,
 * so their expectations are taken from Text() or hold on both channels.
 */
#include "cli/internal/config/build_channel/build_channel.h"

#include <gtest/gtest.h>

#include "base/testing.h"

namespace vantel::build_channel {
namespace build_channel_test {
namespace {

using channel::Channel;
using channel::NamesOf;

TEST(BuildChannel, TextIsAChannel) {
  auto c = channel::Parse(Text());
  // Must stop the test on failure, since *c may be read only when the parse gave a value.
  ASSERT_TRUE(c.ok()) << Text();
  EXPECT_EQ(Names().Client, NamesOf(*c).Client);
  EXPECT_EQ(Names().Client, *c == Channel::kBeta ? "razodiz" : "vantel");
}

TEST(BuildChannel, StateNameBeta) {
  struct Case {
    const char* in;
    const char* beta;
  };
  // The dot in dir.d/file belongs to the folder, so the suffix goes at the end; dir/x.y has its
  // dot in the last element and becomes dir/x.beta.y.
  const Case cases[] = {
      {"state", "state.beta"},
      {"logs", "logs.beta"},
      {"font_install.json", "font_install.beta.json"},
      {".tmp", ".tmp.beta"},
      {"session-cache", "session-cache.beta"},
      {"session_pins.json", "session_pins.beta.json"},
      {"pty_cache.json", "pty_cache.beta.json"},
      {"pty_cache.d", "pty_cache.beta.d"},
      {"lock_gate.json", "lock_gate.beta.json"},
      {"relays.json", "relays.beta.json"},
      {"relays.d", "relays.beta.d"},
      {"a.tar.gz", "a.tar.beta.gz"},
      {"dir.d/file", "dir.d/file.beta"},
      {"dir/x.y", "dir/x.beta.y"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StateNameFor("beta", c.in), c.beta) << c.in;
    EXPECT_EQ(StateNameFor("production", c.in), c.in) << c.in;
  }
  // The build's own form follows its channel.
  EXPECT_EQ(StateName("relays.json"), Text() == "beta" ? "relays.beta.json" : "relays.json");
}

TEST(BuildChannel, UserDirFromEnvironment) {
  for (Channel ch : {Channel::kProduction, Channel::kBeta}) {
    const channel::Names& n = NamesOf(ch);
    {
      // The trailing slash must not be doubled in the joined path.
      testing::ScopedEnv home("HOME", "/home/u/");
      EXPECT_EQ(UserDirFor(n), "/home/u/.vantel");
    }
    {
      testing::ScopedEnv home("HOME", "");
      testing::ScopedEnv tmp("TMPDIR", "/var/tmp");
      EXPECT_EQ(UserDirFor(n), "/var/tmp/vantel");
    }
    {
      // HOME is unset here rather than empty, and both must lead to the temporary folder.
      testing::ScopedEnv home("HOME", std::nullopt);
      testing::ScopedEnv tmp("TMPDIR", "");
      EXPECT_EQ(UserDirFor(n), "/tmp/vantel");
    }
  }
  testing::ScopedEnv home("HOME", "/h");
  EXPECT_EQ(UserDir(), "/h/.vantel");
  EXPECT_EQ(StateFile("logs"), Text() == "beta" ? "/h/.vantel/logs.beta" : "/h/.vantel/logs");
}

}  // namespace
}  // namespace build_channel_test
}  // namespace vantel::build_channel
