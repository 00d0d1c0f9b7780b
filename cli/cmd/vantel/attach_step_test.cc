#include "cli/cmd/vantel/attach_step.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/fd.h"
#include "cli/app/attach/attach_features.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/attach_wiring/attach_wiring.h"
#include "cli/app/composer/composer_dispatch.h"
#include "cli/app/transport/transport.h"
#include "cli/internal/sessions/session_flow/session_flow.h"

namespace vantel::cmd {
namespace attach_step_test {
namespace {

// Keys typed while a login was refused are thrown away: the pending bytes
// and the chunk the reader already holds, and nothing typed afterwards.
TEST(DrainTypeahead, DropsPendingAndWaitingKeysOnly) {
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  terminal_io::KeySource keys;
  keys.Pending() = "xy";
  keys.Start(p[0]);
  ::close(p[0]);
  ASSERT_FALSE(base::WriteFull(p[1], "abc"));

  // The reader hands its chunk over only when asked; keep asking until it
  // has read what was typed (a generous bound, not a timing assertion).
  std::size_t dropped = drainTypeahead(keys);
  EXPECT_GE(dropped, 2u);
  EXPECT_TRUE(keys.Pending().empty());
  for (int i = 0; i < 10000 && dropped < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    dropped += drainTypeahead(keys);
  }
  EXPECT_EQ(dropped, 5u);

  ASSERT_FALSE(base::WriteFull(p[1], "Z"));
  EXPECT_EQ(keys.NextByte(), std::optional<unsigned char>('Z'));
  ::close(p[1]);
}

// With nothing typed the drain returns at once.
TEST(DrainTypeahead, NothingWaitingDropsNothing) {
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  terminal_io::KeySource keys;
  keys.Start(p[0]);
  ::close(p[0]);
  EXPECT_EQ(drainTypeahead(keys), 0u);
  ::close(p[1]);
}

// The attach as the program builds it (the session flow's steps installed,
// then the record wired) leaves no hook the core calls empty: no command of
// the composer without its handler, no feature of the table, no hook of the
// harness view or of the view dispatch. A command or hook added later and
// not filled fails here rather than on the first person who types it.
TEST(ProgramWiring, FillsEveryHookTheAttachCalls) {
  InstallSessionFlowSteps();
  auto s = std::make_shared<app::attach::AttachSession>();
  app::attach_wiring::WireAttach(s);
  EXPECT_EQ(app::composer::UnwiredActions(*s), std::vector<int>{});
  EXPECT_EQ(app::attach::ActiveAttachFeatures().Unfilled(), std::vector<std::string_view>{});
  EXPECT_TRUE(s->harness.hooks.run_picker);
  EXPECT_TRUE(s->dispatch.lock.lock_from_key);
  EXPECT_TRUE(app::transport::RouteListStep());
  EXPECT_TRUE(session_flow::PickLocal());
  EXPECT_TRUE(s->harness.hooks.pane_writer);
  const app::composer::ViewDispatchHooks& view = app::composer::ActiveViewDispatchHooks();
  EXPECT_TRUE(view.composed_view);
  EXPECT_TRUE(view.keeps_open_now);
  EXPECT_TRUE(view.send_text);
}

}  // namespace
}  // namespace attach_step_test
}  // namespace vantel::cmd
