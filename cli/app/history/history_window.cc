#include "cli/app/history/history_window.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "base/format.h"
#include "base/select.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/attach/attach_stream.h"
#include "cli/app/history/history_pager_ui.h"
#include "cli/internal/screen_text/text_width/text_width.h"

namespace vantel::app::history {
namespace {

constexpr char kEsc = '\x1b';

// What the attach's replay of a picked session begins with: leave the
// alternate screen, clear, cursor home.
constexpr std::string_view kReplayLead = "\x1b[?1049l\x1b[2J\x1b[H";

// Lines as the window holds them.
std::vector<std::string> Cleaned(std::vector<std::string> lines) {
  for (std::string& l : lines) l = pagerRawBytes(l);
  return lines;
}

std::vector<std::string> Texts(std::vector<base::json::Bytes> lines) {
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (base::json::Bytes& l : lines) out.push_back(std::move(l));
  return out;
}

std::string TrimmedRecord(std::int64_t at) {
  return std::string(protocol::kDiscontinuityMarker) + " " + base::Sprintf("%d older lines were trimmed", at);
}

// One past the escape sequence at i when it is one of the forms a line's
// width leaves out; i when it is none of them.
std::size_t SkipCounted(std::string_view s, std::size_t i) {
  if (i + 1 >= s.size()) return i;
  const char kind = s[i + 1];
  if (kind == '7' || kind == '8' || kind == '=' || kind == '>') return i + 2;
  if (kind == '[') {
    std::size_t j = i + 2;
    while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == ';' || s[j] == '?' ||
                            s[j] == '<' || s[j] == '>' || s[j] == '=')) {
      ++j;
    }
    while (j < s.size() && s[j] >= 0x20 && s[j] <= 0x2F) ++j;
    if (j < s.size() && s[j] >= 0x40 && s[j] <= 0x7E) return j + 1;
    return i;
  }
  if (kind == ']') {
    for (std::size_t j = i + 2; j < s.size(); ++j) {
      if (s[j] == '\x07') return j + 1;
      if (s[j] == kEsc) return j + 1 < s.size() && s[j + 1] == '\\' ? j + 2 : i;
    }
    return i;
  }
  return i;
}

}  // namespace

// --- reading --------------------------------------------------------------------

ChunkRead readChunk(const PageFetch& fetch, std::int64_t first, std::int64_t end, bool use_first_line) {
  ChunkRead out;
  bool served = false;
  std::int64_t next = first;
  while (next < end) {
    base::Result<protocol::SessionHistoryResponse> page = fetch(next, end - next);
    if (!page) {
      out.err = page.error();
      break;
    }
    if (page->lines.empty()) break;
    // A daemon that serves from earlier than asked would never let the
    // read end; the line asked for holds then.
    if (use_first_line) next = std::max(next, page->first_line);
    if (!served) {
      out.served = next;
      served = true;
    }
    next += static_cast<std::int64_t>(page->lines.size());
    for (base::json::Bytes& l : page->lines) out.lines.push_back(std::move(l));
  }
  if (!served) {
    out.served = 0;
    out.lines.clear();
    return out;
  }
  const std::int64_t keep = end - out.served;
  if (keep < 1) {
    out.lines.clear();
  } else if (static_cast<std::int64_t>(out.lines.size()) > keep) {
    out.lines.resize(static_cast<std::size_t>(keep));
  }
  return out;
}

ChunkRead readFrom(const PageFetch& fetch, std::int64_t first, std::int64_t n) {
  ChunkRead out;
  out.served = first;
  base::Result<protocol::SessionHistoryResponse> page = fetch(first, n);
  if (!page) {
    out.err = page.error();
    return out;
  }
  if (page->lines.empty()) return out;
  out.served = page->first_line;
  out.lines = Texts(std::move(page->lines));
  const auto got = static_cast<std::int64_t>(out.lines.size());
  if (got < n) {
    ChunkRead rest = readChunk(fetch, out.served + got, out.served + n, true);
    for (std::string& l : rest.lines) out.lines.push_back(std::move(l));
    if (rest.err) {
      out.err = rest.err;
      return out;
    }
  }
  if (static_cast<std::int64_t>(out.lines.size()) > n) out.lines.resize(static_cast<std::size_t>(n));
  return out;
}

