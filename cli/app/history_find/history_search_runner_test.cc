// The session.search exchange and the runner against the daemon stand-in
// over real control connections: what is sent, the refusals told apart,
// the runner's one-at-a-time serving and its close, and the deadline.
#include "cli/app/history_find/history_search_runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/wait_testutil.h"
#include "cli/internal/routes/route/logged_in_standin_test.h"

namespace vantel::app::history_find {
namespace history_search_runner_test {
namespace {

using namespace std::chrono_literals;
using vantel::testing::Eventually;

class SearchStandin : public route::testutil::LoggedInStandin {
 protected:
  void TearDown() override {
    if (stream_.close) stream_.close();
    LoggedInStandin::TearDown();
  }

  // Session s1 of 100 lines, "error" at lines 90 and 12, one match a batch;
  // more members of the store's reply before them (each with a comma).
  void StartWith(const std::string& more = "") {
    Start(R"("control":{"session.*":{"reply":{)" + more +
          R"("history_lines":100,"history_text":{"90":"an error here","12":"error"},)"
          R"("sessions":[{"sid":"s1","name":"shell","cols":80,"rows":24,"state":"running","alive":true}]}}})");
    base::Result<SearchStream> s = searchStream(dir_.Join("no-relay.sock"), "s1", State());
    ASSERT_TRUE(s.ok()) << s.error().Text();
    stream_ = std::move(*s);
  }

  // The session.search requests the stand-in read.
  std::vector<std::string> Asked() const {
    // Holds raw frames in the order of the log, so Asked()[0] is the first request.
    std::vector<std::string> out;
    auto log = standin_->FrameLog();
    if (!log.ok()) return out;
    for (const standin::FrameLogLine& l : *log) {
      if (l.kind == "control" && l.dir == "in" && l.verb == "session.search") out.push_back(l.raw);
    }
    return out;
  }

  SearchStream stream_;
};

TEST_F(SearchStandin, ACallSendsTheStreamsSessionAndReadsTheBatch) {
  StartWith();
  // "other" must not reach the daemon: the call sends the session id its stream was opened with.
  base::Result<protocol::SessionSearchResponse> got = stream_.call("other", "error", 0, "");
  ASSERT_TRUE(got.ok()) << got.error().Text();
  ASSERT_EQ(got->matches.size(), 1u);
  EXPECT_EQ(got->matches[0].line, 90);
  EXPECT_FALSE(got->done);
  ASSERT_EQ(Asked().size(), 1u);
  // The closing brace right after the query is what proves that no cursor and no max_matches were
  // sent.
  EXPECT_NE(Asked()[0].find(R"("payload":{"sid":"s1","query":"error"})"), std::string::npos)
      << "the connection's sid, no cursor and no most matches: " << Asked()[0];
  // The cursor is read out of got while got is being replaced; this works because the call copies
  // it into the request and returns before the assignment.
  got = stream_.call("s1", "error", 0, got->cursor);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  ASSERT_EQ(got->matches.size(), 1u);
  EXPECT_EQ(got->matches[0].line, 12);
  EXPECT_EQ(Asked().size(), 2u) << "one connection serves the query's batches";
}

TEST_F(SearchStandin, RefusalsAreToldApart) {
  // The keys count requests: the first call meets "1", the second "2".
  StartWith(R"("search_refusals":{"1":"search cancelled","2":"unknown verb: session.search and more"},)");
  base::Result<protocol::SessionSearchResponse> got = stream_.call("s1", "error", 0, "");
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(isSearchRefusal(got.error(), "search cancelled"));
  EXPECT_FALSE(isSearchRefusal(got.error(), "search cursor stale"));
  EXPECT_EQ(got.error().Text(), "session.search: search cancelled");
  got = stream_.call("s1", "error", 0, "");
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(base::Is(got.error(), kErrSearchUnknownVerb)) << got.error().Text();
  // Even the exact text does not match, because an unknown verb becomes the sentinel and not a
  // SearchRefusal.
  EXPECT_FALSE(isSearchRefusal(got.error(), "unknown verb: session.search and more"));
}

TEST(SearchError, Texts) {
  EXPECT_TRUE(base::Is(searchError("unknown verb"), kErrSearchUnknownVerb));
  EXPECT_EQ(searchError("search cursor stale").Text(), "session.search: search cursor stale");
  EXPECT_TRUE(isSearchRefusal(base::Errorf("search: %w", searchError("x")), "x")) << "a wrapped refusal";
  // The printed text is the same as a refusal's, but the error's type decides.
  EXPECT_FALSE(isSearchRefusal(base::MakeError("session.search: x"), "x"));
}

TEST_F(SearchStandin, TwoSendsWhileBusyServeOnlyTheSecond) {
  // Keeps the first call in flight long enough for both later sends to arrive during it.
  StartWith(R"("delay_ms":{"session.search":400},)");
  base::Chan<SearchReply> replies(1);
  SearchRunner runner(stream_.call, stream_.close, replies);
  runner.send({.seq = 1, .req = {.sid = "s1", .query = "error"}});
  // Request 1 must have left the queue before the next send; otherwise request 2 would replace it
  // and seq 1 would never be answered.
  ASSERT_TRUE(Eventually([&] { return Asked().size() == 1; }));
  runner.send({.seq = 2, .req = {.sid = "s1", .query = "error"}});
  // Request 2 still sits in the one-slot queue, since the thread is busy with request 1, so this
  // send removes it and takes its place.
  runner.send({.seq = 3, .req = {.sid = "s1", .query = "line 7"}});
  std::optional<SearchReply> first = replies.RecvFor(20s);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->seq, 1u);
  std::optional<SearchReply> next = replies.RecvFor(20s);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->seq, 3u) << "the newer request superseded the one never served";
  ASSERT_FALSE(next->err) << next->err.Text();
  // Two frames for three sends: request 2 never reached the daemon.
  EXPECT_EQ(Asked().size(), 2u);
  runner.close();
  // The second close does nothing, and neither does the one the destructor makes later.
  runner.close();
}

TEST_F(SearchStandin, AClosedRunnerDropsWhatIsSent) {
  StartWith();
  base::Chan<SearchReply> replies(1);
  SearchRunner runner(stream_.call, stream_.close, replies);
  runner.close();
  runner.send({.seq = 1, .req = {.sid = "s1", .query = "error"}});
  // Waits a little, so that a request wrongly served would have time to show up as a reply.
  EXPECT_FALSE(replies.RecvFor(200ms).has_value());
  EXPECT_TRUE(Asked().empty());
}

TEST_F(SearchStandin, ADaemonThatDoesNotAnswerInTimeFailsTheCall) {
  StartWith(R"("delay_ms":{"session.search":1500},)");
  // A copy, not a reference, because the next line overwrites the shared value.
  const std::chrono::milliseconds saved = SearchDeadline();
  SearchDeadline() = 300ms;
  base::Result<protocol::SessionSearchResponse> got = stream_.call("s1", "error", 0, "");
  // Restored before the assertions: a failed ASSERT leaves the test at once, and the 300 ms would
  // stay in force for later tests in the same process.
  SearchDeadline() = saved;
  ASSERT_FALSE(got.ok());
  // Only some text is required; the wording of a timeout is left open.
  EXPECT_FALSE(got.error().Text().empty());
}

}  // namespace
}  // namespace history_search_runner_test
}  // namespace vantel::app::history_find
