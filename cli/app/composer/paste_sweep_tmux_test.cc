// The housekeeping sweep of old temporary upload files in the whole program:
// the session picker runs it in the background and says how many went.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/testing.h"
#include "cli/internal/verb_support/tmux_rig/attach_tmux_testutil.h"
#include "cli/internal/verb_support/verb_kit/cmd_run_test.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "standin/harness.h"

namespace vantel::app::composer {
namespace paste_sweep_tmux_test {
namespace {

// One live session gives the picker a row to list and the direct attach an id to name. The shell's
// bare "$ " prompt is the text that the attach test waits for.
constexpr const char* kSweepScenario = R"({"auth": "required",
    "login": {"unknown_keys": "accept"},
    "control": {"session.*": {"reply": {"sessions": [
      {"sid": "alpha111x", "name": "alpha", "state": "live", "alive": true, "last_interact_at": 300}]}}},
    "pty": {"program": ["/bin/sh", "-i"], "env": {"PS1": "$ "}}})";

// Sets access and modification time back by whole 24-hour days: 31 days is 2,678,400 seconds
// before now. A symlink would itself be aged, not its target. The assertion returns from this
// helper alone, so a failure is recorded but the caller runs on.
void Age(const std::string& path, std::int64_t days) {
  struct timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = static_cast<time_t>(base::Time::Now().Unix() - days * 24 * 3600);
  ts[0].tv_nsec = ts[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A lookup that fails counts as absent, the same as a missing path.
bool Exists(const std::string& path) {
  base::Result<base::FileInfo> st = base::Lstat(path);
  return st.ok() && st->exists;
}

// Leftovers in a private HOME served by the stand-in: a staged-paste day
// past the 30 days and one within them, an old and a fresh trell upload.
class PasteSweepTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!base::LookPath("tmux").ok()) GTEST_SKIP() << "no tmux";
    auto d = standin::DaemonStandin::Start({.scenario_json = kSweepScenario});
    ASSERT_TRUE(d.ok()) << d.error().Text();
    daemon_ = std::move(*d);
    tmux_rig::ServeLocalPaired(home_.path(), *daemon_, "alice");
    ASSERT_FALSE(base::MkdirAll(old_day_));
    // This file is written now, so the day in its directory's name is what makes it old. The
    // uploads have no such name and are aged through their file times instead.
    ASSERT_FALSE(base::WriteFile(old_day_ + "/paste-1-0123456789abcdef.txt", "old"));
    ASSERT_FALSE(base::MkdirAll(kept_day_));
    ASSERT_FALSE(base::WriteFile(kept_day_ + "/paste-2-0123456789abcdef.txt", "kept"));
    ASSERT_FALSE(base::MkdirAll(uploads_));
    ASSERT_FALSE(base::WriteFile(uploads_ + "/drop.png", "png"));
    Age(uploads_ + "/drop.png", 31);
    ASSERT_FALSE(base::WriteFile(uploads_ + "/fresh.png", "png"));
  }

  // XDG_CONFIG_HOME has to stay the cfg directory under home_, because uploads_ is built from that
  // same path.
  std::unique_ptr<verb_kit::testing::TmuxRun> Run(const std::vector<std::string>& args) {
    auto run = std::make_unique<verb_kit::testing::TmuxRun>(
        home_.path(), args,
        std::vector<std::string>{"VANTEL_STATE_DIR=" + home_.Join("state"), "XDG_CONFIG_HOME=" + home_.Join("cfg"),
                                 "XDG_STATE_HOME=" + home_.Join("xdg-state"), "SHELL=/bin/sh"},
        verb_kit::testing::TmuxOptions{.cols = 80, .rows = 24});
    EXPECT_TRUE(run->started());
    return run;
  }

  // The sweep runs beside the screen, so the deletions are polled for. The files to keep are
  // checked after both old ones have gone, when the sweep is known to have done its work.
  void ExpectOnlyTheOldGone() {
    EXPECT_TRUE(vantel::testing::Eventually([&] { return !Exists(old_day_) && !Exists(uploads_ + "/drop.png"); }))
        << "old staged pastes left: " << Exists(old_day_) << ", old upload left: " << Exists(uploads_ + "/drop.png");
    EXPECT_TRUE(Exists(kept_day_ + "/paste-2-0123456789abcdef.txt"));
    EXPECT_TRUE(Exists(uploads_ + "/fresh.png"));
  }

  vantel::testing::TempDir home_;
  std::unique_ptr<standin::DaemonStandin> daemon_;
  // Members initialise in declaration order, so now_ must stay above the day paths built from it.
  // One clock reading in UTC also keeps both day names counted from the same date.
  const base::Time now_ = base::Time::Now().UTC();
  const std::string tmp_ =
      home_.Join(std::string(build_channel::Names().UserDir) + "/" + build_channel::StateName(".tmp"));
  const std::string old_day_ = tmp_ + "/" + now_.AddDate(0, 0, -31).FormatDate();
  const std::string kept_day_ = tmp_ + "/" + now_.AddDate(0, 0, -29).FormatDate();
  const std::string uploads_ = home_.Join("cfg/trell/uploads");
};

TEST_F(PasteSweepTmux, ThePickerCleansOldStagedPastesAndTrellUploads) {
  auto run = Run({"--pick-print", home_.Join("pick.json"), "local"});
  // The count is one for the staged day and one for drop.png: the day's directory and the paste
  // inside it do not add up separately.
  ASSERT_TRUE(run->WaitForScreen("cleaned 2 temp files")) << run->Screen();
  ExpectOnlyTheOldGone();
}

// An attach named on the command line never passes the picker: it sweeps
// when it starts all the same.
TEST_F(PasteSweepTmux, ADirectAttachCleansThemToo) {
  auto run = Run({"local", "-s", "alpha111x"});
  ASSERT_TRUE(run->WaitForScreen("$ ")) << run->Screen();
  ExpectOnlyTheOldGone();
  // The picker's own "new session (n)" entry must be missing, which shows the sweep did not depend
  // on passing through it.
  EXPECT_EQ(run->Screen().find("new session (n)"), std::string::npos) << run->Screen();
}

}  // namespace
}  // namespace paste_sweep_tmux_test
}  // namespace vantel::app::composer
