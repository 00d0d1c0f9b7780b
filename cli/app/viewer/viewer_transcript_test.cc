// The transcript pages handed to the history cache: contiguous, once each,
// never across a gap and never older than the kept tail.
#include "cli/app/viewer/viewer_transcript.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/protocol/session_output.h"

namespace vantel::app::viewer {
namespace viewer_transcript_test {
namespace {

std::vector<std::string> numbered(std::int64_t first, std::int64_t n) {
  std::vector<std::string> out;
  for (std::int64_t i = 0; i < n; ++i) out.push_back("line " + std::to_string(first + i));
  return out;
}

// c.lines takes views or copies of lines built for this chunk; the numbering matches first_line,
// so a page's text can be checked against its position.
protocol::SessionSyncChunk chunk(std::int64_t first, std::int64_t n, std::int64_t total, bool gap = false) {
  protocol::SessionSyncChunk c;
  c.kind = "transcript";
  c.first_line = first;
  for (const std::string& l : numbered(first, n)) c.lines.emplace_back(l);
  c.total_lines = total;
  c.transcript_gap = gap;
  return c;
}

// One chunk fed to the fill and the pages that same call must return. An empty ready list means
// the chunk was held back or dropped, not that the case is over.
struct Step {
  std::int64_t first, n, total;
  bool gap;
  std::vector<std::pair<std::int64_t, std::int64_t>> ready;  // (first line, count) handed on
};

TEST(ViewerTranscriptTest, PagesAreHandedOnContiguouslyAndOnce) {
  struct Case {
    const char* name;
    std::int64_t from;
    std::vector<Step> steps;
  } cases[] = {
      {"in order", 0, {{0, 100, 200, false, {{0, 100}}}, {100, 100, 200, false, {{100, 100}}}}},
      {"out of order waits for the missing lines",
       0,
       {{100, 100, 200, false, {}}, {0, 100, 200, false, {{0, 100}, {100, 100}}}}},
      {"a repeated page is not handed on twice",
       0,
       {{0, 100, 200, false, {{0, 100}}}, {0, 100, 200, false, {}}, {50, 100, 200, false, {{100, 50}}}}},
      {"lines before the cache's next line are skipped", 150, {{100, 100, 200, false, {{150, 50}}}}},
      {"a gap is never bridged",
       0,
       {{0, 100, 700, false, {{0, 100}}}, {500, 100, 700, true, {{500, 100}}}, {100, 100, 700, false, {}}}},
      {"a gap reported first drops what lies before it",
       0,
       {{500, 100, 700, true, {{500, 100}}}, {0, 100, 700, false, {}}, {600, 100, 700, false, {{600, 100}}}}},
      {"only the last 50000 lines", 10, {{60000, 10000, 120000, false, {}}, {70000, 10, 120000, false, {{70000, 10}}}}},
      {"a page reaching into the kept tail is cut to it", 10, {{69990, 20, 120000, false, {{70000, 10}}}}},
      {"three pages in reverse", 0,
       {{200, 10, 210, false, {}}, {100, 100, 210, false, {}}, {0, 100, 210, false, {{0, 100}, {100, 100}, {200, 10}}}}},
  };
  for (const Case& c : cases) {
    // One fill lives through all steps of a case, because what a step returns depends on the pages
    // before it.
    TranscriptFill fill;
    fill.from = c.from;
    std::int64_t expectNext = -1;
    for (const Step& s : c.steps) {
      const std::vector<TranscriptPage> got = fill.take(chunk(s.first, s.n, s.total, s.gap));
      // This has to stop the test on a mismatch, since the loop below indexes s.ready by the
      // positions in got.
      ASSERT_EQ(got.size(), s.ready.size()) << c.name << " at " << s.first;
      for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].firstLine, s.ready[i].first) << c.name;
        EXPECT_EQ(got[i].lines, numbered(s.ready[i].first, s.ready[i].second)) << c.name;
        // A jump forward passes, as a reported gap makes one; going back fails. After the page 0
        // to 99 expectNext is 100, so a page starting at 50 would be reported.
        if (expectNext >= 0 && got[i].firstLine < expectNext) ADD_FAILURE() << c.name << ": line handed on twice";
        expectNext = got[i].firstLine + static_cast<std::int64_t>(got[i].lines.size());
      }
    }
  }
}

TEST(ViewerTranscriptTest, PendingStaysSortedAsPagesArrive) {
  TranscriptFill fill;
  for (std::int64_t first : {300, 100, 500, 200, 400}) fill.take(chunk(first, 100, 600));
  ASSERT_EQ(fill.pending.size(), 5u);
  // The strict comparison rules out a duplicate first line as well as a wrong order.
  for (std::size_t i = 1; i < fill.pending.size(); ++i) {
    EXPECT_LT(fill.pending[i - 1].firstLine, fill.pending[i].firstLine);
  }
  // The first line arrives last: everything is handed on and nothing waits.
  const std::vector<TranscriptPage> ready = fill.take(chunk(0, 100, 600));
  // Adjacent pages are handed on separately rather than merged: five that waited and the one just
  // fed. The last starts at 500 and holds 100 lines, which puts committed at 600.
  ASSERT_EQ(ready.size(), 6u);
  EXPECT_EQ(ready.back().firstLine, 500);
  EXPECT_TRUE(fill.pending.empty());
  EXPECT_EQ(fill.committed, 600);
}

}  // namespace
}  // namespace viewer_transcript_test
}  // namespace vantel::app::viewer
