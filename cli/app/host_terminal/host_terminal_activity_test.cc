#include "cli/app/host_terminal/host_terminal_activity.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>

#include "cli/app/testutil/attach_testutil.h"
#include "core/program_status/program_status.h"

namespace vantel::app::host_terminal {
namespace host_terminal_activity_test {
namespace {

protocol::ActivityRecord Rec(std::string path, std::string state, std::int64_t since = 5) {
  protocol::ActivityRecord r;
  r.path = std::move(path);
  r.state = std::move(state);
  r.since = since;
  r.session = {.gateway = "", .gateway_fp = "SHA256:abcdefghij", .box = "lab", .user = "bob", .sid = "s2", .name = ""};
  return r;
}

TEST(TrellActivity, ChildrenAreTitledByTheirSessionAndTheOwnRefusedAndClearOnesLeftOut) {
  client_config::Config cfg;
  protocol::ActivityRecord named = Rec("build", "working", 7);
  named.session.name = "web\x1b[31m";
  named.progress = 30;
  named.app = "make";
  named.title = "the record's own title";
  protocol::ActivityRecord back = Rec("old", "done", -4);
  const std::vector<protocol::ActivityRecord> records{
      Rec("", "working"),           // the session's own record
      Rec("a//b", "working"),       // a path the cleaner refuses
      Rec("gone", "clear"),         // nothing to show
      named, back,
  };
  const std::vector<program_status::Record> kids = TrellChildren(records, cfg);
  ASSERT_EQ(kids.size(), 2u);
  EXPECT_EQ(kids[0].ID, "build");
  EXPECT_EQ(kids[0].State, "working");
  EXPECT_EQ(kids[0].App, "make");
  EXPECT_EQ(kids[0].Progress, 30);
  EXPECT_EQ(kids[0].Seq, 7u);
  EXPECT_EQ(kids[0].Title.find('\x1b'), std::string::npos) << kids[0].Title;
  EXPECT_TRUE(kids[0].Title.starts_with("web")) << kids[0].Title;
  EXPECT_TRUE(kids[0].Title.ends_with(" · bob@lab")) << kids[0].Title;
  EXPECT_EQ(kids[1].ID, "old");
  EXPECT_EQ(kids[1].Title, "bob@lab");
  EXPECT_EQ(kids[1].Seq, 0u);
}

// The lock screen gives the screen back: the output it held, then the
// children held under it, then the prompt mark's re-send of the running one.
TEST(TrellActivity, TheLockLetsOutItsOutputThenTheHeldChildrenThenThePromptMark) {
  auto s = std::make_shared<attach::AttachSession>();
  int screen[2] = {-1, -1};
  ASSERT_EQ(::pipe2(screen, O_CLOEXEC | O_NONBLOCK), 0);
  s->out.out_fd = screen[1];
  StartBridges(*s, /*inside=*/true, /*trell_mode=*/false);
  s->suppress.store(true);
  const client_config::Config cfg;
  const std::vector<protocol::ActivityRecord> records{Rec("build", "working")};
  NoteTrellActivity(cfg, records);
  program_status::Record idle;
  idle.State = "idle";
  EXPECT_EQ(testutil::ReadAvailable(screen[0]), program_status::EncodeReport(idle)) << "the root is not held";
  {
    std::lock_guard lk(s->stdout_mu);
    s->out.lock_buf = "$ ";
    s->out.lock_mark = true;
  }
  s->suppress.store(false);
  ReleaseLockHeld(*s, /*discard=*/false);
  const std::string child = program_status::EncodeReport(TrellChildren(records, cfg).at(0));
  EXPECT_EQ(testutil::ReadAvailable(screen[0]), "$ " + child + child);
  EndBridges();
  EXPECT_EQ(testutil::ReadAvailable(screen[0]), "\x1b]7501;state=clear\x1b\\");
  ::close(screen[0]);
  ::close(screen[1]);
}

}  // namespace
}  // namespace host_terminal_activity_test
}  // namespace vantel::app::host_terminal
