// The composer's command history: the attach's list, the recall list taken
// from the local record, Up and Down through it with the recall status on
// the box, and Tab through the slash commands.
#include "cli/app/composer/composer_history.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/testing.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/testutil/attach_testutil.h"
#include "cli/app/attach/composer_draw.h"
#include "cli/internal/sessions/local_session/local_session.h"

namespace vantel::app::composer {
using attach::composerState;

namespace composer_history_test {
namespace {

std::vector<std::string> Numbered(int n) {
  std::vector<std::string> out;
  for (int i = 1; i <= n; ++i) out.push_back("cmd " + std::to_string(i));
  return out;
}

std::vector<std::string> Tail(std::vector<std::string> v, std::size_t n) {
  return std::vector<std::string>(v.end() - static_cast<std::ptrdiff_t>(n), v.end());
}

TEST(CmdHistoryTest, KeepsTheNewestHundred) {
  attach::AttachSession s;
  for (const std::string& l : Numbered(101)) recordCmd(s, l);
  EXPECT_EQ(cmdHistorySnapshot(s), Tail(Numbered(101), 100));
  setCmdHistory(s, Numbered(150));
  EXPECT_EQ(cmdHistorySnapshot(s), Tail(Numbered(150), 100));
  setCmdHistory(s, Numbered(3));
  EXPECT_EQ(cmdHistoryRecentFirst(s), (std::vector<std::string>{"cmd 3", "cmd 2", "cmd 1"}));
}

TEST(CmdHistoryTest, BlankLinesAreNotKeptTrailingNewlinesAreCutRepeatsStay) {
  attach::AttachSession s;
  for (const std::string l : {"   ", "\n\n", "", "ls\n\n", "ls", " \t "}) recordCmd(s, l);
  EXPECT_EQ(cmdHistorySnapshot(s), (std::vector<std::string>{"ls", "ls"}));
}

class RecallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(base::MkdirAll(dir_.Join("record"), 0700));
    s_.args.ls = std::make_shared<local_session::Session>(dir_.Join("record"), local_session::Meta{});
    ASSERT_EQ(::pipe2(out_, O_CLOEXEC | O_NONBLOCK), 0);
    s_.out.out_fd = out_[1];
    // The recall status shows while connected; no stream is needed for it.
    std::lock_guard lk(s_.stream.connMu);
    s_.stream.connected = true;
  }
  void TearDown() override {
    ::close(out_[0]);
    ::close(out_[1]);
  }

  // Opens the composer as the key loop does: the filter in composer mode,
  // the draft restored.
  std::string Open() {
    {
      std::lock_guard lk(s_.keys.filterMu);
      s_.keys.filter.ForceComposer();
    }
    std::string draft = enterComposer(s_);
    attach::setComposer(s_, true, draft, static_cast<int>(draft.size()));
    return draft;
  }

  std::string FilterLine() {
    std::lock_guard lk(s_.keys.filterMu);
    return s_.keys.filter.line();
  }

  std::string Painted() { return testutil::ReadAvailable(out_[0]); }

