// The route switch's words in the composer of a whole attach: the program
// attached to this machine's daemon stand-in on a tmux pane.
#include <gtest/gtest.h>

#include <string>

#include "base/testing.h"
#include "cli/internal/verb_support/tmux_rig/attach_tmux_testutil.h"

namespace vantel::app::transport {
namespace transport_tmux_test {
namespace {

class TransportTmux : public tmux_rig::LocalShellTmux {};

TEST_F(TransportTmux, AnyAttachAnswersTheUsageOfAnIncompleteTransport) {
  auto run = Attach();
  const std::string painted = home_.Join("painted");
  // Every byte painted is kept: a feedback lasts only until the box's next
  // clock redraw.
  ASSERT_TRUE(run->PipeOutput(painted));
  ASSERT_TRUE(vantel::testing::Eventually([&] { return run->Screen().find("$ ") != std::string::npos; }))
      << run->Screen();
  ASSERT_TRUE(run->SendKeys({"C-]"}));
  ASSERT_TRUE(vantel::testing::Eventually([&] { return run->Screen().find("❯") != std::string::npos; }))
      << run->Screen();
  ASSERT_TRUE(run->SendKeys({"-l", "/transport ssh"}));
  ASSERT_TRUE(run->WaitForScreen("/transport ssh")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"Enter"}));
  EXPECT_TRUE(vantel::testing::Eventually([&] {
    return vantel::testing::ReadFileOrEmpty(painted).find(
               "transport: usage — /transport [ssh <host> | relay [<id|face>] | local | auto] [--this]") !=
           std::string::npos;
  })) << run->Screen();
}

}  // namespace
}  // namespace transport_tmux_test
}  // namespace vantel::app::transport
