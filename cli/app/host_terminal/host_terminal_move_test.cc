#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/app/host_terminal/host_terminal_regroup.h"
#include "cli/app/host_terminal/host_terminal_test_fixture.h"

namespace vantel::app::host_terminal {
namespace host_terminal_move_test {
namespace {

using ::testing::ElementsAre;

constexpr const char* kMoveMethods =
    R"("methods":["session.view","session.set_block_label","session.focus_window","session.focus_block","block.close",)"
    R"("session.close_window","session.destroy"])";
const std::string kMoveNewPane = R"({"windows":[{"layers":[{"blocks":[{"block_id":"nb1","label":"vantel:0000000a:alice:s1"}]}]}]})";

RegroupMove ownMove() {
  return RegroupMove{.from_session = "g1",
                     .block = "b1",
                     .label = "vantel:0000000a:alice:s1",
                     .key = "alice@local",
                     .target = {.gw_fp = "local", .user = "alice", .box = "mac", .route = "local", .sid = "s1",
                                .box_id = "0000000a", .view_own = true, .own_server = true},
                     .target_session = "g2",
                     .focused = true,
                     .to = {.box_id = "0000000a", .own = true}};
}

class MoveTest : public ::testing::Test {
 protected:
  base::Error Move(TrellStandIn& trell, const RegroupMove& m) {
    RegroupDeps d{.client = trell.client.get(), .self = "/bin/vantel",
                  .on_warn = [&](const base::Error& e) { warned.push_back(e.Text()); },
                  .on_moved = [&](trell_client::Client&, const std::string& g, const std::string& b) {
                    moved = g + "/" + b;
                  }};
    return MoveTrellPane(d, m);
  }
  std::vector<std::string> warned;
  std::string moved;
  vantel::testing::ScopedEnv limit_{"VANTEL_TEST_TRELL_LIMIT_MS", "60000"};
};

TEST_F(MoveTest, APaneOpensInItsHomeGroupThenTheOldOneCloses) {
  TrellStandIn trell(std::string("{") + kMoveMethods + R"(,"views":{"g2":)" + kMoveNewPane + "}}");
  ASSERT_FALSE(Move(trell, ownMove()));
  EXPECT_THAT(trell.Words(),
              ElementsAre("default run -s g2 --shell=none --json -- /bin/vantel alice@local -s s1",
                          R"(default api call -s g2 session.set_block_label {"block_id":"nb1","label":"vantel:0000000a:alice:s1"})",
                          "default api call -s g2 session.view {}",
                          R"(default api call -s g2 session.focus_window {"window_id":"nw1"})",
                          R"(default api call -s g2 session.focus_block {"block_id":"nb1"})",
                          R"(default api call -s g1 block.close {"block_id":"b1"})"));
  EXPECT_EQ(moved, "g2/nb1");
  EXPECT_TRUE(warned.empty());
}

TEST_F(MoveTest, WithoutAHomeGroupOneIsMadeAndInTheBackgroundNothingIsFocused) {
  TrellStandIn trell(std::string("{") + kMoveMethods + R"(,"views":{"g1":)" + kMoveNewPane + "}}");
  RegroupMove m = ownMove();
  m.target_session.clear();
  m.focused = false;
  m.target.view_own = false;  // the home is looked for by its listed label
  ASSERT_FALSE(Move(trell, m));
  const std::vector<std::string> calls = trell.Words();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0], "default ls --json");
  EXPECT_EQ(calls[1], "default new alice@local --shell=none --json -- /bin/vantel alice@local -s s1");
  for (const std::string& c : calls) EXPECT_EQ(c.find("focus"), std::string::npos) << c;
  EXPECT_EQ(calls.back(), R"(default api call -s g1 block.close {"block_id":"b1"})");

