// The cache's fills against the daemon stand-in over a real history walk:
// what they append after a cache's end, gap records for lines the daemon no
// longer holds, the byte budget of a long catch-up; and the cached window's
// dividers.
#include "cli/app/history_fill/history_fill.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing.h"
#include "cli/internal/routes/route/control_exchange.h"
#include "cli/internal/routes/route/logged_in_standin_test.h"
#include "core/protocol/session_output.h"

namespace vantel::app::history_fill {
namespace history_fill_test {
namespace {

class FillStandin : public route::testutil::LoggedInStandin {
 protected:
  void TearDown() override {
    if (walk_.close) walk_.close();
    LoggedInStandin::TearDown();
  }

  // The stand-in's session s1 with lines [first, total) of its history.
  void StartWith(std::int64_t first, std::int64_t total) {
    Start(R"("control":{"session.*":{"reply":{"history_first":)" + std::to_string(first) + R"(,"history_lines":)" +
          std::to_string(total) +
          R"(,"sessions":[{"sid":"s1","name":"shell","cols":80,"rows":24,"state":"running","alive":true}]}}})");
    base::Result<route::HistoryWalk> walk = route::historyWalk(dir_.Join("no-relay.sock"), "s1", State());
    ASSERT_TRUE(walk.ok()) << walk.error().Text();
    walk_ = std::move(*walk);
  }

  std::shared_ptr<session_cache::Cache> NewCache() {
    auto c = session_cache::Cache::Open(cache_dir_.path(), "store", "s1", session_cache::kProgramLimits);
    EXPECT_TRUE(c.ok());
    return *c;
  }

