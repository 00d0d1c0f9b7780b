// The attach over a relay route inside a trell block of the default server,
// in the whole program on a tmux pane (see relay_attach_tmux_testutil.h: box
// "build", id b1, of gateway gw1): the pane belongs in the box's own view
// server, which the regroup starts and opens the session in.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/testing.h"
#include "cli/app/host_terminal/host_terminal_test_fixture.h"
#include "cli/app/testutil/relay_attach_tmux_testutil.h"

namespace vantel::app::host_terminal {
namespace host_terminal_relay_tmux_test {
namespace {

using vantel::testing::Eventually;

struct ServerRun {
  std::string method;
  int pid = 0;
};
VANTEL_JSON(ServerRun, (method, "method"), (pid, "pid"))

class HostTerminalRelayTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!base::LookPath("tmux").ok()) GTEST_SKIP() << "no tmux";
    rig_.SetUp(home_.path());
  }
  void TearDown() override {
    // The view server the regroup started lives on its own.
    for (const std::string& line : Lines()) {
      ServerRun r;
      if (!base::json::Unmarshal(line, r) && r.method == "server.run" && r.pid > 0) ::kill(r.pid, SIGTERM);
    }
  }
  std::vector<std::string> Lines() {
    return base::strings::Split(base::ReadFile(home_.Join("trell.log")).value_or(""), "\n");
  }
  std::vector<std::string> Words() { return StandInWords(home_.Join("trell.log")); }
  bool Has(const std::string& words) {
    for (const std::string& w : Words()) {
      if (w == words) return true;
    }
    return false;
  }

  vantel::testing::TempDir home_;
  testutil::RelayAttachRig rig_;
};

// Block b1 of the default server's group scratch shows build's session:
// build's view server is started once, the session opened there in a new
// group alice@build, and b1 closed on the default server.
TEST_F(HostTerminalRelayTmux, APaneOfABoxMovesIntoTheBoxsViewServer) {
  const std::string link = "unix://" + home_.Join(".local/state/vantel/trell-views/gw1-build.sock");
  const std::string script =
      R"({"methods":["session.describe_block","session.set_block_label","session.set_window_label",)"
      R"("session.focus_window","session.focus_block","session.view","block.close"],)"
      R"("ls":{"sessions":[{"session_id":"s1","label":"scratch"}]},)"
      R"("views":{"s1":{"active_window_id":"w1","windows":[{"window_id":"w1","focused_block_id":"b1",)"
      R"("layers":[{"blocks":[{"block_id":"b1","label":"vantel:b1:alice:s1"}]}]}]}},)"
      R"("servers":{")" + link + R"(":{"appear":0,"ls":{"sessions":[]}}}})";
  ASSERT_FALSE(base::WriteFile(home_.Join("trell.json"), script, 0644));
  const char* path = std::getenv("PATH");
  auto run = rig_.Attach({"TRELL_BLOCK=b1", "TRELL_SESSION=s1", "TRELL_STANDIN_LOG=" + home_.Join("trell.log"),
                          "TRELL_STANDIN_SCRIPT=" + home_.Join("trell.json"), "VANTEL_TEST_TRELL_LIMIT_MS=60000",
                          "PATH=" + vantel::testing::SourceDir() + "/standin/trell/bin:" + standin::QuillaneBinDir() +
                              ":" + (path != nullptr ? path : "/usr/bin:/bin")});
  ASSERT_TRUE(Eventually([&] { return Has(R"(default api call -s s1 block.close {"block_id":"b1"})"); }))
      << base::strings::Join(Words(), "\n") << rig_.Err();
  std::size_t starts = 0;
  for (const std::string& line : Lines()) starts += line.find("\"server.run\"") != std::string::npos;
  EXPECT_EQ(starts, 1u);
  EXPECT_TRUE(Has(link + " new alice@build --shell=none --json -- <self> alice@build -s s1"))
      << base::strings::Join(Words(), "\n");
  EXPECT_TRUE(Has(link + R"( api call -s g1 session.set_block_label {"block_id":"nb1","label":"vantel:b1:alice:s1"})"))
      << base::strings::Join(Words(), "\n");
  EXPECT_TRUE(Has(link + R"( api call -s g1 session.focus_block {"block_id":"nb1"})"));
}

}  // namespace
}  // namespace host_terminal_relay_tmux_test
}  // namespace vantel::app::host_terminal
