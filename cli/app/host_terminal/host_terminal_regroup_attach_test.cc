#include <gtest/gtest.h>

#include <signal.h>

#include <thread>

#include "base/files.h"
#include "base/strings.h"
#include "base/wait_testutil.h"
#include "cli/app/host_terminal/host_terminal_host.h"
#include "cli/app/host_terminal/host_terminal_regroup.h"
#include "cli/app/host_terminal/host_terminal_test_fixture.h"

namespace vantel::app::host_terminal {
namespace host_terminal_regroup_attach_test {
namespace {

// The default server: group g1 "scratch" holds our pane b1 (focused), an
// empty g2 is alice@local. After the run the new pane shows in g2.
std::string script(bool shown, const std::string& extra = "") {
  const std::string g2 = shown ? R"({"windows":[{"window_id":"nw1","layers":[{"blocks":[{"block_id":"nb1","label":"vantel:0000000a:alice:s1"}]}]}]})"
                               : R"({"windows":[]})";
  return R"({"methods":["session.view","session.set_block_label","session.focus_window","session.focus_block",)"
         R"("block.close","session.close_window","session.destroy"],)"
         R"("ls":{"sessions":[{"session_id":"g1","label":"scratch"},{"session_id":"g2","label":"alice@local"}]},)"
         R"("views":{"g1":{"active_window_id":"w1","windows":[{"window_id":"w1","label":"web","focused_block_id":"b1",)"
         R"("layers":[{"blocks":[{"block_id":"b1","label":"vantel:0000000a:alice:s1"}]}]}]},"g2":)" +
         g2 + "}" + extra + "}";
}

class RegroupOnAttachTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(cfg_.UnmarshalJSON(R"({"boxes":{"0000000a":{"id":"0000000a","name":"mac","local":true}}})"));
  }
  bool Logged(const std::string& what) {
    return base::ReadFile(trell_.tmp.Join("log")).value_or("").find(what) != std::string::npos;
  }
  RegroupHooks Hooks() {
    return RegroupHooks{.self = "/bin/vantel",
                        .log = [&](const base::Error& e) { logged_.push_back(e.Text()); },
                        .move_state = &move_state_,
                        .queue_reconnect = [&] { ++reconnects_; },
                        .on_moved = [&](trell_client::Client&, const std::string& g, const std::string& b) {
                          moved_ = g + "/" + b;
                        }};
  }
  void Regroup(bool background) { RegroupOnAttach(*trell_.client, background, host_, target_, cfg_, Hooks()); }

