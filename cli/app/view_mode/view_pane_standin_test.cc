// View mode's sync on the daemon stand-in: an attach demoted to viewing
// opens session.sync on a connection of its own, starts from its seed and
// holds the size its resize records tell.
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "cli/app/testutil/attach_standin_testutil.h"
#include "cli/app/view_mode/view_pane.h"
#include "core/screen/screen.h"

namespace vantel::app::view_mode {
namespace view_pane_standin_test {
namespace {

class ViewSyncStandin : public testutil::AttachedOnStandin {};

TEST_F(ViewSyncStandin, DemotedAttachHoldsTheWritersSize) {
  Attach("v0.5.0");
  write_gate::Writer laptop;
  laptop.device = "laptop";
  laptop.kind = "tui";
  ASSERT_TRUE(s_->wgate.Demote(laptop));
  {
    // The opener itself reaches the stand-in.
    base::Result<ViewSync> probe = ActiveOpenViewSync()(*s_);
    ASSERT_TRUE(probe.ok()) << probe.error().Text();
    probe->stop();
  }
  EnterViewNow(*s_);
  // The seed: the pty's own size and its screen so far.
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lk(s_->stdout_mu);
    return s_->view.pane.hold_cols == 80 && s_->view.pane.hold_rows == 24 && s_->view.pane.is_held_model;
  }));
  ASSERT_TRUE(Eventually([&] { return Drawn().find("◉ view mode") != std::string::npos; })) << Drawn();
  EXPECT_FALSE(Logged("control", "in").empty());
  // The writer's terminal grows: the model follows.
  ASSERT_FALSE(standin_->Command("pty-resize s1 120 40"));
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lk(s_->stdout_mu);
    return s_->view.pane.vt && s_->view.pane.vt->Size() == std::pair<int, int>{120, 40};
  }));
  LeaveView(*s_);
  std::lock_guard lk(s_->stdout_mu);
  EXPECT_FALSE(s_->view.is_active.load());
  EXPECT_EQ(s_->view.pane.vt, nullptr);
}

}  // namespace
}  // namespace view_pane_standin_test
}  // namespace vantel::app::view_mode
