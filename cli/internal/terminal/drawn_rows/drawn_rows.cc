/*
 * Keeps a size-limited log of terminal output and size changes, and replays it through screen
 * models to list the drawn rows and the width each was drawn for. Output and Size append under the
 * mutex and trim the oldest entries. Rows copies the log under the mutex, then works without it:
 * the log is split into segments, and each is replayed in a new model seeded with the previous
 * segment's final contents, so that rows merely carried over are not listed twice. Width 0 marks a
 * row whose width is not trusted.
 */
#include "cli/internal/terminal/drawn_rows/drawn_rows.h"

#include <climits>
#include <map>
#include <set>

#include "base/duration.h"

namespace vantel::drawn_rows {
namespace {

// Output a segment draws this soon after its start is the program catching
// up with the new size; rows it changes cannot be trusted to the new width.
constexpr base::Duration kSettle = 300 * base::kMillisecond;
// The model's scrollback: past it, rows can no longer be matched by position.
constexpr int kScrollbackLines = 2000;

// One replay step: a height change or a piece of output. feed only views a chunk's data, so the
// chunks must outlive the segments.
struct Op {
  base::Time at;
  std::string_view feed;
  bool resize = false;
  int cols = 0, rows = 0;
};

// A stretch of the log with one column count and one kind of output; the height may change within
// it. When whole is set, none of its rows keeps a width.
struct Segment {
  int cols = 0, rows = 0;
  base::Time start;
  ChunkKind kind = ChunkLive;
  bool hasChunk = false;
  bool whole = false;
  std::vector<Op> ops;
};

class Splitter {
 public:
  Splitter(int cols, int rows) : cols_(cols), rows_(rows) {}

  void size(base::Time at, int cols, int rows) {
    // Compared before cols_ is overwritten. Going from 80x24 to 80x30 adds a resize step to the
    // current segment, while 100x30 opens a new one.
    bool sameCols = cols == cols_;
    cols_ = cols;
    rows_ = rows;
    if (sameCols && !segs_.empty()) {
      Segment& cur = segs_.back();
      cur.rows = rows;
      cur.ops.push_back(Op{.at = at, .resize = true, .cols = cols, .rows = rows});
      return;
    }
    open(Segment{.cols = cols, .rows = rows, .start = at});
  }

  void chunk(base::Time at, ChunkKind kind, std::string_view data) {
    if (segs_.empty()) {
      open(Segment{.cols = cols_, .rows = rows_, .start = at});
    } else if (segs_.back().hasChunk && (kind != segs_.back().kind || kind == ChunkReplay)) {
      // Each replay gets its own segment, even straight after another. The start is the previous
      // chunk's time, so output coming 400 ms after that chunk is already past the 300 ms settling
      // time.
      open(Segment{.cols = cols_, .rows = rows_, .start = lastChunk_});
    }
    lastChunk_ = at;
    Segment& cur = segs_.back();
    if (!cur.hasChunk) {
      cur.kind = kind;
      cur.hasChunk = true;
    }
    cur.ops.push_back(Op{.at = at, .feed = data});
  }

  std::vector<Segment> done(bool truncated) {
    // Only the last segment can lack output, since open replaces such a segment.
    if (!segs_.empty() && !segs_.back().hasChunk) segs_.pop_back();
    for (std::size_t i = 0; i < segs_.size(); ++i) {
      Segment& s = segs_[i];
      // Widths are not trusted for output that is not live, for an unknown column count, or for a
      // first segment whose beginning was trimmed away.
      s.whole = s.kind != ChunkLive || s.cols < 1 || (i == 0 && truncated);
    }
    return std::move(segs_);
  }

 private:
  // A segment that drew nothing yet is replaced, not kept.
  void open(Segment s) {
    if (segs_.empty() || segs_.back().hasChunk) {
      segs_.push_back(std::move(s));
    } else {
      segs_.back() = std::move(s);
    }
  }