  vantel::testing::TempDir home_;
  vantel::testing::ScopedEnv home_env_{"HOME", home_.path()};
  vantel::testing::ScopedEnv limit_{"VANTEL_TEST_TRELL_LIMIT_MS", "60000"};
  TrellStandIn trell_{script(false)};
  client_config::Config cfg_;
  trell_client::Host host_{.Inside = true, .Session = "g1", .Block = "b1", .Bin = trell_.client->Bin()};
  OpenTarget target_{.gw_fp = "local", .user = "alice", .box = "mac", .route = "local", .sid = "s1", .box_id = "0000000a"};
  std::vector<std::string> logged_;
  std::atomic<std::int32_t> move_state_{0};
  int reconnects_ = 0;
  std::string moved_;
};

TEST_F(RegroupOnAttachTest, ThePaneMovesIntoItsHomeGroup) {
  std::thread show([&] {
    EXPECT_TRUE(vantel::testing::Eventually([&] { return Logged("\"method\": \"run\""); }));
    trell_.Script(script(true));
  });
  Regroup(false);
  show.join();
  EXPECT_TRUE(logged_.empty()) << logged_.front();
  EXPECT_TRUE(Logged(R"("argv": ["run", "-s", "g2", "--shell=none", "--json", "--", "/bin/vantel", "alice@local", "-s", "s1"])"));
  EXPECT_TRUE(Logged(R"("session": "g2", "method": "session.focus_block")"));
  EXPECT_TRUE(Logged(R"("session": "g1", "method": "block.close", "payload": {"block_id": "b1"})"));
  EXPECT_EQ(moved_, "g2/nb1");
  EXPECT_EQ(move_state_.load(), 1) << "the old pane, this attach's terminal, is closed";
}

// The attach's start: after the labels, the move to the pane already in
// the home group; the labeller then names that block and its window in
// that group, and the attach's own hook still hears of the move.
TEST_F(RegroupOnAttachTest, TheLabelsFollowTheMovedPane) {
  std::string labelled = script(true, R"(,"describe":{"window_id":"nw1"})");
  labelled.insert(labelled.find("[") + 1, R"("session.describe_block","session.set_window_label",)");
  trell_.Script(labelled);
  // The start's own thread runs the move: only atomics are shared with it.
  std::atomic<int> moves{0}, failures{0};
  StartHost(host_, HostStart{.key = "0000000a", .user = "alice", .sid = "s1", .name = "shell", .self = "/bin/vantel",
                             .gateway = "local", .cfg = std::make_shared<const client_config::Config>(cfg_),
                             .regroup = RegroupHooks{.self = "/bin/vantel",
                                                     .log = [&](const base::Error&) { ++failures; },
                                                     .move_state = &move_state_,
                                                     .on_moved = [&](trell_client::Client&, const std::string& g,
                                                                     const std::string& b) {
                                                       if (g == "g2" && b == "nb1") ++moves;
                                                     }}});
  ASSERT_TRUE(vantel::testing::Eventually(
      [&] { return Logged(R"("session": "g2", "method": "session.set_window_label", "payload": {"window_id": "nw1")"); }))
      << base::ReadFile(trell_.tmp.Join("log")).value_or("");
  EXPECT_TRUE(Logged(R"("session": "g1", "method": "block.close", "payload": {"block_id": "b1"})"));
  EXPECT_TRUE(Logged(R"("session": "g2", "method": "session.describe_block", "payload": {"block_id": "nb1"})"));
  EXPECT_FALSE(Logged(R"("method": "session.set_block_label", "payload": {"block_id": "nb1")"))
      << "the pane there keeps its label";
  EXPECT_TRUE(vantel::testing::Eventually([&] { return moves.load() == 1; }));
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(RegroupOnAttachTest, AFailedMoveIsLoggedAndAHeldCloseRedials) {
  ScopedPaneWait wait({.wait = 5 * base::kSecond, .poll = 20 * base::kMillisecond});
  std::thread drop([&] {
    EXPECT_TRUE(vantel::testing::Eventually([&] { return Logged("\"method\": \"run\""); }));
    std::int32_t running = 1;
    EXPECT_TRUE(vantel::testing::Eventually([&] {
      running = 1;
      return move_state_.compare_exchange_strong(running, 2);
    }));
  });
  Regroup(true);
  drop.join();
  ASSERT_EQ(logged_.size(), 1u);
  EXPECT_EQ(logged_[0], "trell: the moved pane did not appear in its group");
  EXPECT_EQ(move_state_.load(), 0);
  EXPECT_EQ(reconnects_, 1);
  EXPECT_TRUE(Logged(R"("--focus=false")"));
  EXPECT_FALSE(Logged(R"("payload": {"block_id": "b1"})")) << "the old pane stays";
  EXPECT_TRUE(Logged(R"("method": "block.close", "payload": {"block_id": "nb1"})"));
}

TEST_F(RegroupOnAttachTest, NothingMovesFromHomeOrAWindowASavedLayoutNames) {
  // Saved layouts name the pane's window for its group.
  ASSERT_FALSE(base::MkdirAll(home_.Join(".local/state/vantel"), 0700));
  ASSERT_FALSE(base::WriteFile(home_.Join(".local/state/vantel/trell-layouts.json"),
                               R"({"groups":{"scratch":[{"name":"web"}]}})", 0600));
  Regroup(false);
  EXPECT_FALSE(Logged("\"method\": \"run\""));
  EXPECT_FALSE(Logged("block.close"));
  EXPECT_EQ(move_state_.load(), 0);

  // Outside trell, nothing is read at all.
  host_.Inside = false;
  ASSERT_FALSE(base::Remove(trell_.tmp.Join("log")));
  Regroup(false);
  EXPECT_FALSE(base::Stat(trell_.tmp.Join("log"))->exists);

  // An unreadable listing reaches the log.
  host_.Inside = true;
  trell_.Script(R"({"ls":[1]})");
  Regroup(false);
  ASSERT_EQ(logged_.size(), 1u);
  EXPECT_TRUE(logged_[0].starts_with("trell ls: ")) << logged_[0];
}

// A pane of box lab on the default server: lab's view server is started
// once and the session opened there, then the old pane closed.
TEST_F(RegroupOnAttachTest, APaneOfAnotherBoxMovesIntoItsViewServer) {
  ASSERT_FALSE(cfg_.UnmarshalJSON(R"({"boxes":{"1a2b3c4d":{"id":"1a2b3c4d","name":"lab","gateway_fp":"9c2e5f01a7b3c4d5e6f7"}}})"));
  const std::string link = "unix://" + home_.Join(".local/state/vantel/trell-views/9c2e5f01a7b3c4d5-lab.sock");
  const std::string pane = "vantel:1a2b3c4d:alice:s1";
  trell_.Script(R"({"methods":["session.view","session.set_block_label","session.focus_window","session.focus_block",)"
                R"("block.close"],"ls":{"sessions":[{"session_id":"g1","label":"alice@lab"}]},)"
                R"("views":{"g1":{"windows":[{"window_id":"w1","layers":[{"blocks":[{"block_id":"b1","label":")" + pane +
                R"("}]}]}]}},"servers":{")" + link + R"(":{"ls":{"sessions":[]},"views":{"g1":{"windows":[{"layers":)"
                R"([{"blocks":[{"block_id":"nb1","label":")" + pane + R"("}]}]}]}}}}})");
  target_ = {.gw_fp = "9c2e5f01a7b3c4d5e6f7", .user = "alice", .box = "lab", .route = "lab", .sid = "s1", .box_id = "1a2b3c4d"};
  trell_view::ScopedStartWait patient({.poll = 50 * base::kMillisecond, .polls = 1200});
  Regroup(false);
  const std::string log = base::ReadFile(trell_.tmp.Join("log")).value_or("");
  for (const std::string& line : base::strings::Split(log, "\n")) {
    const std::size_t at = line.find("\"pid\": ");
    if (line.find("\"server.run\"") != std::string::npos && at != std::string::npos) {
      ::kill(static_cast<pid_t>(std::stol(line.substr(at + 7))), SIGTERM);
    }
  }
  EXPECT_TRUE(logged_.empty()) << logged_.front();
  EXPECT_EQ(base::strings::Count(log, "\"server.run\""), 1);
  EXPECT_TRUE(Logged(R"("argv": ["-S", ")" + link +
                     R"(", "new", "alice@lab", "--shell=none", "--json", "--", "/bin/vantel", "alice@lab", "-s", "s1"])"))
      << log;
  EXPECT_TRUE(Logged(R"({"argv": ["api", "call", "-s", "g1", "block.close", "{\"block_id\":\"b1\"}"], "server": "")"))
      << "closed on the default server: " << log;
  EXPECT_EQ(moved_, "g1/nb1");
}

}  // namespace
}  // namespace host_terminal_regroup_attach_test
}  // namespace vantel::app::host_terminal
