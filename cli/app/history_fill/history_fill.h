// The session's local history cache inside an attach: opened once per
// attach, topped up in the background after each first replay of a stream,
// and opened by `/history`: warm (a short synchronous top-up, then the
// cached lines with a loader behind them), offline (the cached lines alone
// when the daemon's history cannot be reached) or straight from the daemon
// with a fill behind it when the cache is far behind. Also the reads of a
// whole transcript the fills and old daemons' pagers share.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "cli/app/history/history_window.h"
#include "cli/internal/history/session_cache/session_cache.h"

namespace vantel::app::attach {
struct AttachSession;
}

namespace vantel::app::history_fill {

// The daemon version from which lines are asked for by their number.
inline constexpr std::string_view kAbsoluteHistorySince = "v0.2.3";
// A top-up read at most this many lines behind opens warm.
inline constexpr std::int64_t kWarmLines = 2000;
// No read of a transcript gathers more bytes than this (a line counts its
// length and one).
inline constexpr std::int64_t kTranscriptBudget = 16LL << 20;

// "session history unreachable": the walk, the probe or a page failed.
extern const base::Error& kErrHistoryUnreachable;

// The session's cache, opened on the first call of an attach; none when the
// session has no record or its names cannot be folders.
std::shared_ptr<session_cache::Cache> openHistoryCache(attach::AttachSession& s);
// Whether /history reads the cache: one is open and its daemon serves lines
// by number.
bool cachesHistory(attach::AttachSession& s);

// Pages read from a transcript: served is the first line's number.
struct TranscriptPage {
  std::int64_t served = 0;
  std::vector<std::string> lines;
};
// Every line from first on, page after page, while the bytes stay within the
// budget; whether they did.
struct PagesAfter {
  std::vector<TranscriptPage> pages;
  bool within = true;
  base::Error err;
};
PagesAfter transcriptAfter(const history::PageFetch& fetch, std::int64_t first);
// The newest lines within the budget ending at total, oldest page first.
base::Result<std::vector<TranscriptPage>> newestTranscript(const history::PageFetch& fetch, std::int64_t total,
                                                           bool use_first_line);
// What a cache whose next line is next_line still needs.
base::Result<std::vector<TranscriptPage>> pagesForCache(const history::PageFetch& fetch, std::int64_t total,
                                                        std::int64_t next_line);
// The whole transcript within the budget, oldest first (none for an empty
// session), each line cleaned for paging; a divider first that counts the
// older lines left out.
base::Result<std::vector<std::string>> fetchTranscript(const history::PageFetch& fetch, bool use_first_line);

// Brings the cache up to the daemon's history.
base::Error fillHistoryCache(session_cache::Cache& cache, const history::PageFetch& fetch);
// Tops the session's cache up over a walk of its own.
base::Error topUpHistoryCache(attach::AttachSession& s);
// After a first replay: a top-up in the background (nothing when the
// session does not cache history, or a harness is shown in its place).
void startHistoryCacheFill(attach::AttachSession& s);

// The divider records above cached lines: offline, and the older lines the
// cache does not hold.
std::vector<std::string> cachedNotices(std::int64_t first_line, bool has_lines, bool offline);
// The cache's lines as a window; none when it holds nothing and the view is
// not offline.
base::Result<std::optional<history::HistoryWindow>> cachedWindow(session_cache::Cache& cache, bool offline,
                                                                 std::int64_t total);
// The records of a pager of cached lines (the stand-alone viewer's).
std::vector<std::string> cachedHistoryView(const std::vector<std::string>& lines, std::int64_t first_line);
// The lazy history of a session that caches history; none when neither the
// cache nor the daemon has lines.
base::Result<std::unique_ptr<history::LazyHistory>> cachedLazyHistory(attach::AttachSession& s);

// Runs a background job (a thread of its own; tests run it in place).
using GoFn = std::function<void(std::function<void()> job)>;
GoFn& goHistoryFill();
class ScopedGoHistoryFill {
 public:
  explicit ScopedGoHistoryFill(GoFn fn) : saved_(goHistoryFill()) { goHistoryFill() = std::move(fn); }
  ~ScopedGoHistoryFill() { goHistoryFill() = std::move(saved_); }
  ScopedGoHistoryFill(const ScopedGoHistoryFill&) = delete;
  ScopedGoHistoryFill& operator=(const ScopedGoHistoryFill&) = delete;

 private:
  GoFn saved_;
};

}  // namespace vantel::app::history_fill
