/*
 * Checks the label text functions by their exact results, and Labels by the calls it makes to
 * trell. A Labels test builds a TrellStandIn from a JSON text that sets the methods, views and
 * faults it answers with, drives a Labels object through its client, then compares the recorded
 * calls. Calls() gives a call's method and arguments, Words() its server and session as well.
 * Where the JSON places the block nowhere, its window is w1.
 */
#include "cli/app/host_terminal/host_terminal_labels.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/utf8.h"
#include "cli/app/host_terminal/host_terminal_open.h"
#include "cli/app/host_terminal/host_terminal_test_fixture.h"

namespace vantel::app::host_terminal {
namespace host_terminal_labels_test {
namespace {

using ::testing::ElementsAre;

// Counts code points, the unit of the label limit. "…" and "—" take three bytes each in UTF-8, so
// the 128-character label below is 132 bytes long by size().
std::size_t Runes(const std::string& s) { return base::utf8::RuneCount(s); }

TEST(HostTerminalLabels, TextOperations) {
  const std::string name130(130, 'n');
  // The suffix stays whole and the name gives way: 128 less 3 for the dash and its spaces, less 6
  // for "reason", leaves 119, which is 118 letters and the ellipsis.
  const std::string w = WindowLabel(name130, "reason");
  EXPECT_EQ(w, std::string(118, 'n') + "… — reason");
  EXPECT_EQ(Runes(w), 128u);
  // A name with nothing left after cleaning takes the separator with it.
  EXPECT_EQ(WindowLabel("\x01\x02", "why"), "why");
  EXPECT_EQ(WindowLabel(" web ", ""), "web");
  // 124 and 3 leave one character for the name, which is dropped rather than shown as a bare
  // ellipsis.
  EXPECT_EQ(WindowLabel("web", std::string(124, 'r')), std::string(124, 'r'));
  EXPECT_EQ(WindowLabel("x", "nightly build"), "x — nightly build");
  // The escape byte goes but the printable "[1m" stays; C2 85 is a single control character,
  // U+0085, and goes as a whole.
  EXPECT_EQ(CleanLabel(" a\x1b[1mb\xC2\x85 "), "a[1mb");
  EXPECT_EQ(FitLabel("abc", 3), "abc");
  // The first three characters are "ab " and the space is trimmed before the ellipsis is added, so
  // the result is one short of the limit.
  EXPECT_EQ(FitLabel("ab cd", 4), "ab…");
  // Unlike FitLabel, this cut leaves no ellipsis.
  EXPECT_EQ(ReasonText(std::string(150, 'r')), std::string(120, 'r'));
  EXPECT_EQ(TabLabel("web", 1), "web");
  EXPECT_EQ(TabLabel("web", 3), "web +2");
  // The count is inside the 128: the name is cut to make room for " +2".
  EXPECT_EQ(Runes(TabLabel(std::string(200, 'n'), 3)), 128u);
}

TEST(HostTerminalLabels, BlockLabels) {
  EXPECT_EQ(BlockLabel("1a2b3c4d", "alice", "s1"), "vantel:1a2b3c4d:alice:s1");
  EXPECT_EQ(BlockLabel(std::string(64, 'f'), "u", "s"), "vantel:" + std::string(16, 'f') + ":u:s");
  EXPECT_EQ(BlockLabel("local", "u", "s"), "vantel:local:u:s");
  // "vantel:" 7, key 8, two colons: user and sid of 111 make 129.
  EXPECT_EQ(BlockLabel("1a2b3c4d", std::string(55, 'u'), std::string(57, 's')), "");
  EXPECT_TRUE(IsBlockLabel("vantel:k:u:s"));
  // The user may be empty, while the key and the sid may not.
  EXPECT_TRUE(IsBlockLabel("vantel:k::s"));
  EXPECT_FALSE(IsBlockLabel("vantel::u:s"));
  EXPECT_FALSE(IsBlockLabel("other:k:u:s"));
  EXPECT_FALSE(IsBlockLabel("vantel:k:u"));
  EXPECT_FALSE(IsBlockLabel("vantel:k:u:s:x")) << "a fifth part";
  EXPECT_FALSE(IsBlockLabel("vantel:k:u:"));
  // The tag must match right up to its colon, not just at its start.
  EXPECT_FALSE(IsBlockLabel("vantelx:k:u:s"));
  // The 20-byte key comes out as its first 16 bytes, the same cut BlockLabel makes, so a key from
  // either side compares equal.
  const Identity id = ParseIdentity("vantel:" + std::string(20, 'a') + ":bob:s9");
  EXPECT_TRUE(id.ok);
  EXPECT_EQ(id.gw16, std::string(16, 'a'));
  EXPECT_EQ(id.user, "bob");
  EXPECT_EQ(id.sid, "s9");
}

TEST(HostTerminalLabels, TakeEnvRemovesTheVariable) {
  vantel::testing::ScopedEnv reason("VANTEL_TRELL_REASON", "nightly build");
  EXPECT_EQ(TakeEnv("VANTEL_TRELL_REASON"), "nightly build");
  // A null pointer shows that the variable is gone, not merely set to an empty text.
  EXPECT_EQ(std::getenv("VANTEL_TRELL_REASON"), nullptr);
  EXPECT_EQ(TakeEnv("VANTEL_TRELL_REASON"), "");
}

// A JSON member without braces, so that a test can add further members such as servers, view or
// faults before it closes the object.
constexpr const char* kMethods =
    R"("methods":["session.describe_block","session.set_block_label","session.set_window_label","session.view"])";

TEST(HostTerminalLabels, AttachLabelsBlockAndWindow) {
  TrellStandIn trell(std::string("{") + kMethods + "}");
  Labels labels(trell.client, "s1", "b1", nullptr, "nightly build");
  labels.Attach(BlockLabel("1a2b3c4d", "alice", "x9"), "build");
  // describe_block comes first because it yields the window id the last call needs; the view is
  // read before the window label because it decides whether and with what count this block labels
  // the window.
  EXPECT_THAT(trell.Calls(),
              ElementsAre(R"(session.describe_block {"block_id":"b1"})",
                          R"(session.set_block_label {"block_id":"b1","label":"vantel:1a2b3c4d:alice:x9"})",
                          R"(session.view {})",
                          R"(session.set_window_label {"window_id":"w1","label":"build — nightly build"})"));
}

TEST(HostTerminalLabels, TheNewestRenameWinsAndARenameBeforeAttachStays) {
  TrellStandIn trell(std::string("{") + kMethods + "}");
  Labels labels(trell.client, "s1", "b1", nullptr, "");
  // a is 1 and b is 2. Once 2 is applied, 1 is too old, and the name given to Attach does not
  // replace "web" either.
  const std::uint64_t a = labels.NextRename();
  const std::uint64_t b = labels.NextRename();
  labels.RenameAt(b, "web");  // before attach: no window yet, nothing sent
  labels.RenameAt(a, "old");  // asked first, finished last: dropped
  labels.Attach(BlockLabel("k", "u", "s"), "first");
  std::vector<std::string> calls = trell.Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), R"(session.set_window_label {"window_id":"w1","label":"web"})");
  // This number is 3, above the 2 applied before, so the name is sent.
  labels.RenameAt(labels.NextRename(), "api");
  EXPECT_EQ(trell.Calls().back(), R"(session.set_window_label {"window_id":"w1","label":"api"})");
}

// After a move the labeller names the new block on the new server: its
// window is read there and labelled, renames go there, and the block label
// (the move's) is not set again.
TEST(HostTerminalLabels, FollowGoesOnWithTheMovedBlock) {
  // The block's window is nw1 on the second server alone, so a call carrying w1 after the move
  // would show that the old window id was kept.
  TrellStandIn trell(std::string("{") + kMethods +
                     R"(,"servers":{"unix:///v.sock":{"describe":{"block":{"window_id":"nw1"}}}}})");
  Labels labels(trell.client, "g1", "b1", nullptr, "");
  labels.Attach(BlockLabel("k", "u", "s"), "web");
  // Marks where the calls of Attach end; the comparison below starts from here.
  const std::size_t before = trell.Words().size();
  labels.Follow(std::make_shared<trell_client::Client>(trell.client->Bin(), "unix:///v.sock"), "g2", "nb1");
  // A rename reads the view again, as the neighbours may have changed, but not the block's
  // description: the window id from Follow is still in use.
  labels.RenameAt(labels.NextRename(), "api");
  const std::vector<std::string> words = trell.Words();
  EXPECT_THAT(std::vector<std::string>(words.begin() + static_cast<std::ptrdiff_t>(before), words.end()),
              ElementsAre(R"(unix:///v.sock api call -s g2 session.describe_block {"block_id":"nb1"})",
                          "unix:///v.sock api call -s g2 session.view {}",
                          R"(unix:///v.sock api call -s g2 session.set_window_label {"window_id":"nw1","label":"web"})",
                          "unix:///v.sock api call -s g2 session.view {}",
                          R"(unix:///v.sock api call -s g2 session.set_window_label {"window_id":"nw1","label":"api"})"));
}

TEST(HostTerminalLabels, OnlyTheFirstOfThreeProgramBlocksLabelsTheWindow) {
  // The program's blocks are spread over two layers and b2 is named by "id" instead of "block_id";
  // counting must cope with both. The "shell" block does not count, so the total is three and the
  // label ends in " +2".
  const std::string view =
      R"("view":{"windows":[{"window_id":"w1","layers":[{"blocks":[)"
      R"({"block_id":"b0","label":"vantel:k:u:s0"},{"block_id":"bx","label":"shell"}]},)"
      R"({"blocks":[{"block_id":"b1","label":"vantel:k:u:s1"},{"id":"b2","label":"vantel:k:u:s2"}]}]}]})";
  for (const std::string block : {"b0", "b1"}) {
    TrellStandIn trell(std::string("{") + kMethods + "," + view + "}");
    Labels labels(trell.client, "s1", block, nullptr, "");
    labels.Attach(BlockLabel("k", "u", "s"), "web");
    const std::vector<std::string> calls = trell.Calls();
    if (block == "b0") {
      EXPECT_EQ(calls.back(), R"(session.set_window_label {"window_id":"w1","label":"web +2"})");
    } else {
      // Reading the view is the last call: b1 finds b0 ahead of it and leaves the window label
      // alone.
      EXPECT_EQ(calls.back(), R"(session.view {})");
    }
  }
}

TEST(HostTerminalLabels, AServerWithoutViewGetsThePlainName) {
  // Without session.view there is no way to count the blocks, so the label is set with no count
  // instead of being left out.
  TrellStandIn trell(
      R"({"methods":["session.describe_block","session.set_window_label"],"view":{"windows":[]}})");
  Labels labels(trell.client, "s1", "b1", nullptr, "");
  labels.Attach(BlockLabel("k", "u", "s"), "web");
  EXPECT_EQ(trell.Calls().back(), R"(session.set_window_label {"window_id":"w1","label":"web"})");
}

TEST(HostTerminalLabels, FiveFailuresLogOnce) {
  TrellStandIn trell(std::string("{") + kMethods +
                     R"(,"faults":{"session.set_window_label":{"code":2,"stderr":"no\n"},)"
                     R"("session.set_block_label":{"code":2,"stderr":"no\n"}}})");
  std::vector<std::string> logged;
  Labels labels(trell.client, "s1", "b1", [&](const base::Error& e) { logged.push_back(e.Text()); }, "");
  labels.Attach(BlockLabel("k", "u", "s"), "web");
  // Attach fails twice, on the block label and on the window label, and each of the three renames
  // fails once more, which makes five.
  for (int i = 0; i < 3; ++i) labels.RenameAt(labels.NextRename(), "n" + std::to_string(i));
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], "trell api call: exit status 2: no");
}

TEST(HostTerminalLabels, AnOverlongLabelIsNotSetAndReported) {
  TrellStandIn trell(std::string("{") + kMethods + "}");
  std::vector<std::string> logged;
  Labels labels(trell.client, "s1", "b1", [&](const base::Error& e) { logged.push_back(e.Text()); }, "");
  // The label would be 211 characters, so BlockLabel returns an empty string, and Attach reports
  // that as too long instead of sending it.
  labels.Attach(BlockLabel("k", std::string(200, 'u'), "s"), "web");
  for (const std::string& c : trell.Calls()) EXPECT_EQ(c.find("set_block_label"), std::string::npos) << c;
  EXPECT_THAT(logged, ElementsAre("trell block label over 128 characters: not set"));
}

}  // namespace
}  // namespace host_terminal_labels_test
}  // namespace vantel::app::host_terminal
