// The housekeeping sweep of old temporary upload files in the whole program:
// the session picker runs it in the background and says how many went.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/files.h"
#include "base/testing.h"
#include "cli/app/testutil/attach_tmux_testutil.h"
#include "cli/internal/verb_kit/cmd_run_test.h"
#include "cli/internal/build_channel/build_channel.h"
#include "standin/harness.h"

namespace vantel::app::composer {
namespace paste_sweep_tmux_test {
namespace {

constexpr const char* kSweepScenario = R"({"auth": "required",
    "login": {"unknown_keys": "accept"},
    "control": {"session.*": {"reply": {"sessions": [
      {"sid": "alpha111x", "name": "alpha", "state": "live", "alive": true, "last_interact_at": 300}]}}},
    "pty": {"program": ["/bin/sh", "-i"]}})";

void Age(const std::string& path, std::int64_t days) {
  struct timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = static_cast<time_t>(base::Time::Now().Unix() - days * 24 * 3600);
  ts[0].tv_nsec = ts[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << path;
}

bool Exists(const std::string& path) {
  base::Result<base::FileInfo> st = base::Lstat(path);
  return st.ok() && st->exists;
}

TEST(PasteSweepTmux, ThePickerCleansOldStagedPastesAndTrellUploads) {
  if (!base::LookPath("tmux").ok()) GTEST_SKIP() << "no tmux";
  vantel::testing::TempDir home;
  auto d = standin::DaemonStandin::Start({.scenario_json = kSweepScenario});
  ASSERT_TRUE(d.ok()) << d.error().Text();
  testutil::ServeLocalPaired(home.path(), **d, "alice");

  const base::Time now = base::Time::Now().UTC();
  const std::string tmp = home.Join(std::string(build_channel::Names().UserDir) + "/" + build_channel::StateName(".tmp"));
  const std::string old_day = tmp + "/" + now.AddDate(0, 0, -31).FormatDate();
  const std::string kept_day = tmp + "/" + now.AddDate(0, 0, -29).FormatDate();
  ASSERT_FALSE(base::MkdirAll(old_day));
  ASSERT_FALSE(base::WriteFile(old_day + "/paste-1-0123456789abcdef.txt", "old"));
  ASSERT_FALSE(base::MkdirAll(kept_day));
  ASSERT_FALSE(base::WriteFile(kept_day + "/paste-2-0123456789abcdef.txt", "kept"));
  const std::string uploads = home.Join("cfg/trell/uploads");
  ASSERT_FALSE(base::MkdirAll(uploads));
  ASSERT_FALSE(base::WriteFile(uploads + "/drop.png", "png"));
  Age(uploads + "/drop.png", 31);
  ASSERT_FALSE(base::WriteFile(uploads + "/fresh.png", "png"));

  verb_kit::testing::TmuxRun run(home.path(), {"--pick-print", home.Join("pick.json"), "local"},
                                 {"VANTEL_STATE_DIR=" + home.Join("state"), "XDG_CONFIG_HOME=" + home.Join("cfg"),
                                  "XDG_STATE_HOME=" + home.Join("xdg-state")},
                                 verb_kit::testing::TmuxOptions{.cols = 80, .rows = 24});
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.WaitForScreen("cleaned 2 temp files")) << run.Screen();
  EXPECT_FALSE(Exists(old_day));
  EXPECT_FALSE(Exists(uploads + "/drop.png"));
  EXPECT_TRUE(Exists(kept_day + "/paste-2-0123456789abcdef.txt"));
  EXPECT_TRUE(Exists(uploads + "/fresh.png"));
}

}  // namespace
}  // namespace paste_sweep_tmux_test
}  // namespace vantel::app::composer