base::Result<std::int64_t> transcriptTotal(const PageFetch& fetch) {
  base::Result<protocol::SessionHistoryResponse> page = fetch(0, 0);
  if (!page) return page.error();
  return page->total_lines;
}

HistoryReply serveHistoryRequest(const PageFetch& fetch, HistoryRequest req) {
  HistoryReply reply;
  // Every successful page tells the session's count; the last one holds.
  const PageFetch counted = [&](std::int64_t first, std::optional<std::int64_t> max) {
    base::Result<protocol::SessionHistoryResponse> page = fetch(first, max);
    if (page && page->total_lines > 0) reply.total = page->total_lines;
    return page;
  };
  if (req.kind == LoadKind::kEnd) {
    base::Result<std::int64_t> total = transcriptTotal(counted);
    if (!total) {
      reply.req = req;
      reply.err = total.error();
      return reply;
    }
    reply.total = *total;
    req.from = std::max<std::int64_t>(*total - kChunkLines, 0);
    req.end = *total;
  }
  reply.req = req;
  ChunkRead read = req.kind == LoadKind::kOlder || req.kind == LoadKind::kEnd
                       ? readChunk(counted, req.from, req.end, true)
                       : readFrom(counted, req.from, req.end - req.from);
  reply.served = read.served;
  reply.lines = Cleaned(std::move(read.lines));
  reply.err = std::move(read.err);
  return reply;
}

// --- the window -------------------------------------------------------------------

std::vector<std::string> HistoryWindow::records() const {
  std::vector<std::string> out;
  out.reserve(notices.size() + 1 + lines.size());
  out.insert(out.end(), notices.begin(), notices.end());
  if (is_trimmed) out.push_back(TrimmedRecord(trimmed_at));
  const std::size_t first = out.size();
  out.insert(out.end(), lines.begin(), lines.end());
  if (is_marked && mark_at >= lo && mark_at < hi) {
    std::string& marked = out[first + static_cast<std::size_t>(mark_at - lo)];
    marked = history_search::Highlight(marked, mark_spans);
  }
  return out;
}

int HistoryWindow::prefix() const { return static_cast<int>(notices.size()) + (is_trimmed ? 1 : 0); }

int HistoryWindow::recordOf(std::int64_t line) const {
  const auto n = static_cast<std::int64_t>(lines.size());
  return prefix() + static_cast<int>(std::min(n, std::max<std::int64_t>(line - lo, 0)));
}

std::int64_t HistoryWindow::absAt(int record) const {
  const auto n = static_cast<std::int64_t>(lines.size());
  return lo + std::min(n, std::max<std::int64_t>(record - prefix(), 0));
}

void HistoryWindow::setTrim(std::int64_t at) {
  is_trimmed = true;
  trimmed_at = at;
}

int HistoryWindow::prependOlder(std::int64_t served, std::vector<std::string> got, std::int64_t asked) {
  if (got.empty()) {
    const bool was = is_trimmed;
    setTrim(lo);
    return was ? 0 : 1;
  }
  const int before = prefix();
  const int count = static_cast<int>(got.size());
  got.reserve(got.size() + lines.size());
  for (std::string& l : lines) got.push_back(std::move(l));
  lines = std::move(got);
  lo = served;
  if (served > asked) setTrim(served);
  return prefix() - before + count;
}

int HistoryWindow::cutTop(std::int64_t n) {
  if (n <= 0) return 0;
  const bool shown = is_trimmed;
  // A new list, so that the lines cut are freed.
  std::vector<std::string> kept(std::make_move_iterator(lines.begin() + n), std::make_move_iterator(lines.end()));
  lines = std::move(kept);
  lo += n;
  is_trimmed = false;
  return static_cast<int>(-n - (shown ? 1 : 0));
}

void HistoryWindow::cutBottom(std::int64_t n) {
  if (n <= 0) return;
  lines.resize(lines.size() - static_cast<std::size_t>(n));
  hi -= n;
}

