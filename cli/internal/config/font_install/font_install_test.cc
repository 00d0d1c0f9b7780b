#include "cli/internal/config/font_install/font_install.h"

#include <gtest/gtest.h>

#include <future>

#include "base/wait_testutil.h"

namespace vantel::font_install {
namespace font_install_test {
namespace {

// The production runner: the program's output, a failed exit as an error,
// and a program still running when its context ends killed.
TEST(FontInstallRunner, OutputFailureAndTheContextsEnd) {
  base::Result<std::string> out = RunCommand(base::Background(), "/bin/sh", {"-c", "echo listed"});
  ASSERT_TRUE(out.ok()) << out.error().Text();
  EXPECT_EQ(*out, "listed\n");
  base::Result<std::string> failed = RunCommand(base::Background(), "/bin/sh", {"-c", "exit 3"});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Text(), "/bin/sh: exit status 3");
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto pending = std::async(std::launch::async, [ctx = ctx] { return RunCommand(ctx, "/bin/sleep", {"600"}); });
  cancel();
  base::Result<std::string> killed = pending.get();
  ASSERT_FALSE(killed.ok());
  EXPECT_EQ(killed.error().Text(), "/bin/sleep: signal: killed");
}

}  // namespace
}  // namespace font_install_test
}  // namespace vantel::font_install
