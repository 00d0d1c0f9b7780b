// The lazy history window against the daemon stand-in, over the history
// walk on a real socket: what it asks for as the reader moves, what it
// holds, and where the view lands when a reply comes.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/wait_testutil.h"
#include "cli/app/history/history_window.h"
#include "cli/internal/routes/route/control_exchange.h"
#include "cli/internal/routes/route/logged_in_standin_test.h"

namespace vantel::app::history {
namespace history_window_standin_test {
namespace {

using history_pager::Pager;

class HistoryWindowStandin : public route::testutil::LoggedInStandin {
 protected:
  void TearDown() override {
    if (h_) h_->close();
    LoggedInStandin::TearDown();
  }

  // The stand-in's session s1 with `history` (members of the store's reply,
  // each followed by a comma).
  void StartWith(const std::string& history) {
    Start(R"("control":{"session.*":{"reply":{)" + history +
          R"("sessions":[{"sid":"s1","name":"shell","cols":80,"rows":24,"state":"running","alive":true}]}}})");
  }

  // Opens the window on the history's last chunk, the view at its end.
  void Open() {
    base::Result<route::HistoryWalk> walk = route::historyWalk(dir_.Join("no-relay.sock"), "s1", State());
    ASSERT_TRUE(walk.ok()) << walk.error().Text();
    base::Result<std::int64_t> total = transcriptTotal(walk->page);
    ASSERT_TRUE(total.ok()) << total.error().Text();
    base::Result<std::unique_ptr<LazyHistory>> h = LazyHistory::Open(walk->page, walk->close, *total, {});
    ASSERT_TRUE(h.ok()) << h.error().Text();
    ASSERT_NE(*h, nullptr);
    h_ = std::move(*h);
    pager_ = std::make_unique<Pager>(Pager::New(h_->win.records(), 80, 23));
    pager_->Bottom();
  }

  // Waits for the loader's next reply and applies it; whether it was taken.
  bool Pump() {
    std::optional<HistoryReply> reply = h_->replies().RecvFor(std::chrono::seconds(20));
    EXPECT_TRUE(reply.has_value()) << "no reply from the loader";
    return reply && h_->apply(*pager_, *reply);
  }

  // The session line on the top row, and the text of that row.
  std::int64_t TopAbs() const { return h_->win.absAt(pager_->TopLine()); }
  std::string TopText() const {
    const std::vector<std::string_view> rows = pager_->View();
    return rows.empty() ? "" : std::string(rows.front());
  }

  // The session.history requests the stand-in read, as it logged them.
  std::vector<std::string> Asked() const {
    std::vector<std::string> out;
    auto log = standin_->FrameLog();
    if (!log.ok()) return out;
    for (const standin::FrameLogLine& l : *log) {
      if (l.kind == "control" && l.dir == "in" && l.verb == "session.history") out.push_back(l.raw);
    }
    return out;
  }
  bool WasAsked(const std::string& payload) const {
    for (const std::string& a : Asked()) {
      if (a.ends_with("\"payload\":" + payload + "}")) return true;
    }
    return false;
  }

