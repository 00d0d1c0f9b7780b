#include "cli/app/history_view/history_view.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <utility>

#include "base/format.h"
#include "base/select.h"
#include "cli/app/attach/attach_repaint.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/attach/attach_stream.h"
#include "cli/app/attach_ends/attach_verdict.h"
#include "cli/app/composer/composer_dispatch.h"
#include "cli/app/dock/dock.h"
#include "cli/app/history_fill/history_fill.h"
#include "cli/app/history/history_pager_ui.h"
#include "cli/internal/routes/daemon_version/daemon_version.h"
#include "cli/internal/history/history_bar/history_bar.h"
#include "cli/internal/keys/terminal_io/stdin_reader.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "core/protocol/session_output.h"

namespace vantel::app::history_view {
namespace {

constexpr unsigned char kEsc = 0x1b;

// The terminal's columns and rows, 80 × 24 when either is unknown.
std::pair<int, int> TermSize(attach::AttachSession& s) {
  const session::WireSize size = attach::LocalTerminalSize(s);
  return {size.cols > 0 ? size.cols : 80, size.rows > 0 ? size.rows : 24};
}

terminal_io::KeySource& KeysOf(attach::AttachSession& s) {
  return s.args.keys != nullptr ? *s.args.keys : terminal_io::Stdin();
}

base::Chan<std::string> ChunksOf(attach::AttachSession& s) {
  terminal_io::KeySource& ks = KeysOf(s);
  if (&ks == &terminal_io::Stdin()) return terminal_io::stdinChunks();
  return ks.Chunks();
}

}  // namespace

// --- the view ------------------------------------------------------------------------------

std::vector<std::string> HistoryView::ownItems() const {
  return lazy ? history_bar::Actions() : history_bar::PlainActions();
}

std::vector<std::string> HistoryView::items() const {
  if (find) {
    if (std::optional<std::vector<std::string>> own = find->items()) return *own;
  }
  return ownItems();
}

history_find::ViewParts HistoryView::parts() {
  return history_find::ViewParts{.pager = pager, .lazy = lazy.get(), .name = name, .cols = cols};
}

int historyPagerRows(int cols, int rows, const std::vector<std::string>& actions) {
  return history_bar::Height(cols, rows, actions);
}

bool HistoryView::fit(int c, int r) {
  const int height = historyPagerRows(c, r, items());
  if (c == cols && r == rows && height == pager.Height()) return false;
  cols = c;
  rows = r;
  pager.Resize(c, height);
  return true;
}

int HistoryView::loadState() const { return lazy ? lazy->loadState() : 0; }

std::vector<std::string> HistoryView::bar() {
  if (find) {
    if (std::optional<std::vector<std::string>> own = find->bar(parts(), ownItems(), loadState())) return *own;
  }
  history::Position pos;
  if (lazy) pos = lazy->position(pager);
  const std::string title = history_bar::Top(name, pos.shown, pos.total, pos.known, cols - 6);
  return history_bar::Render(cols, title, items(), history_bar::Hint(loadState()));
}

void HistoryView::keepBuffered() {
  if (lazy) lazy->keepBuffered(pager);
}

std::optional<KeyAnswer> HistoryView::lazyKey(int kind, unsigned char b) {
  if (!lazy || kind != key_parse::ArrowPlain) return std::nullopt;
  if (b == 'g') {
    lazy->top(pager);
  } else if (b == 'G') {
    lazy->end(pager);
  } else if (b >= '1' && b <= '9') {
    lazy->jumpTo(pager, b - '0');
  } else {
    return std::nullopt;
  }
  return KeyAnswer{.redraw = true};
}

KeyAnswer HistoryView::viewerKey(int kind, unsigned char b) {
  if (kind == key_parse::ArrowPageUp) {
    pager.PageUp();
    return {.redraw = true};
  }
  if (kind == key_parse::ArrowPageDown) {
    pager.PageDown();
    return {.redraw = true};
  }
  // f is the search's key: it never pages here.
  if (kind == key_parse::ArrowPlain && b == 'f') return {};
  if (std::optional<KeyAnswer> a = lazyKey(kind, b)) return *a;
  const history::KeyOutcome k = history::pagerKey(pager, kind, b);
  return {.redraw = k.changed, .quit = k.quit};
}

KeyAnswer HistoryView::key(int kind, unsigned char b, bool lone_esc) {
  if (find && find->mode() != history_find::kIdle) {
    const history_find::SearchKey k = find->key(parts(), kind, b, lone_esc);
    if (!k.pass) return {.redraw = k.changed, .quit = k.quit};
    return viewerKey(kind, b);
  }
  if (find && kind == key_parse::ArrowPlain && (b == 'f' || b == '/')) {
    find->begin(parts());
    return {.redraw = true};
  }
  return viewerKey(kind, b);
}

bool HistoryView::apply(const history::HistoryReply& reply) { return lazy && lazy->apply(pager, reply); }

bool HistoryView::applySearch(const history_find::SearchReply& reply) {
  if (!find) return false;
  const auto [changed, landed] = find->apply(parts(), reply);
  if (landed && find->mode() == history_find::kMatch) find->openSelected(parts());
  return changed || landed;
}

void HistoryView::close() {
  if (find) find->close();
  if (lazy) lazy->close();
}

// --- choosing the history ----------------------------------------------------------------

std::string historyName(attach::AttachSession& s) {
  std::lock_guard lk(s.name_sync.mu);
  return s.name_sync.compose_name;
}

base::Result<std::unique_ptr<history::LazyHistory>> lazyHistoryFor(attach::AttachSession& s) {
  if (history_fill::cachesHistory(s)) return history_fill::cachedLazyHistory(s);
  if (!daemon_version::RavudidAtLeast(attach::RepaintVersion(s), history_fill::kAbsoluteHistorySince)) {
    return std::unique_ptr<history::LazyHistory>();
  }
  VANTEL_ASSIGN_OR_RETURN(route::HistoryWalk walk, history::ActiveHistorySteps().openHistoryWalk(s));
  base::Result<std::int64_t> total = history::transcriptTotal(walk.page);
  if (!total.ok() || *total <= 0) {
    if (walk.close) walk.close();
    if (!total.ok()) return total.error();
    return std::unique_ptr<history::LazyHistory>();
  }
  return history::LazyHistory::Open(walk.page, walk.close, *total, {});
}

base::Result<history_pager::Pager> unwindowedHistoryPager(attach::AttachSession& s, int cols, int height) {
  const std::string version = attach::RepaintVersion(s);
  if (daemon_version::RavudidAtLeast(version, kPagedHistorySince) && !daemon_version::RavudidAtLeast(version, history_fill::kAbsoluteHistorySince)) {
    VANTEL_ASSIGN_OR_RETURN(route::HistoryWalk walk, history::ActiveHistorySteps().openHistoryWalk(s));
    // Page positions follow the lines asked for: these daemons' first_line
    // is not trusted.
    base::Result<std::vector<std::string>> got = history_fill::fetchTranscript(walk.page, /*use_first_line=*/false);
    if (walk.close) walk.close();
    if (!got.ok()) return got.error();
    if (!got->empty()) return history_pager::Pager::New(std::move(*got), cols, height);
  }
  VANTEL_ASSIGN_OR_RETURN(std::string raw, history::ActiveHistorySteps().fetchRawHistory(s));
  return history_pager::Pager::NewFromRaw(history::pagerRawBytes(raw), cols, height);
}

base::Result<HistoryView> historyViewFor(attach::AttachSession& s, int cols, int height) {
  HistoryView v;
  v.name = historyName(s);
  v.cols = cols;
  VANTEL_ASSIGN_OR_RETURN(v.lazy, lazyHistoryFor(s));
  if (v.lazy) {
    v.pager = history_pager::Pager::New(v.lazy->win.records(), cols, height);
    v.pager.Bottom();
    return v;
  }
  VANTEL_ASSIGN_OR_RETURN(v.pager, unwindowedHistoryPager(s, cols, height));
  return v;
}

// --- drawing and running -------------------------------------------------------------------

std::string renderHistoryView(HistoryView& v) {
  std::string f = "\x1b[?25l\x1b[2J\x1b[H";
  int row = 1;
  if (v.find && v.find->listing()) {
    for (const std::string& r : v.find->listLines(v.cols, v.pager.Height())) {
      f += base::Sprintf("\x1b[%d;1H", row++);
      f += r;
      f += "\x1b[0m";
    }
  } else {
    for (std::string_view r : v.pager.View()) {
      f += base::Sprintf("\x1b[%d;1H", row++);
      f += r;
      f += "\x1b[0m";
    }
  }
  const std::vector<std::string> lines = v.bar();
  const int n = static_cast<int>(lines.size());
  for (int j = 0; j < n; ++j) {
    f += base::Sprintf("\x1b[%d;1H", v.rows - n + 1 + j);
    f += lines[static_cast<std::size_t>(j)];
  }
  return f;
}

HistoryEvent nextHistoryEvent(std::string& pending, const base::Chan<std::string>& chunks,
                              const base::Chan<history::HistoryReply>& replies,
                              const base::Chan<history_find::SearchReply>& found,
                              const base::Chan<std::monostate>& resized) {
  for (;;) {
    if (!pending.empty()) {
      const unsigned char b = static_cast<unsigned char>(pending.front());
      pending.erase(0, 1);
      return HistoryEvent{b};
    }
    HistoryEvent e;
    bool got_chunk = false;
    base::Select sel;
    sel.OnRecv(chunks, [&](std::optional<std::string> c) {
      got_chunk = true;
      if (c) pending += *c;
    });
    sel.OnRecv(replies, [&](std::optional<history::HistoryReply> r) {
      if (r) e.what = std::move(*r);
    });
    sel.OnRecv(found, [&](std::optional<history_find::SearchReply> r) {
      if (r) e.what = std::move(*r);
    });
    sel.OnRecv(resized, [&](std::optional<std::monostate> r) {
      if (r) e.what = Resized{};
    });
    sel.Wait();
    if (got_chunk) {
      if (pending.empty()) return HistoryEvent{};  // the keyboard closed
      continue;
    }
    if (!e.closed()) return e;
  }
}

KeyAnswer historyEvent(HistoryView& v, key_parse::ArrowReader& arrows, const HistoryEvent& e, bool lone_esc) {
  if (const auto* reply = std::get_if<history::HistoryReply>(&e.what)) return {.redraw = v.apply(*reply)};
  if (const auto* reply = std::get_if<history_find::SearchReply>(&e.what)) return {.redraw = v.applySearch(*reply)};
  if (std::holds_alternative<Resized>(e.what)) return {};
  const unsigned char b = std::get<unsigned char>(e.what);
  const KeyAnswer a = v.key(arrows.Feed(b), b, lone_esc);
  // A lone Esc must not swallow the next key as the start of a sequence.
  if (b == kEsc && lone_esc) {
    arrows = key_parse::ArrowReader{};
    arrows.HasPageKeys = true;
  }
  return a;
}

void runHistoryView(attach::AttachSession& s, HistoryView& v) {
  s.pager_open.store(true);
  dock::yieldDockRegion(s);
  history::writeFrame(s, "\x1b[?1049h\x1b[?25l");
  {
    const auto [cols, rows] = TermSize(s);
    v.fit(cols, rows);
  }
  v.find = historySearchFor(s, v);
  v.keepBuffered();
  history::writeFrame(s, renderHistoryView(v));

  terminal_io::KeySource& keys = KeysOf(s);
  const base::Chan<std::string> chunks = ChunksOf(s);
  const base::Chan<history::HistoryReply> replies =
      v.lazy ? v.lazy->replies() : base::Chan<history::HistoryReply>::Nil();
  key_parse::ArrowReader arrows;
  arrows.HasPageKeys = true;
  for (;;) {
    const HistoryEvent e = nextHistoryEvent(keys.Pending(), chunks, replies, v.find->found(), s.run.view_resize);
    if (e.closed()) break;
    // Every event looks at the size: a resize wakes the view by itself, and
    // one may come with a key.
    const auto [cols, rows] = TermSize(s);
    const bool resized = v.fit(cols, rows);
    const KeyAnswer a = historyEvent(v, arrows, e, keys.Pending().empty());
    if (a.quit) break;
    if (a.redraw || resized) {
      v.fit(cols, rows);
      v.keepBuffered();
      history::writeFrame(s, renderHistoryView(v));
    }
  }
  v.close();
  // Clears pager_open and gives the screen back.
  attach_ends::LeaveModalScreen(s, "\x1b[?1049l\x1b[?25h", /*restore=*/true);
}

std::unique_ptr<history_find::HistorySearch> historySearchFor(attach::AttachSession& s, HistoryView& v) {
  const std::string version = attach::RepaintVersion(s);
  const bool live = v.lazy && v.lazy->canLoad();
  const bool remote = live && daemon_version::RavudidAtLeast(version, history_find::kSearchSince);
  const bool offline = v.lazy && !live;
  auto open = [&s] { return history_find::openSearchStream()(s); };
  // A local search also reads what the cache holds beyond the window.
  auto cached = [&s]() -> std::vector<history_search::Line> {
    std::shared_ptr<session_cache::Cache> cache = history_fill::openHistoryCache(s);
    if (cache == nullptr) return {};
    base::Result<std::vector<std::string>> lines = cache->Lines();
    base::Result<session_cache::Watermark> mark = cache->Watermark();
    if (!lines.ok() || !mark.ok()) return {};
    return history_search::LinesFrom(*lines, mark->first_line);
  };
  return std::make_unique<history_find::HistorySearch>(remote, offline, version, open, cached);
}

void runHistoryPager(attach::AttachSession& s) {
  const auto [cols, rows] = TermSize(s);
  const int height = historyPagerRows(cols, rows, history_bar::Actions());
  base::Result<HistoryView> v = historyViewFor(s, cols, height);
  if (!v.ok()) {
    history::writeFrame(s, base::Sprintf("\r\n%s: history: %s\r\n", verb_kit::ProgramName(), v.error().Text()));
    return;
  }
  runHistoryView(s, *v);
}

void InstallHistoryView() {
  composer::ProcessComposedHooks()[session::kActionHistory] = [](attach::AttachSession& s, const std::string&) {
    runHistoryPager(s);
    return session::Composed{};
  };
}

}  // namespace vantel::app::history_view