int HistoryWindow::evict(int top_record, int bottom_record) {
  const auto n = static_cast<std::int64_t>(lines.size());
  std::int64_t over = n - kWindowLines;
  if (over <= 0) return 0;
  const std::int64_t above = std::max<std::int64_t>(top_record - prefix(), 0);
  const std::int64_t below = std::max<std::int64_t>(n + prefix() - bottom_record - 1, 0);
  int added = 0;
  if (below < above) {
    const std::int64_t cut = std::min(above, over);
    added += cutTop(cut);
    over -= cut;
    if (over > 0) cutBottom(std::min(below, over));
  } else {
    const std::int64_t cut = std::min(below, over);
    cutBottom(cut);
    over -= cut;
    if (over > 0) added += cutTop(std::min(above, over));
  }
  return added;
}

void HistoryWindow::reset(std::int64_t served, std::vector<std::string> got, std::int64_t asked_from,
                          std::int64_t reply_total) {
  const bool has = !got.empty();
  lo = has ? std::max(served, asked_from) : asked_from;
  hi = lo + static_cast<std::int64_t>(got.size());
  lines = std::move(got);
  if (reply_total > 0) total = reply_total;
  total = std::max(total, hi);
  is_trimmed = false;
  if (has && served > asked_from) setTrim(lo);
}

// --- the loader -------------------------------------------------------------------

HistoryLoader::HistoryLoader(PageFetch fetch, std::function<void()> close_walk)
    : close_walk_(std::move(close_walk)) {
  thread_ = std::thread([this, fetch = std::move(fetch)] { run(fetch); });
}

HistoryLoader::~HistoryLoader() { close(); }

void HistoryLoader::run(PageFetch fetch) {
  for (bool stop = false; !stop;) {
    std::optional<HistoryRequest> req;
    base::Select pick;
    pick.OnRecv(reqs_, [&](std::optional<HistoryRequest> r) { req = std::move(r); });
    pick.OnRecv(done_, [&](std::optional<int>) { stop = true; });
    pick.Wait();
    if (stop || !req) break;
    HistoryReply reply = serveHistoryRequest(fetch, *req);
    base::Select hand;
    hand.OnSend(replies_, std::move(reply));
    hand.OnRecv(done_, [&](std::optional<int>) { stop = true; });
    hand.Wait();
  }
  finished_.Close();
}

void HistoryLoader::send(HistoryRequest req) {
  // A newer request supersedes one not yet served.
  while (reqs_.TryRecv()) {
  }
  base::Select put;
  put.OnSend(reqs_, std::move(req));
  put.OnRecv(done_);
  put.Wait();
}

void HistoryLoader::close() {
  std::call_once(close_once_, [this] {
    done_.Close();
    if (close_walk_) close_walk_();
    (void)finished_.Recv();
    if (thread_.joinable()) thread_.join();
  });
}

// --- the lazy history -------------------------------------------------------------

base::Result<std::unique_ptr<LazyHistory>> LazyHistory::Open(PageFetch fetch, std::function<void()> close_walk,
                                                             std::int64_t total, std::vector<std::string> notices) {
  const std::int64_t start = std::max<std::int64_t>(total - kChunkLines, 0);
  ChunkRead first = readChunk(fetch, start, total, true);
  if (first.err || first.lines.empty()) {
    if (close_walk) close_walk();
    if (first.err) return first.err;
    return std::unique_ptr<LazyHistory>();
  }
  std::unique_ptr<LazyHistory> h(new LazyHistory());
  h->win.notices = std::move(notices);
  h->win.lo = std::max(first.served, start);
  h->win.hi = h->win.lo + static_cast<std::int64_t>(first.lines.size());
  h->win.lines = Cleaned(std::move(first.lines));
  h->win.total = std::max(std::max<std::int64_t>(total, 0), h->win.hi);
  if (first.served > start) h->win.setTrim(h->win.lo);
  h->loader_ = std::make_unique<HistoryLoader>(std::move(fetch), std::move(close_walk));
  return h;
}