  std::unique_ptr<LazyHistory> h_;
  std::unique_ptr<Pager> pager_;
};

TEST_F(HistoryWindowStandin, OpensOnTheLastChunkAndScrollsToTheTopWithinTheLimit) {
  StartWith(R"("history_lines":100000,)");
  Open();
  EXPECT_TRUE(WasAsked(R"({"sid":"s1","from_line":98000,"max_lines":2000})"));
  EXPECT_EQ(h_->win.lo, 98000);
  EXPECT_EQ(h_->win.hi, 100000);
  EXPECT_EQ(h_->win.total, 100000);
  EXPECT_EQ(h_->position(*pager_).shown, 100000);
  // The reader goes up 600 lines at a time; the window follows.
  while (pager_->TopLine() > 0 || h_->win.lo > 0) {
    pager_->SetTopLine(std::max(pager_->TopLine() - 600, 0));
    h_->keepBuffered(*pager_);
    if (h_->pending() == LoadKind::kNone) continue;
    const std::int64_t top = TopAbs();
    ASSERT_TRUE(Pump());
    EXPECT_LE(h_->win.lines.size(), static_cast<std::size_t>(kWindowLines));
    ASSERT_EQ(TopAbs(), top) << "the top row moved to another line";
    ASSERT_EQ(TopText(), "s1 line " + std::to_string(top));
  }
  EXPECT_EQ(h_->win.lo, 0);
  EXPECT_EQ(h_->win.hi, kWindowLines);
  EXPECT_EQ(TopText(), "s1 line 0");
  EXPECT_EQ(h_->position(*pager_).shown, 1);
  EXPECT_TRUE(WasAsked(R"({"sid":"s1","from_line":0,"max_lines":2000})"));
}

TEST_F(HistoryWindowStandin, FiveJumpsToTheMiddle) {
  StartWith(R"("history_lines":100000,)");
  Open();
  while (h_->win.lo > 90000) {
    pager_->Top0();
    h_->keepBuffered(*pager_);
    ASSERT_EQ(h_->pending(), LoadKind::kOlder);
    ASSERT_TRUE(Pump());
  }
  ASSERT_EQ(h_->win.lo, 90000);
  ASSERT_EQ(h_->win.hi, 100000);
  h_->jumpTo(*pager_, 5);
  EXPECT_EQ(h_->loadState(), 2);
  ASSERT_TRUE(Pump());
  EXPECT_TRUE(WasAsked(R"({"sid":"s1","from_line":50000,"max_lines":2000})"));
  EXPECT_EQ(TopAbs(), 50000);
  EXPECT_EQ(TopText(), "s1 line 50000");
  EXPECT_EQ(h_->win.lo, 50000);
  // Inside the window a jump only moves the view.
  const std::size_t asked = Asked().size();
  pager_->Bottom();
  h_->jumpTo(*pager_, 5);
  EXPECT_EQ(h_->pending(), LoadKind::kNone);
  EXPECT_EQ(TopAbs(), 50000);
  EXPECT_EQ(Asked().size(), asked);
}

TEST_F(HistoryWindowStandin, TopThenEndAtOnceDropsTheFirstReply) {
  StartWith(R"("history_lines":100000,"delay_ms":{"session.history":300},)");
  Open();
  h_->top(*pager_);
  // The top chunk is being served when the end is asked for.
  ASSERT_TRUE(vantel::testing::Eventually([&] { return WasAsked(R"({"sid":"s1","from_line":0,"max_lines":2000})"); }));
  h_->end(*pager_);
  std::optional<HistoryReply> first = h_->replies().RecvFor(std::chrono::seconds(20));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->req.kind, LoadKind::kTop);
  EXPECT_FALSE(h_->apply(*pager_, *first)) << "a superseded reply was taken";
  EXPECT_EQ(h_->win.lo, 98000);
  ASSERT_TRUE(Pump());
  EXPECT_EQ(h_->win.lo, 98000);
  EXPECT_EQ(h_->win.hi, 100000);
  EXPECT_TRUE(pager_->ShowsLast());
  EXPECT_EQ(h_->pending(), LoadKind::kNone);
}

TEST_F(HistoryWindowStandin, ATrimmedHistoryShowsTheMarkerAndNeverAsksOlder) {
  StartWith(R"("history_lines":8000,"history_first":7000,)");
  Open();
  EXPECT_TRUE(WasAsked(R"({"sid":"s1","from_line":6000,"max_lines":2000})"));
  EXPECT_EQ(h_->win.lo, 7000);
  EXPECT_TRUE(h_->win.is_trimmed);
  pager_->Replace(h_->win.records(), 0);
  pager_->Top0();
  EXPECT_NE(TopText().find("7000 older lines were trimmed"), std::string::npos) << TopText();
  const std::size_t asked = Asked().size();
  h_->keepBuffered(*pager_);
  h_->top(*pager_);
  EXPECT_EQ(h_->pending(), LoadKind::kNone);
  EXPECT_EQ(pager_->TopRow(), 0);
  EXPECT_EQ(Asked().size(), asked);
}

TEST_F(HistoryWindowStandin, AFailedPageStopsLoading) {
  // The probe and the first chunk are answered, nothing after them.
  StartWith(R"("history_lines":100000,"history_error":"history store offline","history_error_after":2,)");
  Open();
  pager_->Top0();
  h_->keepBuffered(*pager_);
  ASSERT_EQ(h_->loadState(), 1);
  EXPECT_TRUE(Pump());
  EXPECT_TRUE(h_->isFailed());
  EXPECT_EQ(h_->loadState(), 0);
  EXPECT_EQ(h_->win.lo, 98000);
  const std::size_t asked = Asked().size();
  h_->keepBuffered(*pager_);
  h_->top(*pager_);
  h_->jumpTo(*pager_, 1);
  h_->end(*pager_);
  EXPECT_EQ(h_->pending(), LoadKind::kNone);
  EXPECT_EQ(Asked().size(), asked);
}

TEST_F(HistoryWindowStandin, AShortSessionNeverAsksOlder) {
  StartWith(R"("history_lines":1500,)");
  Open();
  EXPECT_TRUE(WasAsked(R"({"sid":"s1","from_line":0,"max_lines":1500})"));
  EXPECT_EQ(h_->win.lo, 0);
  EXPECT_EQ(h_->win.hi, 1500);
  pager_->Top0();
  h_->keepBuffered(*pager_);
  pager_->Bottom();
  h_->top(*pager_);
  EXPECT_EQ(h_->pending(), LoadKind::kNone);
  EXPECT_EQ(pager_->TopRow(), 0);
  EXPECT_EQ(Asked().size(), 2u) << "the probe and the one chunk";
}

TEST_F(HistoryWindowStandin, LinesArriveWithoutTitlesAndReplies) {
  StartWith(R"("history_lines":100000,"history_text":{"99990":"a\u001b]2;x\u0007b","99991":"c\u001b[12;40Rd",)"
            R"("96500":"e\u001b]2;y\u0007f","96501":"g\u001b[12;40Rh"},)");
  Open();
  EXPECT_EQ(h_->win.lines[99990 - 98000], "ab");
  EXPECT_EQ(h_->win.lines[99991 - 98000], "cd");
  pager_->Top0();
  h_->keepBuffered(*pager_);
  ASSERT_TRUE(Pump());
  ASSERT_EQ(h_->win.lo, 96000);
  EXPECT_EQ(h_->win.lines[500], "ef");
  EXPECT_EQ(h_->win.lines[501], "gh");
}

}  // namespace
}  // namespace history_window_standin_test
}  // namespace vantel::app::history