  int cols_, rows_;
  base::Time lastChunk_;
  std::vector<Segment> segs_;
};

std::vector<Segment> splitSegments(const std::deque<Log::Chunk>& chunks, const std::deque<Log::Mark>& marks,
                                   const std::optional<Log::Mark>& headMark, bool truncated) {
  // The head mark is the last size change trimmed off, so it gives the size in force where the log
  // now begins; without one the size is unknown, 0 x 0.
  Splitter sp(headMark ? headMark->cols : 0, headMark ? headMark->rows : 0);
  std::size_t m = 0;
  for (const Log::Chunk& c : chunks) {
    // before is the number the next chunk was to get, so a mark with before 5 applies after chunk
    // 4 and ahead of chunk 5.
    for (; m < marks.size() && marks[m].before <= c.seq; ++m) sp.size(marks[m].at, marks[m].cols, marks[m].rows);
    sp.chunk(c.at, c.kind, c.data);
  }
  for (; m < marks.size(); ++m) sp.size(marks[m].at, marks[m].cols, marks[m].rows);
  return sp.done(truncated);
}

bool isBlankRow(const screen::Row& r) {
  // Spaces with a colour or attribute are visible drawing, so they make the row count as not
  // blank.
  for (const screen::Cell& c : r) {
    if ((c.Rune != 0 && c.Rune != ' ') || c.WideSpacer || c.FG.Kind != screen::kColorDefault ||
        c.BG.Kind != screen::kColorDefault || c.Attrs != screen::Attrs{}) {
      return false;
    }
  }
  return true;
}

struct Grid {
  std::vector<screen::Row> rows;
  std::vector<bool> wraps;
  int scrollback = 0;
};

// Joins scrollback and screen into one list, with one wrap flag per row. Blank rows are dropped
// only from the bottom of the screen, so the remaining indexes still tell positions.
Grid readGrid(const screen::Model& m) {
  Grid g;
  if (const auto* w = dynamic_cast<const screen::WrappedScrollback*>(&m)) {
    screen::WrappedLines sb = w->ScrollbackWrapped(INT_MAX);
    g.rows = std::move(sb.Rows);
    g.wraps = std::move(sb.Flags);
    g.wraps.resize(g.rows.size(), false);
  } else {
    g.rows = m.Scrollback(INT_MAX);
    g.wraps.assign(g.rows.size(), false);
  }
  g.scrollback = static_cast<int>(g.rows.size());
  std::vector<screen::Row> screenRows = m.Screen();
  std::size_t n = screenRows.size();
  while (n > 0 && isBlankRow(screenRows[n - 1])) --n;
  for (std::size_t r = 0; r < n; ++r) {
    g.rows.push_back(std::move(screenRows[r]));
    g.wraps.push_back(m.Wrapped(static_cast<int>(r)));
  }
  return g;
}

std::string cellText(const screen::Row& cells) {
  std::string out;
  for (const screen::Cell& c : cells) {
    if (c.WideSpacer) continue;
    // Only the rune is copied, so rows that differ just in colour or attributes give the same
    // text.
    screen::Cell plain{.Rune = c.Rune};
    out += plain.Text();
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The rows a model held before its segment's output. isSeedAt needs the same position and cells;
// holds accepts any position, for when positions have shifted.
struct SeedSet {
  std::map<std::size_t, screen::Row> rows;
  bool isSeedAt(std::size_t j, const screen::Row& r) const {
    auto it = rows.find(j);
    return it != rows.end() && it->second == r;
  }
  bool holds(const screen::Row& r) const {
    for (const auto& [_, s] : rows) {
      if (s == r) return true;
    }
    return false;
  }
};

SeedSet seedFrom(screen::Model& m, const screen::Model* previous) {
  SeedSet seeds;
  if (previous == nullptr) return seeds;
  m.Feed(screen::serialize(*previous, 0, false));
  // Read back from the new model, not from previous, so the seeds are laid out at this segment's
  // size.
  Grid g = readGrid(m);
  for (std::size_t j = 0; j < g.rows.size(); ++j) seeds.rows.emplace(j, std::move(g.rows[j]));
  return seeds;
}

void apply(screen::Model& m, const Op& op) {
  if (op.resize) {
    m.Resize(m.Size().first, op.rows < 1 ? 1 : op.rows);
  } else {
    m.Feed(op.feed);
  }
}

// True when a row's index may no longer match its seed's: the scrollback is full, was erased, or a
// scroll region was set.
bool seedsUntracked(const Segment& seg, const Grid& g) {
  if (g.scrollback >= kScrollbackLines) return true;
  for (const Op& op : seg.ops) {
    if (op.resize) continue;
    if (op.feed.find("\x1b[3J") != std::string_view::npos || HasTwoNumberRegion(op.feed)) return true;
  }
  return false;
}

std::unique_ptr<screen::Model> rebuildSegment(const Segment& seg, const screen::Model* previous,
                                              std::vector<Row>& out) {
  std::unique_ptr<screen::Model> m =
      screen::NewVTWithTranscript(seg.cols < 1 ? 80 : seg.cols, seg.rows < 1 ? 24 : seg.rows, nullptr);
  SeedSet seeds = seedFrom(*m, previous);

  base::Time settled = seg.start.Add(kSettle);
  std::size_t k = 0;
  // Stops at the first step later than start + 300 ms; the loop after the taint check goes on from
  // the same k.
  for (; k < seg.ops.size() && !seg.ops[k].at.After(settled); ++k) apply(*m, seg.ops[k]);

  std::set<std::string> taint;
  {
    Grid g = readGrid(*m);
    for (std::size_t j = 0; j < g.rows.size(); ++j) {
      // Remembered by text, not position, so a row drawn while settling is still recognised after
      // it scrolls.
      if (!isBlankRow(g.rows[j]) && !seeds.isSeedAt(j, g.rows[j])) taint.insert(cellText(g.rows[j]));
    }
  }
  for (; k < seg.ops.size(); ++k) apply(*m, seg.ops[k]);

  Grid g = readGrid(*m);
  bool untracked = seedsUntracked(seg, g);
  for (std::size_t j = 0; j < g.rows.size(); ++j) {
    screen::Row& cells = g.rows[j];
    // An unchanged seed belongs to an earlier segment. When positions are unreliable it cannot be
    // skipped, so it is listed with width 0 instead.
    if (!untracked && seeds.isSeedAt(j, cells)) continue;
    bool distrust = seg.whole || taint.contains(cellText(cells)) || (untracked && seeds.holds(cells));
    out.push_back(Row{.Cells = std::move(cells), .Width = distrust ? 0 : seg.cols, .Continues = g.wraps[j]});
  }
  return m;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Matches ESC [ 2 ; 10 r, but not ESC [ r, ESC [ 5 r or ESC [ ; 10 r: both numbers need at least
// one digit.
bool HasTwoNumberRegion(std::string_view s) {
  for (std::size_t at = s.find("\x1b["); at != std::string_view::npos; at = s.find("\x1b[", at + 1)) {
    std::size_t i = at + 2;
    std::size_t d = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    if (i == d || i >= s.size() || s[i] != ';') continue;
    d = ++i;
    while (i < s.size() && isDigit(s[i])) ++i;
    if (i > d && i < s.size() && s[i] == 'r') return true;
  }
  return false;
}

Log::Log(std::function<base::Time()> now) : now_(std::move(now)) {
  if (!now_) now_ = [] { return base::Time::Now(); };
}

std::unique_ptr<Log> New() { return std::make_unique<Log>(); }

void Log::Output(std::string_view bytes, ChunkKind kind) {
  if (bytes.empty()) return;
  bool cut = false;
  // Each chunk is charged 64 on top of its bytes, so the largest one kept fills the cap exactly.
  // Longer output keeps its end.
  std::size_t keep = static_cast<std::size_t>(cap_ - 64);
  if (bytes.size() > keep) {
    bytes = bytes.substr(bytes.size() - keep);
    cut = true;
  }
  Chunk c{.at = now_(), .kind = kind, .data = std::string(bytes)};
  std::lock_guard lock(mu_);
  if (cut) truncated_ = true;
  // Numbered under the lock, so queue order is sequence order, which trim and splitSegments rely
  // on.
  c.seq = nextSeq_++;
  size_ += static_cast<int>(c.data.size()) + 64;
  chunks_.push_back(std::move(c));
  trim();
}

void Log::Size(int cols, int rows) {
  base::Time at = now_();
  std::lock_guard lock(mu_);
  marks_.push_back(Mark{.before = nextSeq_, .at = at, .cols = cols, .rows = rows});
  size_ += 16;
  trim();
}

void Log::Reset() {
  std::lock_guard lock(mu_);
  chunks_.clear();
  marks_.clear();
  // Without a head mark, output logged before the next Size has no known width.
  headMark_.reset();
  truncated_ = false;
  size_ = 0;
}

// Oldest first, in sequence order: a chunk recorded before a mark goes
// before it. The last chunk is shortened from its front rather than lost.
void Log::trim() {
  while (size_ > cap_) {
    if (marks_.empty() || (!chunks_.empty() && chunks_.front().seq < marks_.front().before)) {
      truncated_ = true;
      Chunk& c = chunks_.front();
      int len = static_cast<int>(c.data.size());
      if (chunks_.size() == 1) {
        // With a cap of 1000 and a size of 1100, the first 100 bytes go and the 64 charge stays.
        int over = size_ - cap_;
        if (over < len) {
          c.data.erase(0, static_cast<std::size_t>(over));
          c.data.shrink_to_fit();
          size_ = cap_;
          continue;
        }
      }
      size_ -= len + 64;
      chunks_.pop_front();
      continue;
    }
    // Kept because the remaining chunks up to the next mark were written at this size.
    headMark_ = marks_.front();
    marks_.pop_front();
    size_ -= 16;
  }
}

drawn_rows::Held Log::Held() const {
  std::lock_guard lock(mu_);
  return drawn_rows::Held{.Chunks = static_cast<int>(chunks_.size()),
                          .Marks = static_cast<int>(marks_.size()),
                          .Size = size_,
                          .Truncated = truncated_,
                          .HeadMark = headMark_.has_value(),
                          .LastChunk = chunks_.empty() ? std::string() : chunks_.back().data};
}

std::vector<Row> Log::Rows() const {
  std::deque<Chunk> chunks;
  std::deque<Mark> marks;
  std::optional<Mark> headMark;
  bool truncated = false;
  {
    std::lock_guard lock(mu_);
    chunks = chunks_;
    marks = marks_;
    headMark = headMark_;
    truncated = truncated_;
  }
  std::vector<Segment> segs = splitSegments(chunks, marks, headMark, truncated);
  std::vector<Row> out;
  std::unique_ptr<screen::Model> previous;
  // The old model is freed only by the assignment, after the call has finished reading it.
  for (const Segment& s : segs) previous = rebuildSegment(s, previous.get(), out);
  return out;
}

}  // namespace vantel::drawn_rows