  vantel::testing::TempDir cache_dir_;
  route::HistoryWalk walk_;
};

struct FillCase {
  const char* name;
  std::int64_t cached_to;  // lines [cached_to - 2000, cached_to) cached first; 0: an empty cache
  std::int64_t gap;        // the gap record the fill adds; 0: none
  std::int64_t first_line;
};

// A daemon whose history starts at line 7000 (the older lines gone), 9000
// lines in all.
TEST_F(FillStandin, FillsAfterTheCacheWithAGapForLinesTheDaemonLost) {
  const FillCase cases[] = {
      {"into a cache at 5000", 5000, 2000, 3000},
      {"into an empty cache", 0, 0, 7000},
  };
  StartWith(7000, 9000);
  for (const FillCase& c : cases) {
    SCOPED_TRACE(c.name);
    vantel::testing::TempDir dir;
    auto cache = session_cache::Cache::Open(dir.path(), "store", "s1", session_cache::kProgramLimits);
    ASSERT_TRUE(cache.ok());
    if (c.cached_to > 0) {
      session_cache::Page old{.first_line = c.cached_to - 2000};
      for (std::int64_t i = old.first_line; i < c.cached_to; ++i) old.lines.push_back("old " + std::to_string(i));
      ASSERT_FALSE((*cache)->Append({old}));
    }
    ASSERT_FALSE(fillHistoryCache(**cache, walk_.page));
    auto mark = (*cache)->Watermark();
    ASSERT_TRUE(mark.ok());
    EXPECT_EQ(mark->first_line, c.first_line);
    EXPECT_EQ(mark->next_line, 9000);
    auto lines = (*cache)->Lines();
    ASSERT_TRUE(lines.ok());
    int gaps = 0;
    for (const std::string& l : *lines) {
      if (protocol::IsDiscontinuityLine(l)) {
        ++gaps;
        EXPECT_EQ(l, session_cache::GapRecord(c.gap));
      }
    }
    EXPECT_EQ(gaps, c.gap > 0 ? 1 : 0);
    EXPECT_EQ(lines->back(), "s1 line 8999");
    // A second fill finds nothing new and writes nothing.
    ASSERT_FALSE(fillHistoryCache(**cache, walk_.page));
    EXPECT_EQ((*cache)->Watermark()->next_line, 9000);
  }
}

TEST_F(FillStandin, AnUnreachableHistoryIsSaidSo) {
  Start(R"("control":{"session.*":{"reply":{"history_error":"history unavailable",)"
        R"("sessions":[{"sid":"s1","name":"shell","cols":80,"rows":24,"state":"running","alive":true}]}}})");
  base::Result<route::HistoryWalk> walk = route::historyWalk(dir_.Join("no-relay.sock"), "s1", State());
  ASSERT_TRUE(walk.ok()) << walk.error().Text();
  walk_ = std::move(*walk);
  auto cache = NewCache();
  const base::Error err = fillHistoryCache(*cache, walk_.page);
  EXPECT_TRUE(base::Is(err, kErrHistoryUnreachable)) << err.Text();
  EXPECT_NE(err.Text().find("history unavailable"), std::string::npos) << err.Text();
}

// A daemon in process whose history is total lines of text (total read at
// each call).
history::PageFetch SameLines(const std::int64_t& total, const std::string& text) {
  return [&total, &text](std::int64_t first, std::optional<std::int64_t> max) {
    protocol::SessionHistoryResponse r;
    r.total_lines = total;
    r.first_line = first;
    const std::int64_t end = std::min(total, first + max.value_or(total));
    for (std::int64_t i = first; i < end; ++i) r.lines.emplace_back(text);
    return base::Result<protocol::SessionHistoryResponse>(std::move(r));
  };
}

// A daemon in process with lines of 1000 bytes: more than the budget of new
// lines since the cache's end keeps only the newest within it.
TEST(PagesForCache, MoreThanTheBudgetKeepsTheNewestBehindAGap) {
  constexpr std::int64_t kTotal = 20000;  // about 20 MiB
  const std::string text(999, 'x');
  const std::int64_t total = kTotal;
  const history::PageFetch fetch = SameLines(total, text);
  auto pages = pagesForCache(fetch, kTotal, 100);
  ASSERT_TRUE(pages.ok()) << pages.error().Text();
  ASSERT_FALSE(pages->empty());
  std::int64_t bytes = 0, lines = 0;
  for (const TranscriptPage& p : *pages) {
    for (const std::string& l : p.lines) bytes += static_cast<std::int64_t>(l.size()) + 1;
    lines += static_cast<std::int64_t>(p.lines.size());
  }
  EXPECT_LE(bytes, kTranscriptBudget);
  EXPECT_GT(bytes, kTranscriptBudget - 1000);
  EXPECT_EQ(pages->front().served + lines, kTotal) << "the pages end at the newest line";
  EXPECT_GT(pages->front().served, 100) << "the lines between are left to a gap record";

  vantel::testing::TempDir dir;
  auto cache = session_cache::Cache::Open(dir.path(), "store", "s1", session_cache::kProgramLimits);
  ASSERT_TRUE(cache.ok());
  ASSERT_FALSE((*cache)->Append({{.first_line = 0, .lines = std::vector<std::string>(100, "old")}}));
  ASSERT_FALSE(fillHistoryCache(**cache, fetch));
  auto kept = (*cache)->Lines();
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ((*cache)->Watermark()->next_line, kTotal);
  int gaps = 0;
  for (const std::string& l : *kept) gaps += protocol::IsDiscontinuityLine(l) ? 1 : 0;
  EXPECT_EQ(gaps, 1) << "one gap record between the old and the new part";
}

// The whole transcript of an old daemon: the newest 16 MiB behind a divider
// that counts the lines left out, each line cleaned; all of a short one.
TEST(FetchTranscript, TheNewestWithinTheBudgetBehindADivider) {
  std::int64_t total = 20000;
  const std::string text = std::string(998, 'x') + "\x1b]0;t\x07";
  const history::PageFetch fetch = SameLines(total, text);
  auto got = fetchTranscript(fetch, false);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  const std::int64_t kept = static_cast<std::int64_t>(got->size()) - 1;
  EXPECT_EQ(kept, kTranscriptBudget / static_cast<std::int64_t>(text.size() + 1)) << "the daemon's bytes count";
  EXPECT_EQ(got->front(), std::string(protocol::kDiscontinuityMarker) + " " + std::to_string(total - kept) +
                              " older lines of this session are not shown — /history loads the newest 16 MiB");
  EXPECT_EQ(got->back(), std::string(998, 'x')) << "the title sequence is taken out";

  total = 3;
  got = fetchTranscript(fetch, false);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->size(), 3u) << "no divider when nothing is left out";
  total = 0;
  got = fetchTranscript(fetch, false);
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(got->empty());
}

TEST(CachedNotices, OfflineAndOlderLinesNotCached) {
  const std::string marker(protocol::kDiscontinuityMarker);
  EXPECT_EQ(cachedNotices(0, true, false), std::vector<std::string>{});
  EXPECT_EQ(cachedNotices(40, false, false), std::vector<std::string>{});
  EXPECT_EQ(cachedNotices(40, true, true),
            (std::vector<std::string>{marker + " offline — cached history",
                                      marker + " 40 older lines of this session are not cached"}));
}

TEST(CachedWindow, HoldsTheCachedLinesCleaned) {
  vantel::testing::TempDir dir;
  auto cache = session_cache::Cache::Open(dir.path(), "store", "s1", session_cache::kProgramLimits);
  ASSERT_TRUE(cache.ok());
  auto none = cachedWindow(**cache, false, 0);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value()) << "an empty cache online has no window";
  auto offline = cachedWindow(**cache, true, 0);
  ASSERT_TRUE(offline.ok());
  ASSERT_TRUE(offline->has_value()) << "offline, the divider alone is shown";
  // A line carrying a title sequence is paged as its text.
  ASSERT_FALSE((*cache)->Append({{.first_line = 10, .lines = {"a\x1b]0;title\x07" "b", "c"}}}));
  auto win = cachedWindow(**cache, false, 30);
  ASSERT_TRUE(win.ok());
  ASSERT_TRUE(win->has_value());
  EXPECT_EQ((*win)->lo, 10);
  EXPECT_EQ((*win)->hi, 12);
  EXPECT_EQ((*win)->total, 30);
  EXPECT_EQ((*win)->lines, (std::vector<std::string>{"ab", "c"}));
  EXPECT_EQ((*win)->notices.size(), 1u);
}

}  // namespace
}  // namespace history_fill_test
}  // namespace vantel::app::history_fill
