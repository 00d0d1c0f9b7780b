/*
 * Calls the program's entry point in process, with standard output and error captured and the
 * configuration step replaced by one that counts its calls and fails. Because that step ends the
 * run with exit 1, a table of command lines can show which ones are settled before the
 * configuration is wanted. Two smaller tests pin the channel's configuration path and the length
 * of the mouse-off sequence.
 */
#include "cli/cmd/vantel/cmd_main.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_test_main.h"

namespace vantel::cmd {
namespace cmd_main_test {
namespace {

using verb_kit::testing::Prog;

// The start-up road in process, with the configuration step counted.
class Startup : public ::testing::Test {
 protected:
  int Main(std::vector<std::string> args) {
    out_ = {};
    err_ = {};
    std::vector<char*> argv{const_cast<char*>("vantel")};
    // The pointers lead into args, which is taken by value, so the strings stay writable and alive
    // until Main returns.
    for (std::string& a : args) argv.push_back(a.data());
    return cmd::Main(static_cast<int>(argv.size()), argv.data());
  }

  base::StringWriter out_, err_;
  verb_kit::ScopedStdio stdio_{&out_, &err_};
  int loads_ = 0;
  ScopedLoadConfig load_{[this] {
    ++loads_;
    return base::MakeError("boom");
  }};
  vantel::testing::ScopedEnv sid_{"VANTEL_SID", std::nullopt};
};

TEST_F(Startup, TheConfigurationIsLoadedOnlyAfterTheFirstPass) {
  struct Case {
    std::vector<std::string> args;
    int code;
    int loads;
  };
  const Case cases[] = {
      {{"sessions", "new", "--cols=abc"}, 2, 0},
      {{"harness", "zap"}, 2, 0},
      {{"docs"}, 0, 0},
      {{"version"}, 0, 0},
      {{"update", "now"}, 2, 0},
      {{"-x"}, 2, 0},
      {{"sessions", "new"}, 1, 1},
      {{"mybox"}, 1, 1},
      {{}, 1, 1},
  };
  for (const Case& c : cases) {
    // The fixture is shared by all the cases, so the count starts again for each one.
    loads_ = 0;
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(Main(c.args), c.code);
    EXPECT_EQ(loads_, c.loads);
    // The injected error must come back behind the program's name and be all that stderr holds.
    if (c.loads == 1) {
      EXPECT_EQ(err_.data(), Prog() + ": read config: boom\n");
    }
  }
}

TEST(ConfigPath, IsTheChannelsConfigFile) {
  vantel::testing::ScopedEnv home("HOME", "/h");
  EXPECT_EQ(ConfigPath(), build_channel::Text() == "beta" ? "/h/.vantel/config.beta.json" : "/h/.vantel/config.json");
}

TEST(MouseReporting, Is69Bytes) { EXPECT_EQ(kMouseReportingOff.size(), 69u); }

}  // namespace
}  // namespace cmd_main_test
}  // namespace vantel::cmd