  vantel::testing::TempDir dir_;
  attach::AttachSession s_;
  int out_[2] = {-1, -1};
};

TEST_F(RecallTest, AnEmptyHistoryFileIsSeededFromTheDaemonsList) {
  setCmdHistory(s_, {"make", "make test"});
  EXPECT_EQ(recallSnapshot(s_), (std::vector<std::string>{"make test", "make"}));
  auto kept = s_.args.ls->History();
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(*kept, (std::vector<std::string>{"make", "make test"}));
  // The file wins from now on.
  setCmdHistory(s_, {"other"});
  EXPECT_EQ(recallSnapshot(s_), (std::vector<std::string>{"make test", "make"}));
}

TEST_F(RecallTest, WithoutARecordTheAttachsListIsRecalled) {
  s_.args.ls = nullptr;
  setCmdHistory(s_, {"a", "b"});
  EXPECT_EQ(recallSnapshot(s_), (std::vector<std::string>{"b", "a"}));
}

TEST_F(RecallTest, UpAndDownStepThroughTheListAndBringTheLineInProgressBack) {
  for (const std::string l : {"one", "two", "three"}) ASSERT_FALSE(s_.args.ls->AppendHistory(l));
  ASSERT_FALSE(s_.args.ls->SaveDraft("draft"));
  EXPECT_EQ(Open(), "draft");
  EXPECT_EQ(FilterLine(), "draft");
  struct Step {
    int step;
    std::string line;
    std::string status;
  };
  const std::vector<Step> steps = {
      {+1, "three", "(1/3) History"}, {+1, "two", "(2/3) History"}, {+1, "one", "(3/3) History"},
      {+1, "one", "(3/3) History"},  // the oldest entry stops the walk
      {-1, "two", "(2/3) History"},   {-1, "three", "(1/3) History"}, {-1, "draft", ""},
      {-1, "draft", ""},
  };
  for (const Step& st : steps) {
    (void)Painted();
    recallHistory(s_, st.step);
    EXPECT_EQ(FilterLine(), st.line) << st.step << " " << st.line;
    const attach::ComposerState c = composerState(s_);
    EXPECT_TRUE(c.open);
    EXPECT_EQ(c.line, st.line);
    EXPECT_EQ(c.caret, static_cast<int>(st.line.size()));
    EXPECT_EQ(recallStatus(s_), st.status);
    const std::string painted = Painted();
    if (!st.status.empty()) {
      EXPECT_NE(painted.find(st.status), std::string::npos) << st.status;
    }
  }
  // Recall never touches the draft.
  EXPECT_EQ(*s_.args.ls->Draft(), "draft");
}

TEST_F(RecallTest, TheLineTypedSinceTheOpeningIsTheLineInProgress) {
  setCmdHistory(s_, {"old"});
  s_.args.ls = nullptr;
  Open();
  attach::setComposer(s_, true, "typed", 5);
  recallHistory(s_, +1);
  EXPECT_EQ(composerState(s_).line, "old");
  recallHistory(s_, -1);
  EXPECT_EQ(composerState(s_).line, "typed");
  EXPECT_EQ(FilterLine(), "typed");
}

TEST_F(RecallTest, RecalledLinesAreCleanedForTheTerminal) {
  setCmdHistory(s_, {"echo \x1b]0;owned\x07 x"});
  s_.args.ls = nullptr;
  Open();
  recallHistory(s_, +1);
  EXPECT_EQ(FilterLine(), "echo ?]0;owned? x");
  EXPECT_EQ(composerState(s_).line, "echo ?]0;owned? x");
  EXPECT_EQ(Painted().find("\x1b]0;owned"), std::string::npos);
}

TEST_F(RecallTest, NothingToRecallLeavesTheLineAlone) {
  s_.args.ls = nullptr;
  Open();
  recallHistory(s_, +1);
  EXPECT_EQ(recallStatus(s_), "");
  EXPECT_EQ(composerState(s_).line, "");
}

TEST_F(RecallTest, TabCompletesAndCyclesThroughTheCommands) {
  Open();
  struct Press {
    std::string line;
    std::string want;
    bool changed;
  };
  const std::vector<Press> presses = {
      {"/re", "/reconnect", true}, {"/reconnect", "/refresh", true}, {"/refresh", "/release", true},
      {"/release", "/restart", true}, {"/restart", "/reconnect", true},
  };
  for (const Press& p : presses) {
    EXPECT_EQ(completeComposerLine(s_, p.line), p.changed) << p.line;
    EXPECT_EQ(FilterLine(), p.want) << p.line;
    EXPECT_EQ(composerState(s_).line, p.want) << p.line;
    EXPECT_EQ(*s_.args.ls->Draft(), p.want) << p.line;
  }
  // An edit starts afresh: a fresh prefix completes to its common part.
  EXPECT_TRUE(completeComposerLine(s_, "/hi"));
  EXPECT_EQ(FilterLine(), "/history");
  for (const std::string line : {"/quit", "echo", "/name x"}) {
    EXPECT_FALSE(completeComposerLine(s_, line)) << line;
  }
}

}  // namespace
}  // namespace composer_history_test
}  // namespace vantel::app::composer
