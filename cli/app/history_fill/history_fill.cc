/*
 * Fills a session's local cache from the daemon's transcript and builds the views that `/history`
 * opens from it. A fill probes the total, reads the cache's watermark, picks the pages still
 * needed and appends them; the same fill runs in a background job over its own walk or inside
 * cachedLazyHistory over the caller's walk. Failures of the walk, probe or pages are wrapped in
 * one sentinel, and the opener relies on that to tell a daemon it cannot reach from a cache that
 * fails. Line numbers count from 0, so a page's first number is also the count of lines before it.
 */
#include "cli/app/history_fill/history_fill.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "base/format.h"
#include "cli/app/attach/attach_repaint.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/history/history_pager_ui.h"
#include "cli/internal/routes/daemon_version/daemon_version.h"
#include "cli/internal/history/history_cache/history_cache.h"
#include "cli/internal/sessions/local_session/local_session.h"
#include "cli/internal/routes/route/control_exchange.h"
#include "core/protocol/session_output.h"

namespace vantel::app::history_fill {

const base::Error& kErrHistoryUnreachable = base::Sentinel("session history unreachable");

namespace {

// Wraps both errors, so base::Is still finds the sentinel while the text keeps the cause. Errors
// of the cache itself are returned without this wrapper.
base::Error Unreachable(const base::Error& cause) { return base::Errorf("%w: %w", kErrHistoryUnreachable, cause); }

std::string Divider(std::string_view text) { return std::string(protocol::kDiscontinuityMarker) + " " + std::string(text); }

// Counts each line as its length plus one, the same measure newestTranscript applies line by line:
// "ab" and "" cost 3 + 1 = 4.
std::int64_t Cost(const std::vector<std::string>& lines) {
  std::int64_t n = 0;
  for (const std::string& l : lines) n += static_cast<std::int64_t>(l.size()) + 1;
  return n;
}

// A background job's own walk: it outlives the /history that may start it,
// so it takes the session's socket, id and credentials with it.
std::function<base::Result<route::HistoryWalk>()> WalkOpener(attach::AttachSession& s) {
  return [socket = s.args.socket, sid = s.args.sid, auth = history::RouteAuthOf(s)] {
    return route::historyWalk(socket, sid, auth);
  };
}

base::Error TopUp(const std::shared_ptr<session_cache::Cache>& cache,
                  const std::function<base::Result<route::HistoryWalk>()>& open) {
  base::Result<route::HistoryWalk> walk = open();
  if (!walk.ok()) return Unreachable(walk.error());
  base::Error err = fillHistoryCache(*cache, walk->page);
  // The walk is closed whether the fill succeeded or not; close may be empty, hence the test.
  if (walk->close) walk->close();
  return err;
}

// WalkOpener copies what it needs from the session here, on the calling thread, and the job shares
// ownership of the cache. The job therefore never touches the session, which may end first.
void StartTopUp(attach::AttachSession& s, const std::shared_ptr<session_cache::Cache>& cache) {
  // The result is dropped: the next fill starts where this one ended.
  goHistoryFill()([cache, open = WalkOpener(s)] { (void)TopUp(cache, open); });
}

std::unique_ptr<history::LazyHistory> OfflineLazyHistory(session_cache::Cache& cache, base::Error* err) {
  base::Result<std::optional<history::HistoryWindow>> win = cachedWindow(cache, /*offline=*/true, 0);
  if (!win.ok()) {
    *err = win.error();
    return nullptr;
  }
  // The window can be dereferenced unchecked because cachedWindow returns no window only when
  // offline is false. Null page and close functions leave it with the cached lines alone.
  return history::LazyHistory::FromWindow(std::move(**win), nullptr, nullptr);
}

}  // namespace

// Hands out the static function by reference so that ScopedGoHistoryFill can replace and restore
// it. Nothing joins the default's detached thread, so a job has to own everything it uses.
GoFn& goHistoryFill() {
  static GoFn fn = [](std::function<void()> job) { std::thread(std::move(job)).detach(); };
  return fn;
}

// The lock makes concurrent first callers share one attempt. The flag is set before opening, so a
// null result is remembered too and later calls do not try again.
std::shared_ptr<session_cache::Cache> openHistoryCache(attach::AttachSession& s) {
  session::HistoryFields& h = s.history;
  std::lock_guard lk(h.cache_mu);
  if (!h.cache_tried) {
    h.cache_tried = true;
    if (s.args.ls != nullptr) h.cache = history_cache::OpenHistoryCache(s.args.ls->meta().Gateway, s.args.sid);
  }
  return h.cache;
}

bool cachesHistory(attach::AttachSession& s) {
  return openHistoryCache(s) != nullptr && daemon_version::RavudidAtLeast(attach::RepaintVersion(s), kAbsoluteHistorySince);
}

// --- reading transcripts -------------------------------------------------------------------

PagesAfter transcriptAfter(const history::PageFetch& fetch, std::int64_t first) {
  // Ends at the first empty page, at an error or once the budget is reached. The page that reaches
  // the budget is still added, with within set to false; after an error the pages read so far stay
  // beside err.
  PagesAfter out;
  std::int64_t gathered = 0;
  for (std::int64_t from = first;;) {
    base::Result<protocol::SessionHistoryResponse> page = fetch(from, history::kChunkLines);
    if (!page.ok()) {
      out.err = page.error();
      return out;
    }
    if (page->lines.empty()) return out;
    TranscriptPage p{.served = page->first_line};
    p.lines.reserve(page->lines.size());
    for (base::json::Bytes& l : page->lines) p.lines.emplace_back(std::move(l));
    gathered += Cost(p.lines);
    // Continues from the number the daemon served, not the one asked for: asked for 100 and served
    // 50 lines from 300, the next request is for 350.
    from = p.served + static_cast<std::int64_t>(p.lines.size());
    out.pages.push_back(std::move(p));
    out.within = gathered < kTranscriptBudget;
    if (!out.within) return out;
  }
}

// Walks backwards from total in chunks. With chunks of 2,000 and a total of 5,000 it asks for 3000
// to 5000, 1000 to 3000, then 0 to 1000, unless the budget runs out first.
base::Result<std::vector<TranscriptPage>> newestTranscript(const history::PageFetch& fetch, std::int64_t total,
                                                           bool use_first_line) {
  std::vector<TranscriptPage> pages;
  std::int64_t end = total, gathered = 0;
  while (end > 0 && gathered < kTranscriptBudget) {
    const std::int64_t start = std::max<std::int64_t>(0, end - history::kChunkLines);
    history::ChunkRead got = history::readChunk(fetch, start, end, use_first_line);
    if (got.err) return got.err;
    // From the newest line back, the lines that still fit.
    std::size_t keep = 0;
    for (auto it = got.lines.rbegin(); it != got.lines.rend(); ++it) {
      const std::int64_t cost = static_cast<std::int64_t>(it->size()) + 1;
      if (gathered + cost > kTranscriptBudget) break;
      gathered += cost;
      ++keep;
    }
    // Either the chunk was empty or its newest line alone exceeds what is left of the budget.
    if (keep == 0) break;
    // The lines left out are the chunk's oldest, so the page's number moves up by as many: 2,000
    // lines served from 3000 with 500 fitting gives dropped 1500 and served 4500.
    const std::size_t dropped = got.lines.size() - keep;
    TranscriptPage p{.served = got.served + static_cast<std::int64_t>(dropped)};
    p.lines.assign(std::make_move_iterator(got.lines.begin() + static_cast<std::ptrdiff_t>(dropped)),
                   std::make_move_iterator(got.lines.end()));
    end = p.served;
    pages.push_back(std::move(p));
    // Dropped lines mean the budget is used up; a chunk served from later than its start means the
    // daemon holds nothing older. Going on after a drop would leave a hole between pages.
    if (dropped > 0 || got.served > start) break;
  }
  std::reverse(pages.begin(), pages.end());
  return pages;
}

base::Result<std::vector<TranscriptPage>> pagesForCache(const history::PageFetch& fetch, std::int64_t total,
                                                        std::int64_t next_line) {
  if (next_line > 0) {
    PagesAfter after = transcriptAfter(fetch, next_line);
    if (after.err) return after.err;
    // Only a complete run up to the newest line is used. When the budget was reached, these pages
    // are discarded and the newest part is read instead.
    if (after.within) return std::move(after.pages);
  }
  // Nothing cached yet, or more new lines than the budget: the newest part,
  // the cache recording the lines skipped as a gap.
  return newestTranscript(fetch, total, /*use_first_line=*/true);
}

base::Result<std::vector<std::string>> fetchTranscript(const history::PageFetch& fetch, bool use_first_line) {
  VANTEL_ASSIGN_OR_RETURN(const std::int64_t total, history::transcriptTotal(fetch));
  std::vector<std::string> out;
  if (total < 1) return out;
  VANTEL_ASSIGN_OR_RETURN(std::vector<TranscriptPage> pages, newestTranscript(fetch, total, use_first_line));
  // The first page's number equals the count of lines left out, so 4500 gives "4500 older lines";
  // the budget shifted right by 20 prints as 16.
  if (!pages.empty() && pages.front().served > 0) {
    out.push_back(Divider(base::Sprintf("%d older lines of this session are not shown — /history loads the newest %d MiB",
                                        pages.front().served, kTranscriptBudget >> 20)));
  }
  // Old output is shown as text: no query replies, status reports or titles
  // of its own, like every line of a window.
  for (TranscriptPage& p : pages) {
    for (std::string& l : p.lines) out.push_back(history::pagerRawBytes(l));
  }
  return out;
}

// --- filling ---------------------------------------------------------------------------------

base::Error fillHistoryCache(session_cache::Cache& cache, const history::PageFetch& fetch) {
  base::Result<std::int64_t> total = history::transcriptTotal(fetch);
  if (!total.ok()) return Unreachable(total.error());
  base::Result<session_cache::Watermark> mark = cache.Watermark();
  if (!mark.ok()) return mark.error();
  // The total bounds only the read of the newest part. A read from next_line runs until an empty
  // page, so it can also take in lines written since the probe.
  base::Result<std::vector<TranscriptPage>> pages = pagesForCache(fetch, *total, mark->next_line);
  if (!pages.ok()) return Unreachable(pages.error());
  std::vector<session_cache::Page> out;
  out.reserve(pages->size());
  for (TranscriptPage& p : *pages) out.push_back(session_cache::Page{.first_line = p.served, .lines = std::move(p.lines)});
  return cache.Append(out);
}

base::Error topUpHistoryCache(attach::AttachSession& s) {
  std::shared_ptr<session_cache::Cache> cache = openHistoryCache(s);
  // A session without a cache has nothing to top up, which counts as success.
  if (cache == nullptr) return {};
  return TopUp(cache, WalkOpener(s));
}

void startHistoryCacheFill(attach::AttachSession& s) {
  // A harness shown in place of the session has no place in its history.
  if (!cachesHistory(s) || s.harness.shown.load()) return;
  StartTopUp(s, openHistoryCache(s));
}

// --- opening from the cache ------------------------------------------------------------------

std::vector<std::string> cachedNotices(std::int64_t first_line, bool has_lines, bool offline) {
  std::vector<std::string> out;
  if (offline) out.push_back(Divider("offline — cached history"));
  // An empty cache gets no count of older lines, so an empty offline view holds just the offline
  // divider.
  if (first_line > 0 && has_lines) {
    out.push_back(Divider(base::Sprintf("%d older lines of this session are not cached", first_line)));
  }
  return out;
}

base::Result<std::optional<history::HistoryWindow>> cachedWindow(session_cache::Cache& cache, bool offline,
                                                                 std::int64_t total) {
  VANTEL_ASSIGN_OR_RETURN(std::vector<std::string> lines, cache.Lines());
  VANTEL_ASSIGN_OR_RETURN(const session_cache::Watermark mark, cache.Watermark());
  if (lines.empty() && !offline) return std::optional<history::HistoryWindow>();
  history::HistoryWindow win;
  win.notices = cachedNotices(mark.first_line, !lines.empty(), offline);
  win.lo = mark.first_line;
  win.hi = mark.next_line;
  // Cached output is shown as text, like every line a window takes in.
  for (std::string& l : lines) {
    // Divider lines stored among the cached ones are kept as they are; the others are cleaned.
    if (!protocol::IsDiscontinuityLine(l)) l = history::pagerRawBytes(l);
  }
  win.lines = std::move(lines);
  // Keeps total from falling below hi: offline callers pass 0, and a fill may have read past the
  // probed total, say to 5003 after a probe of 5000.
  win.total = std::max(total, mark.next_line);
  return std::optional<history::HistoryWindow>(std::move(win));
}

std::vector<std::string> cachedHistoryView(const std::vector<std::string>& lines, std::int64_t first_line) {
  std::vector<std::string> out = cachedNotices(first_line, !lines.empty(), /*offline=*/false);
  for (const std::string& l : lines) {
    out.push_back(protocol::IsDiscontinuityLine(l) ? l : history::pagerRawBytes(l));
  }
  return out;
}

// Tries the daemon first and falls back to the cached lines when the walk, the probe or the warm
// fill cannot reach it. The walk passes to the LazyHistory on the paths that use it; the other
// paths close it here.
base::Result<std::unique_ptr<history::LazyHistory>> cachedLazyHistory(attach::AttachSession& s) {
  std::shared_ptr<session_cache::Cache> cache = openHistoryCache(s);
  if (cache == nullptr) return std::unique_ptr<history::LazyHistory>();
  base::Error err;
  base::Result<route::HistoryWalk> walk = history::ActiveHistorySteps().openHistoryWalk(s);
  if (!walk.ok()) {
    std::unique_ptr<history::LazyHistory> h = OfflineLazyHistory(*cache, &err);
    if (err) return err;
    return h;
  }
  const auto close = [&] {
    if (walk->close) walk->close();
  };
  base::Result<std::int64_t> total = history::transcriptTotal(walk->page);
  if (!total.ok()) {
    close();
    std::unique_ptr<history::LazyHistory> h = OfflineLazyHistory(*cache, &err);
    if (err) return err;
    return h;
  }
  base::Result<session_cache::Watermark> mark = cache->Watermark();
  if (!mark.ok()) {
    close();
    return mark.error();
  }
  // An empty cache never opens warm. With a total of 100000, a next line of 98000 is 2,000 behind
  // and warm; 97999 is 2,001 behind and goes to the daemon's own window.
  if (mark->next_line > 0 && *total - mark->next_line <= kWarmLines) {
    // Warm: the few new lines first, then the cache is the window.
    base::Error fill = fillHistoryCache(*cache, walk->page);
    if (base::Is(fill, kErrHistoryUnreachable)) {
      close();
      std::unique_ptr<history::LazyHistory> h = OfflineLazyHistory(*cache, &err);
      if (err) return err;
      return h;
    }
    if (!fill) {
      base::Result<std::optional<history::HistoryWindow>> win = cachedWindow(*cache, /*offline=*/false, *total);
      if (!win.ok() || !win->has_value()) {
        close();
        if (!win.ok()) return win.error();
        return std::unique_ptr<history::LazyHistory>();
      }
      // Index of the last record, counting the notices above the lines: one notice and 100 lines
      // give 100. Evicting with the view there cuts a cache longer than the window limit at its
      // old end, keeping the newest lines. No pager exists yet, so the returned row shift is not
      // needed.
      const int last = (*win)->prefix() + static_cast<int>((*win)->lines.size()) - 1;
      (void)(*win)->evict(last, last);
      return history::LazyHistory::FromWindow(std::move(**win), walk->page, walk->close);
    }
    // Any other failure of the fill: the daemon's own window instead.
  }
  if (*total > 0) {
    base::Result<std::unique_ptr<history::LazyHistory>> h = history::LazyHistory::Open(walk->page, walk->close, *total, {});
    // The window keeps this walk for its own loading, so the fill opens another; it starts only
    // once a window has opened.
    if (h.ok() && *h != nullptr) StartTopUp(s, cache);
    return h;
  }
  close();
  return std::unique_ptr<history::LazyHistory>();
}

}  // namespace vantel::app::history_fill