  // A home group in the background: run with --focus=false.
  TrellStandIn again(std::string("{") + kMoveMethods + R"(,"views":{"g2":)" + kMoveNewPane + "}}");
  m.target_session = "g2";
  ASSERT_FALSE(Move(again, m));
  EXPECT_EQ(again.Words()[0], "default run -s g2 --shell=none --focus=false --json -- /bin/vantel alice@local -s s1");
}

TEST_F(MoveTest, APaneAlreadyThereIsFocusedAndTheOldOneClosed) {
  TrellStandIn trell(std::string("{") + kMoveMethods + "}");
  RegroupMove m = ownMove();
  m.existing = "b7";
  ASSERT_FALSE(Move(trell, m));
  EXPECT_THAT(trell.Words(), ElementsAre(R"(default api call -s g2 session.focus_block {"block_id":"b7"})",
                                            R"(default api call -s g1 block.close {"block_id":"b1"})"));
  EXPECT_EQ(moved, "g2/b7");
}

TEST_F(MoveTest, ANewPaneThatNeverShowsIsClosedAgain) {
  ScopedPaneWait wait({.wait = base::Duration(0), .poll = 10 * base::kMillisecond});
  TrellStandIn trell(std::string("{") + kMoveMethods + R"(,"views":{"g2":{"windows":[]}}})");
  base::Error e = Move(trell, ownMove());
  EXPECT_TRUE(base::Is(e, kErrMovedPaneMissing));
  EXPECT_EQ(e.Text(), "trell: the moved pane did not appear in its group");
  const std::vector<std::string> calls = trell.Words();
  EXPECT_THAT(std::vector<std::string>(calls.end() - 2, calls.end()),
              ElementsAre(R"(default api call -s g2 block.close {"block_id":"nb1"})",
                          R"(default api call -s g2 session.close_window {"window_id":"nw1"})"));
  for (const std::string& c : calls) EXPECT_EQ(c.find("\"b1\""), std::string::npos) << "the old pane stays: " << c;
  EXPECT_TRUE(moved.empty());

  // A group the move made is destroyed.
  TrellStandIn made(std::string("{") + kMoveMethods + R"(,"ls":{"sessions":[]}})");
  RegroupMove m = ownMove();
  m.target_session.clear();
  m.target.view_own = false;
  EXPECT_TRUE(base::Is(Move(made, m), kErrMovedPaneMissing));
  EXPECT_EQ(made.Words().back(), "default api call -s g1 session.destroy {}");
}

TEST_F(MoveTest, ACrossMoveOpensOnTheViewServerAndClosesOnTheOld) {
  const std::string view = "unix:///tmp/nowhere/lab.sock";
  TrellStandIn trell(std::string("{") + kMoveMethods + R"(,"servers":{")" + view + R"(":{"views":{"g1":)" +
                     R"({"windows":[{"layers":[{"blocks":[{"block_id":"nb1","label":"vantel:1a2b3c4d:alice:s2"}]}]}]}}}},)" +
                     R"("faults":{"block.close":{"code":1,"stderr":"busy\n"}}})");
  RegroupMove m{.from_session = "g1",
                .block = "b1",
                .label = "vantel:1a2b3c4d:alice:s2",
                .key = "alice",
                .target = {.gw_fp = "9c2e", .user = "alice", .box = "lab", .route = "lab", .sid = "s2", .box_id = "1a2b3c4d"},
                .cross = true,
                .to = {.box_id = "1a2b3c4d", .server = view, .sock = "/tmp/nowhere/lab.sock", .server_sock = "/x.sock"}};
  ASSERT_FALSE(Move(trell, m));
  const std::vector<std::string> calls = trell.Words();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[0], view + " ls --json");
  EXPECT_EQ(calls[1], view + " new alice@lab --shell=none --json -- /bin/vantel alice@lab -s s2") << "shown with its box";
  EXPECT_EQ(calls.back(), R"(default api call -s g1 block.close {"block_id":"b1"})");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0], "the pane is open in alice; closing the old pane b1: trell api call: exit status 1: busy");
  EXPECT_EQ(moved, "g1/nb1") << "the made group's id";
}

}  // namespace
}  // namespace host_terminal_move_test
}  // namespace vantel::app::host_terminal