std::unique_ptr<LazyHistory> LazyHistory::FromWindow(HistoryWindow win, PageFetch fetch,
                                                     std::function<void()> close_walk) {
  std::unique_ptr<LazyHistory> h(new LazyHistory());
  h->win = std::move(win);
  if (fetch) h->loader_ = std::make_unique<HistoryLoader>(std::move(fetch), std::move(close_walk));
  return h;
}

int LazyHistory::loadState() const {
  if (pending_ == LoadKind::kNone) return 0;
  return pending_ == LoadKind::kOlder ? 1 : 2;
}

base::Chan<HistoryReply> LazyHistory::replies() const {
  return loader_ ? loader_->replies() : base::Chan<HistoryReply>::Nil();
}

void LazyHistory::close() {
  if (loader_) loader_->close();
}

void LazyHistory::request(LoadKind kind, std::int64_t from, std::int64_t end, std::int64_t target) {
  ++seq_;
  pending_ = kind;
  loader_->send(HistoryRequest{seq_, kind, from, end, target});
}

void LazyHistory::keepBuffered(const history_pager::Pager& p) {
  if (!canLoad() || pending_ != LoadKind::kNone) return;
  const int prefix = win.prefix();
  const std::int64_t top = p.TopLine() - prefix;
  const std::int64_t bottom = p.BottomLine() - prefix;
  const std::int64_t below = static_cast<std::int64_t>(win.lines.size()) - bottom - 1;
  if (win.hasOlder() && top < kChunkLines) {
    request(LoadKind::kOlder, std::max<std::int64_t>(win.lo - kChunkLines, 0), win.lo, 0);
  } else if (win.hasNewer() && below < kChunkLines) {
    request(LoadKind::kNewer, win.hi, win.hi + kChunkLines, 0);
  }
}

void LazyHistory::top(history_pager::Pager& p) {
  if (win.hasOlder() && canLoad()) {
    request(LoadKind::kTop, 0, kChunkLines, 0);
    return;
  }
  p.Top0();
}

void LazyHistory::end(history_pager::Pager& p) {
  p.Bottom();
  if (canLoad()) request(LoadKind::kEnd, 0, 0, 0);
}

void LazyHistory::loadAround(std::int64_t line, std::int64_t target) {
  if (!canLoad()) return;
  const std::int64_t from = std::max<std::int64_t>(line - kChunkLines / 2, 0);
  request(LoadKind::kJump, from, from + kChunkLines, target);
}

void LazyHistory::cancelLoad() {
  if (pending_ == LoadKind::kNone) return;
  ++seq_;
  pending_ = LoadKind::kNone;
}

void HistoryWindow::mark(std::int64_t line, std::vector<history_search::Span> spans) {
  mark_at = line;
  is_marked = !spans.empty();
  mark_spans = std::move(spans);
}

void HistoryWindow::unmark() {
  is_marked = false;
  mark_spans.clear();
}

void LazyHistory::jumpTo(history_pager::Pager& p, int digit) {
  const std::int64_t target = digit * win.total / 10;
  if (target < win.lo || target >= win.hi) {
    if (canLoad()) request(LoadKind::kJump, target, target + kChunkLines, target);
    return;
  }
  p.SetTopLine(win.recordOf(target));
}

bool LazyHistory::apply(history_pager::Pager& p, const HistoryReply& reply) {
  if (reply.req.seq != seq_ || pending_ == LoadKind::kNone) return false;
  pending_ = LoadKind::kNone;
  if (reply.err) {
    failed_ = true;
    return true;
  }
  switch (reply.req.kind) {
    case LoadKind::kOlder: {
      const int shift = win.prependOlder(reply.served, reply.lines, reply.req.from);
      p.Replace(win.records(), shift);
      break;
    }
    case LoadKind::kNewer:
      applyNewer(p, reply);
      break;
    case LoadKind::kEnd:
      applyEnd(p, reply);
      break;
    case LoadKind::kTop:
    case LoadKind::kJump:
      win.reset(reply.served, reply.lines, reply.req.from, reply.total);
      p.Replace(win.records(), 0);
      place(p, reply.req);
      break;
    case LoadKind::kNone:
      break;
  }
  evict(p);
  return true;
}

