// The attach's update checks against the release site stand-in: started
// with the daemon's version, they run in a child of the program, fill this
// process's update notes and are joined with the attach's other background
// work; the HTTPS client is never loaded here.
#include <gtest/gtest.h>

#include <string>

#include "base/strings.h"
#include "base/testing.h"
#include "cli/app/attach/attach_run.h"
#include "cli/app/attach/attach_session.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/update_check/update_check.h"
#include "cli/internal/config/update_notes/update_notes.h"
#include "core/update/update_site_testutil.h"

namespace vantel::app::attach {
namespace attach_update_standin_test {
namespace {

TEST(AttachUpdateChecks, TheDaemonsVersionFillsTheNotes) {
  VANTEL_SKIP_WITHOUT_TEST_ADDRESSES();
  update::testing::ReleaseSite site;
  site.Start();
  site.UseHere();
  const std::string client(build_channel::Names().Client), daemon(build_channel::Names().Daemon);
  site.Manifest(daemon, update::kProduction, "v0.5.1.2026.12.19.ddd");
  site.Manifest(client, update::kProduction, "v99.1.0.2026.12.19.ccc");

  // The child is the program's build, not this test binary.
  update_check::ChildProgram() = testing::BinaryDir() + "/cli/cmd/vantel/vantel";
  ScopedAttachSteps steps({.term_size = [] { return std::pair{80, 24}; }});
  auto s = NewAttachSession(AttachArgs{.sid = "0123456789ab"}, client_config::Config{});
  GoDaemonUpdateCheck(s, "v0.5.0.2026.12.01.aaa");
  ASSERT_TRUE(JoinDaemonUpdateChecks(*s, 60 * base::kSecond));
  EXPECT_EQ(update_notes::LatestDaemon(), "0.5.1");
  EXPECT_EQ(update_notes::LatestDaemonStamp(), "v0.5.1.2026.12.19.ddd");
  EXPECT_EQ(update_notes::LatestClient(), "99.1.0");
  EXPECT_EQ(update_notes::LatestClientStamp(), "v99.1.0.2026.12.19.ccc");
  // The checks' libraries went with the child.
  for (const std::string& line : base::strings::Split(testing::ReadFileOrEmpty("/proc/self/maps"), "\n")) {
    EXPECT_EQ(line.find("libcurl"), std::string::npos) << line;
  }
  update_check::ChildProgram().clear();
}

}  // namespace
}  // namespace attach_update_standin_test
}  // namespace vantel::app::attach
