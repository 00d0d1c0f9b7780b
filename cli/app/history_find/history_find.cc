/*
 * Turns keys into a search over session history and keeps what the drawing methods read. key()
 * moves between four modes: idle, typing, list and shown match. A submitted query is answered
 * either on the spot from the lines held here or by a runner, whose replies the view takes from
 * found() and hands to apply(). Both kinds of runner get their requests through send(), which
 * gives each a fresh seq_, and apply() drops a reply with another number or one that comes when
 * nothing is in flight. begin() saves the line the view stood at; end() takes the mark out and
 * goes back to that line.
 */
#include "cli/app/history_find/history_find.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "base/utf8.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/history/history_bar/history_bar.h"
#include "cli/internal/keys/key_parse/arrow_reader.h"
#include "cli/internal/screen_text/reconnect_box/reconnect_box.h"

namespace vantel::app::history_find {
namespace {

constexpr unsigned char kEsc = 0x1b;
constexpr unsigned char kCtrlC = 3;
constexpr std::string_view kListHint = "⏎ find · n/N next/prev · esc cancel";
constexpr std::string_view kMatchHint = "n/N next/prev · q quit";

// An entry without exactly two numbers is skipped, so spans of [3,7] and [9] give just {3,7}.
std::vector<history_search::Span> SpansOf(const protocol::SessionSearchMatch& m) {
  std::vector<history_search::Span> out;
  for (const std::vector<std::int64_t>& s : m.spans) {
    if (s.size() == 2) out.push_back({s[0], s[1]});
  }
  return out;
}

}  // namespace

HistorySearch::HistorySearch(bool remote, bool offline, std::string version,
                             std::function<base::Result<SearchStream>()> open,
                             std::function<std::vector<history_search::Line>()> cached)
    : open_(std::move(open)), remote_(remote), offline_(offline), cached_(std::move(cached)), version_(std::move(version)) {
  // The clock is a public member and can be replaced after construction; the list's rows are laid
  // out against the time it gives.
  now = [] { return base::Time::Now(); };
}

// In a windowed view the pager counts records of the window, so its top is turned into a session
// line; in an unwindowed view the two are the same number. A negative top counts as 0.
std::int64_t viewerTop(ViewParts v) {
  const int top = std::max(v.pager.TopLine(), 0);
  return v.lazy ? v.lazy->win.absAt(top) : top;
}

// Scrolls as little as possible while keeping the selected row off the area's last row, which
// listLines() may give to the notice. With height 10, 50 rows and list_top 0, selecting row 9
// gives top 9 - 10 + 2 = 1, so it sits at offset 8. The largest top is 50 - 10 + 1 = 41, which
// leaves that last row free at the list's end too.
int placeList(int selected_row, int list_top, int height, int rows) {
  int top = std::min(list_top, selected_row);
  if (selected_row >= top + height - 1) top = selected_row - height + 2;
  top = std::min(top, rows - height + 1);
  return std::max(top, 0);
}

void HistorySearch::begin(ViewParts v) {
  // A second call while searching must not overwrite saved_top_ with a line the search itself
  // moved to. The draft and results of the last search are kept.
  if (mode_ != kIdle) return;
  saved_top_ = viewerTop(v);
  mode_ = kInput;
}

// --- the query line ------------------------------------------------------------------------

void HistorySearch::dropInFlight() {
  // A reply already on its way cannot be called back, but with the number raised apply() will not
  // take it.
  ++seq_;
  in_flight_ = false;
  step_pending_ = false;
  // A local search of a query no longer asked is stopped, not left running.
  if (local_runner_) close();
}

// Bytes come one at a time, so the draft can end in half a character for a while; submit() refuses
// it until it is valid UTF-8.
void HistorySearch::typeByte(unsigned char b) {
  if (draft_.size() >= kDraftBytes) return;
  draft_ += static_cast<char>(b);
  dropInFlight();
}

void HistorySearch::backspace() {
  if (draft_.empty()) return;
  // A whole character; a byte that ends none goes alone.
  draft_.resize(draft_.size() - base::utf8::DecodeLastRune(draft_).size);
  dropInFlight();
}

// False leaves key() in the query line. A query that fails to start still returns true, and the
// list then shows the reason as its notice.
bool HistorySearch::submit(ViewParts v) {
  if (draft_.empty() || !base::utf8::ValidString(draft_)) return false;
  results_ = history_search::Results{};
  // Later batches ask for this copy, not for the draft, which may be edited meanwhile.
  query_ = draft_;
  selected_ = 0;
  list_top_ = 0;
  notice_.clear();
  step_pending_ = false;
  if (remote_) {
    startQuery();
  } else {
    runLocal(v);
  }
  return true;
}

// --- asking -------------------------------------------------------------------------------

void HistorySearch::send(protocol::SessionSearchRequest r) {
  ++seq_;
  in_flight_ = true;
  if (runner_) runner_->send(SearchRequest{.seq = seq_, .req = std::move(r)});
}

void HistorySearch::startQuery() {
  base::Result<SearchStream> stream = open_ ? open_() : base::Result<SearchStream>(base::MakeError("no search"));
  // A missing open_ takes the same path as a failed connection: a notice in the list.
  if (!stream.ok()) {
    fail(stream.error());
    return;
  }
  // Each query runs on a connection of its own; its batches share it.
  std::unique_ptr<SearchRunner> previous = std::move(runner_);
  runner_ = std::make_unique<SearchRunner>(stream->call, stream->close, replies_);
  local_runner_ = false;
  send({.query = query_});
  // The old runner goes after the new query has been handed over. Both write to replies_, and seq_
  // tells their answers apart.
  previous.reset();
}

void HistorySearch::more() {
  // A second request would raise seq_ and make apply() throw away the batch already being fetched.
  if (!in_flight_) send({.query = query_, .cursor = results_.cursor});
}

std::vector<history_search::Line> HistorySearch::localLines(ViewParts v) const {
  if (v.lazy) return history_search::LinesFrom(v.lazy->win.lines, v.lazy->win.lo);
  // While a match is shown the pager holds a marked copy, so base_ is searched instead; otherwise
  // the highlight's own bytes would count as text.
  return history_search::LinesFrom(base_ ? *base_ : v.pager.Records(), 0);
}

void HistorySearch::runLocal(ViewParts v) {
  localNotice();
  std::vector<history_search::Line> lines = localLines(v);
  // The window's lines are copied here, on the view's thread; the cache is
  // read by the search's own.
  const bool with_cache = v.lazy != nullptr && cached_ != nullptr;
  // With a cache to read the search always goes to a thread. Without one the size decides: 10,000
  // lines of 60 bytes are 600,000 and are searched here, 20,000 are 1,200,000, over the 1,048,576
  // limit, and go to a runner.
  std::size_t bytes = 0;
  for (const history_search::Line& l : lines) bytes += l.raw.size();
  if (with_cache || bytes > kInlineSearchBytes) {
    startLocal(std::move(lines), with_cache);
    return;
  }
  for (protocol::SessionSearchMatch& m : history_search::Local(lines, query_)) results_.Add(std::move(m));
  results_.cursor.clear();
  // Marked done, so move() at the last match asks for nothing more.
  results_.is_done = true;
}

void HistorySearch::startLocal(std::vector<history_search::Line> lines, bool with_cache) {
  auto held = std::make_shared<const std::vector<history_search::Line>>(std::move(lines));
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::function<std::vector<history_search::Line>()> cached = with_cache ? cached_ : nullptr;
  // This runs on the runner's thread, so it works from its captures alone and touches no member of
  // the search. The lines are shared, not copied, when the function object is.
  SearchCall call = [held, stop, cached](std::string_view, std::string_view query, std::int64_t,
                                         std::string_view) -> base::Result<protocol::SessionSearchResponse> {
    protocol::SessionSearchResponse resp;
    if (cached) {
      std::vector<history_search::Line> all = *held;
      for (history_search::Line& l : cached()) all.push_back(std::move(l));
      resp.matches = history_search::Local(all, query, stop.get());
    } else {
      resp.matches = history_search::Local(*held, query, stop.get());
    }
    // A stopped search may have covered part of the lines, so its matches are not passed off as a
    // full answer; apply() ignores this error without a redraw.
    if (stop->load()) return searchError("search cancelled");
    resp.done = true;
    return resp;
  };
  std::unique_ptr<SearchRunner> previous = std::move(runner_);
  previous.reset();
  runner_ = std::make_unique<SearchRunner>(std::move(call), [stop] { stop->store(true); }, replies_);
  local_runner_ = true;
  send({.query = query_});
}

void HistorySearch::localNotice() {
  // Shown for the first local query of the view; submit() clears it at the next one.
  if (notice_shown_) return;
  notice_shown_ = true;
  notice_ = offline_ ? "searching cached history only — offline"
                     : "searching loaded history only — " + std::string(build_channel::Names().Daemon) + " " +
                           (version_.empty() ? std::string("unknown") : version_) + " has no search";
}

void HistorySearch::fail(const base::Error& err) {
  close();
  results_.Finish();
  // The error may carry text from the daemon, and the notice is drawn in the terminal, so it is
  // cleaned first.
  notice_ = display_text::Clean("search: " + err.Text());
}

void HistorySearch::close() {
  runner_.reset();
  local_runner_ = false;
  // With this cleared, a reply still waiting in replies_ is dropped by apply().
  in_flight_ = false;
}

// Returns true when a step that waited for more matches has moved the selection. With 40 matches
// and the last (39) selected, n leaves a step pending; a batch of 3 makes 43, and the selection
// moves to 40. If the search ends without a new match, the step lapses.
bool HistorySearch::landBatch(const protocol::SessionSearchResponse& resp) {
  const std::size_t before = results_.matches.size();
  for (const protocol::SessionSearchMatch& m : resp.matches) results_.Add(m);
  results_.cursor = resp.cursor;
  // Without a cursor there is nothing to go on from, and asking again would start the query over.
  results_.is_done = resp.done || resp.cursor.empty();
  const std::size_t n = results_.matches.size();
  // Keep scanning until a first match, or the match a step waits for.
  if (n == before && !results_.is_done && (step_pending_ || n == 0)) {
    send({.query = query_, .cursor = results_.cursor});
    return false;
  }
  if (step_pending_) {
    step_pending_ = false;
    if (static_cast<std::size_t>(selected_) + 1 < n) {
      ++selected_;
      return true;
    }
  }
  return false;
}

std::pair<bool, bool> HistorySearch::apply(ViewParts v, const SearchReply& r) {
  if (r.seq != seq_ || !in_flight_) return {false, false};
  in_flight_ = false;
  if (!r.err) return {true, landBatch(r.resp)};
  if (base::Is(r.err, kErrSearchUnknownVerb)) {
    // This daemon never searches: every later query of the view is local.
    close();
    remote_ = false;
    runLocal(v);
  } else if (isSearchRefusal(r.err, "search cancelled")) {
    return {false, false};
  } else if (isSearchRefusal(r.err, "search cursor stale")) {
    // The restarted query has no cursor and reports from the beginning, so the matches gathered so
    // far go first.
    results_ = history_search::Results{};
    selected_ = 0;
    list_top_ = 0;
    notice_ = "history trimmed — search restarted";
    send({.query = query_});
  } else {
    fail(r.err);
  }
  // After a restart the selection is back at 0; a step left pending would move it to 1 when the
  // first batch lands.
  step_pending_ = false;
  return {true, false};
}

// --- moving and showing ----------------------------------------------------------------------

bool HistorySearch::move(int delta) {
  // Returns whether the selection moved now. Past the last known match it stays there, and if the
  // search is not done a batch is asked for and landBatch() finishes the step.
  const int before = selected_;
  int target = selected_ + delta;
  const int n = static_cast<int>(results_.matches.size());
  if (target >= n) {
    if (!results_.is_done && runner_) {
      more();
      step_pending_ = true;
    }
    target = std::max(n - 1, 0);
  }
  selected_ = std::max(target, 0);
  return selected_ != before;
}

void HistorySearch::pageList(int dir, int cols, int height) {
  const std::vector<history_search::Row> rows = results_.Rows(cols, selected_, now());
  if (rows.empty()) return;
  // Pages by screen rows, as one match takes several. From row 12 with height 10 it aims at row
  // 22; if there are only 20 rows it takes row 19 and selects the match that row belongs to.
  const int r = std::max(history_search::FirstRow(rows, selected_) + dir * height, 0);
  selected_ = rows[static_cast<std::size_t>(std::min(r, static_cast<int>(rows.size()) - 1))].entry;
}

void HistorySearch::showMatch(ViewParts v, std::int64_t line, const std::vector<history_search::Span>& spans) {
  // Leaves two lines above the match in sight, or fewer at the very start.
  const std::int64_t top = std::max<std::int64_t>(line - 2, 0);
  if (v.lazy) {
    history::HistoryWindow& win = v.lazy->win;
    win.mark(line, spans);
    if (line < win.lo || line >= win.hi) {
      v.lazy->loadAround(line, top);
      return;
    }
    // A load begun for an earlier match must not land later and move the view off this one.
    v.lazy->cancelLoad();
    v.pager.Replace(win.records(), 0);
    // The lines above may lie outside the window: with lo 500 and a match at 501, top would be
    // 499, so 500 is used.
    v.pager.SetTopLine(win.recordOf(std::max(top, win.lo)));
    return;
  }
  // Saved once, at the first match shown. Each later match marks a new copy of it, so highlights
  // do not pile up.
  if (!base_) base_ = v.pager.Records();
  std::vector<std::string> copy = *base_;
  if (line < static_cast<std::int64_t>(copy.size())) {
    copy[static_cast<std::size_t>(line)] = history_search::Highlight(copy[static_cast<std::size_t>(line)], spans);
  }
  v.pager.Replace(std::move(copy), 0);
  v.pager.SetTopLine(static_cast<int>(top));
}

void HistorySearch::openSelected(ViewParts v) {
  // Enter on an empty list stays in the list.
  if (static_cast<std::size_t>(selected_) >= results_.matches.size()) return;
  mode_ = kMatch;
  const protocol::SessionSearchMatch& m = results_.matches[static_cast<std::size_t>(selected_)];
  showMatch(v, m.line, SpansOf(m));
}

void HistorySearch::unmark(ViewParts v) {
  if (v.lazy) {
    v.lazy->win.unmark();
    v.pager.Replace(v.lazy->win.records(), 0);
    return;
  }
  if (base_) {
    v.pager.Replace(std::move(*base_), 0);
    // Once emptied, the next match shown saves the pager's records afresh.
    base_.reset();
  }
}

void HistorySearch::restoreTop(ViewParts v, std::int64_t line) {
  if (v.lazy) {
    const history::HistoryWindow& win = v.lazy->win;
    // Showing matches may have moved the window away from the saved line, which then has to be
    // loaded again.
    if (line < win.lo || line >= win.hi) {
      v.lazy->loadAround(line, line);
      return;
    }
    v.lazy->cancelLoad();
    v.pager.SetTopLine(win.recordOf(line));
    return;
  }
  v.pager.SetTopLine(static_cast<int>(line));
}

void HistorySearch::end(ViewParts v) {
  // A local search still running is stopped; what it found never lands.
  if (local_runner_) dropInFlight();
  mode_ = kIdle;
  unmark(v);
  // Comes after unmark(), so that the line is set in the records that stay on screen.
  restoreTop(v, saved_top_);
}

// --- keys --------------------------------------------------------------------------------------

SearchKey HistorySearch::key(ViewParts v, int kind, unsigned char b, bool lone_esc) {
  // An escape byte with more behind it begins a key sequence and is not the Esc key.
  const bool esc = b == kEsc && lone_esc;
  const bool plain = kind == key_parse::ArrowPlain;
  switch (mode_) {
    case kInput:
      if (esc) {
        end(v);
        return {.changed = true};
      }
      if (!plain) return {};
      if (b == 0x08 || b == 0x7f) {
        backspace();
        return {.changed = true};
      }
      if (b == '\r' || b == '\n') {
        if (submit(v)) mode_ = kList;
        return {.changed = true};
      }
      // Lets through every byte of a multi-byte character. Other control bytes, Ctrl-C among them,
      // do nothing here, and q is text.
      if (b >= 0x20) {
        typeByte(b);
        return {.changed = true};
      }
      return {};
    case kList:
      if (esc) {
        end(v);
        return {.changed = true};
      }
      if (kind == key_parse::ArrowUp || (plain && b == 'N')) return {.changed = move(-1)};
      if (kind == key_parse::ArrowDown || (plain && b == 'n')) return {.changed = move(+1)};
      if (kind == key_parse::ArrowPageUp || kind == key_parse::ArrowPageDown) {
        pageList(kind == key_parse::ArrowPageUp ? -1 : 1, v.cols, v.pager.Height());
        return {.changed = true};
      }
      if (!plain) return {};
      if (b == '\r' || b == '\n') {
        openSelected(v);
        return {.changed = true};
      }
      if (b == '/' || b == 'f') {
        mode_ = kInput;
        return {.changed = true};
      }
      if (b == 'q' || b == kCtrlC) return {.quit = true};
      return {};
    case kMatch:
      if (esc || (plain && (b == '/' || b == 'f'))) {
        // The mark stays in the pager behind the list; end() removes it.
        mode_ = kList;
        return {.changed = true};
      }
      if (plain && (b == 'n' || b == 'N')) {
        // When the next match has yet to be fetched nothing opens here; the view opens it once
        // apply() reports that the step landed.
        if (move(b == 'n' ? 1 : -1)) openSelected(v);
        return {.changed = true};
      }
      return {.pass = true};
    default:
      return {.pass = true};
  }
}

// --- drawing ----------------------------------------------------------------------------------

std::string HistorySearch::count() const {
  const int n = static_cast<int>(results_.matches.size());
  // The last argument says more may come. A local search counts as unfinished only while it runs,
  // a daemon's until its last batch: the third of 40 so far is passed as 3, 40, true.
  return history_bar::Count(n > 0 ? selected_ + 1 : 0, n, !results_.is_done && (remote_ || in_flight_));
}

std::optional<std::vector<std::string>> HistorySearch::items() const {
  if (!listing()) return std::nullopt;
  return history_bar::Input(draft_);
}

std::optional<std::vector<std::string>> HistorySearch::bar(ViewParts v, const std::vector<std::string>& view_items,
                                                           int /*load_state*/) const {
  if (mode_ == kIdle) return std::nullopt;
  if (listing()) {
    return history_bar::Render(v.cols, history_bar::SearchTop(v.name, count(), v.cols - 6), *items(), kListHint);
  }
  history::Position pos;
  if (v.lazy) pos = v.lazy->position(v.pager);
  return history_bar::Render(v.cols, history_bar::Top(v.name, pos.shown, pos.total, pos.known, v.cols - 6), view_items,
                             kMatchHint);
}

std::vector<std::string> HistorySearch::listLines(int cols, int height) {
  const std::vector<history_search::Row> rows = results_.Rows(cols, selected_, now());
  const int i = history_search::FirstRow(rows, selected_);
  // Kept between draws, so the list scrolls only when the selection would leave it.
  list_top_ = placeList(i, list_top_, height, static_cast<int>(rows.size()));
  std::vector<std::string> out;
  for (int r = list_top_; r < static_cast<int>(rows.size()) && static_cast<int>(out.size()) < height; ++r) {
    out.push_back(rows[static_cast<std::size_t>(r)].text);
  }
  if (!notice_.empty()) {
    // A full list gives up its last row: of 10 rows 9 stay and the notice is the tenth.
    if (static_cast<int>(out.size()) == height && !out.empty()) out.pop_back();
    out.push_back("\x1b[2m" + reconnect_box::Clip(notice_, cols) + "\x1b[0m");
  }
  return out;
}

}  // namespace vantel::app::history_find