void LazyHistory::applyNewer(history_pager::Pager& p, const HistoryReply& reply) {
  const bool has = !reply.lines.empty();
  if (has && reply.served > win.hi) {
    // The daemon skipped lines: the window starts again behind the marker.
    win.reset(reply.served, reply.lines, reply.req.from, reply.total);
    p.Replace(win.records(), 0);
    p.Top0();
    return;
  }
  if (reply.total > 0) win.total = std::max(reply.total, win.hi);
  if (has && reply.served == win.hi) {
    win.lines.insert(win.lines.end(), reply.lines.begin(), reply.lines.end());
    win.hi += static_cast<std::int64_t>(reply.lines.size());
    win.total = std::max(win.total, win.hi);
  }
  p.Replace(win.records(), 0);
}

void LazyHistory::applyEnd(history_pager::Pager& p, const HistoryReply& reply) {
  if (win.hi >= reply.total && win.hi >= win.total) {
    win.total = std::max(win.total, reply.total);
    p.Bottom();
    return;
  }
  win.reset(reply.served, reply.lines, reply.req.from, reply.total);
  p.Replace(win.records(), 0);
  p.Bottom();
}

void LazyHistory::place(history_pager::Pager& p, const HistoryRequest& req) {
  switch (req.kind) {
    case LoadKind::kTop:
      p.Top0();
      break;
    case LoadKind::kEnd:
      p.Bottom();
      break;
    case LoadKind::kJump:
      p.SetTopLine(win.recordOf(req.target));
      break;
    default:
      break;
  }
}

void LazyHistory::evict(history_pager::Pager& p) {
  const std::size_t before = win.lines.size();
  const int shift = win.evict(p.TopLine(), p.BottomLine());
  if (win.lines.size() != before) p.Replace(win.records(), shift);
}

Position LazyHistory::position(const history_pager::Pager& p) const {
  std::int64_t shown = win.absAt(std::max(p.TopLine(), 0)) + 1;
  if (p.ShowsLast() && !win.hasNewer()) shown = win.total;
  return Position{std::min(shown, win.total), win.total, win.total > 0};
}

// --- the picker's replay ------------------------------------------------------------

int physicalRows(std::string_view line, int cols) {
  std::string text;
  text.reserve(line.size());
  for (std::size_t i = 0; i < line.size();) {
    if (line[i] == kEsc) {
      const std::size_t end = SkipCounted(line, i);
      if (end > i) {
        i = end;
        continue;
      }
    }
    text += line[i++];
  }
  const int width = text_width::String(text);
  if (cols <= 0) return 1;
  return std::max(1, (width + cols - 1) / cols);
}

std::string keepHistoryScreens(std::string_view replay, int cols, int rows) {
  if (cols <= 0 || rows <= 0 || !replay.starts_with(kReplayLead)) return std::string(replay);
  const std::string_view rest = replay.substr(kReplayLead.size());
  std::vector<std::string_view> lines;
  for (std::size_t from = 0;;) {
    const std::size_t at = rest.find("\r\n", from);
    if (at == std::string_view::npos) {
      lines.push_back(rest.substr(from));
      break;
    }
    lines.push_back(rest.substr(from, at - from));
    from = at + 2;
  }
  const std::int64_t budget = 4 * static_cast<std::int64_t>(rows);
  std::int64_t sum = 0;
  for (std::size_t i = lines.size() - 1; i >= 1; --i) {
    sum += physicalRows(lines[i], cols);
    if (sum > budget) {
      std::string out(kReplayLead);
      for (std::size_t k = i + 1; k < lines.size(); ++k) {
        if (k > i + 1) out += "\r\n";
        out += lines[k];
      }
      return out;
    }
  }
  return std::string(replay);
}

std::string keepPickerHistory(attach::AttachSession& s, std::string_view replay) {
  if (!s.stream.history_screens_due.exchange(false)) return std::string(replay);
  const session::WireSize size = attach::CurrentWireSize(s);
  return keepHistoryScreens(replay, size.cols, size.rows);
}

}  // namespace vantel::app::history
