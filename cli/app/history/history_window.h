// A session's history held lazily: a window of at most 16,000 of its lines,
// loaded from the daemon in chunks of 2000 as the reader nears either end,
// jumps to the top or the end, or to a tenth of the whole. One loader per
// view asks the daemon in the background over the session's history walk;
// the view's thread owns the window and the pager and applies the loader's
// replies. Also the cut of a replay to its last four screens, applied to the
// first replay after the session picker opened the session.
//
// Line numbers are absolute (the session's first line is 0). Every line
// that enters a window, from the first chunk or from a reply, is cleaned as
// raw history is before it is paged (pagerRawBytes): old output keeps no
// query replies, program-status or title sequences.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/chan.h"
#include "base/error.h"
#include "base/result.h"
#include "cli/internal/history/history_pager/history_pager.h"
#include "cli/internal/history/history_search/history_search.h"
#include "core/protocol/session_output.h"

namespace vantel::app::attach {
struct AttachSession;
}

namespace vantel::app::history {

inline constexpr std::int64_t kChunkLines = 2000;
inline constexpr std::int64_t kWindowLines = 16000;

// One session.history exchange: lines from first_line, at most max_lines
// (none: to the end). Each call may be made from the loader's thread.
using PageFetch = std::function<base::Result<protocol::SessionHistoryResponse>(
    std::int64_t first_line, std::optional<std::int64_t> max_lines)>;

// Lines read: the number of the first one served and the lines.
struct ChunkRead {
  std::int64_t served = 0;
  std::vector<std::string> lines;
  base::Error err;
};

// Lines from first up to end, page after page. With use_first_line the
// daemon's first_line is trusted (it serves later lines than asked when it
// no longer holds the earlier ones). Keeps at most end − served lines; an
// error ends the read with what was read so far.
ChunkRead readChunk(const PageFetch& fetch, std::int64_t first, std::int64_t end, bool use_first_line);
// n lines from first: one page, the rest read as a chunk when it came short.
ChunkRead readFrom(const PageFetch& fetch, std::int64_t first, std::int64_t n);
// The session's line count (a page of no lines).
base::Result<std::int64_t> transcriptTotal(const PageFetch& fetch);

enum class LoadKind : int {
  kNone = 0,
  kOlder = 1,  // the 2000 lines before the window
  kNewer = 2,  // the 2000 lines after it
  kTop = 3,    // the session's first 2000 lines
  kEnd = 4,    // its last 2000 (the loader finds where they begin)
  kJump = 5,   // 2000 lines from a target
};

struct HistoryRequest {
  std::uint64_t seq = 0;
  LoadKind kind = LoadKind::kNone;
  std::int64_t from = 0;
  std::int64_t end = 0;
  std::int64_t target = 0;
};

struct HistoryReply {
  HistoryRequest req;  // as served: a kEnd request has its range filled in
  std::int64_t served = 0;
  std::vector<std::string> lines;
  std::int64_t total = 0;  // the line count the daemon last reported; 0: none
  base::Error err;
};

// Serves one request whole (the loader's thread).
HistoryReply serveHistoryRequest(const PageFetch& fetch, HistoryRequest req);

// The lines held and what is shown around them. The view's thread only.
class HistoryWindow {
 public:
  std::vector<std::string> notices;  // discontinuity records above everything
  std::int64_t trimmed_at = 0;       // lines before the window the daemon no longer holds
  bool is_trimmed = false;           // the trimmed marker is shown
  std::int64_t lo = 0;               // the first line held
  std::int64_t hi = 0;               // one past the last
  std::vector<std::string> lines;
  std::int64_t total = 0;            // the session's line count, never below hi
  std::int64_t mark_at = 0;          // the line the search marks
  std::vector<history_search::Span> mark_spans;
  bool is_marked = false;

  // The notices, the trimmed marker when shown, the lines (the marked one
  // highlighted).
  std::vector<std::string> records() const;
  // The records above the lines.
  int prefix() const;
  int recordOf(std::int64_t line) const;
  std::int64_t absAt(int record) const;
  bool hasOlder() const { return lo > 0 && !is_trimmed; }
  bool hasNewer() const { return hi < total; }
  void setTrim(std::int64_t at);
  // The search's mark on a line (none for no spans), and its removal.
  void mark(std::int64_t line, std::vector<history_search::Span> spans);
  void unmark();

  // Older lines in front; the records added above.
  int prependOlder(std::int64_t served, std::vector<std::string> got, std::int64_t asked);
  // Back to the window's limit, cut from the side farther from the rows in
  // view (record indices); the records added above (0 or negative).
  int evict(int top_record, int bottom_record);
  int cutTop(std::int64_t n);
  void cutBottom(std::int64_t n);
  // The window becomes the lines read from asked_from on.
  void reset(std::int64_t served, std::vector<std::string> got, std::int64_t asked_from, std::int64_t reply_total);
};

// The background loader: one request served at a time, its reply handed
// over before the next is taken.
class HistoryLoader {
 public:
  HistoryLoader(PageFetch fetch, std::function<void()> close_walk);
  ~HistoryLoader();
  HistoryLoader(const HistoryLoader&) = delete;
  HistoryLoader& operator=(const HistoryLoader&) = delete;

  // Replaces any request still waiting unserved, waiting for room; nothing
  // once closed.
  void send(HistoryRequest req);
  base::Chan<HistoryReply> replies() const { return replies_; }
  // Once: stops the loader, closes the walk (failing a fetch in flight) and
  // waits until the loader has stopped.
  void close();

 private:
  void run(PageFetch fetch);

  base::Chan<HistoryRequest> reqs_{8};
  base::Chan<HistoryReply> replies_{1};
  base::Chan<int> done_{0};
  base::Chan<int> finished_{0};
  std::function<void()> close_walk_;
  std::once_flag close_once_;
  std::thread thread_;
};

// Where the bar says the view is.
struct Position {
  std::int64_t shown = 0;  // the line number shown (from 1)
  std::int64_t total = 0;
  bool known = false;
};

// A window with its loader. The view's thread only.
class LazyHistory {
 public:
  // The last 2000 lines of a history of total lines, with a loader on the
  // walk; none (and the walk closed) when there are no lines. An error closes
  // the walk.
  static base::Result<std::unique_ptr<LazyHistory>> Open(PageFetch fetch, std::function<void()> close_walk,
                                                         std::int64_t total, std::vector<std::string> notices);
  // A window made elsewhere (a cached one) with a loader on the walk; with
  // no fetch, one that never loads.
  static std::unique_ptr<LazyHistory> FromWindow(HistoryWindow win, PageFetch fetch, std::function<void()> close_walk);
  ~LazyHistory() { close(); }

  HistoryWindow win;

  bool canLoad() const { return loader_ != nullptr && !failed_; }
  bool isFailed() const { return failed_; }
  LoadKind pending() const { return pending_; }
  // 0 nothing awaited, 1 an older chunk, 2 any other request.
  int loadState() const;

  // Asks for the next chunk when the view nears an end of the window.
  void keepBuffered(const history_pager::Pager& p);
  void top(history_pager::Pager& p);
  void end(history_pager::Pager& p);
  // To digit tenths of the whole.
  void jumpTo(history_pager::Pager& p, int digit);
  // Loads the chunk around line (from 1000 lines before it) and puts the
  // top on target when it lands; nothing when the history cannot load.
  void loadAround(std::int64_t line, std::int64_t target);
  // Drops the request in flight, so its reply cannot move the view.
  void cancelLoad();
  // Takes a reply; whether the view must be drawn again.
  bool apply(history_pager::Pager& p, const HistoryReply& reply);
  Position position(const history_pager::Pager& p) const;

  // The loader's replies (a channel never ready without one).
  base::Chan<HistoryReply> replies() const;
  void close();

 private:
  LazyHistory() = default;
  void request(LoadKind kind, std::int64_t from, std::int64_t end, std::int64_t target);
  void applyNewer(history_pager::Pager& p, const HistoryReply& reply);
  void applyEnd(history_pager::Pager& p, const HistoryReply& reply);
  void place(history_pager::Pager& p, const HistoryRequest& req);
  void evict(history_pager::Pager& p);

  std::unique_ptr<HistoryLoader> loader_;
  std::uint64_t seq_ = 0;
  LoadKind pending_ = LoadKind::kNone;
  bool failed_ = false;
};

// A replay that begins by leaving the alternate screen, clearing it and
// homing the cursor, cut to the lines of its last four screens of rows at
// cols columns; any other replay, or one that fits, unchanged.
std::string keepHistoryScreens(std::string_view replay, int cols, int rows);
// The rows a line takes at cols columns, escape sequences not counted (at
// least 1).
int physicalRows(std::string_view line, int cols);
// The first replay after the picker opened the session, cut to four screens
// of the remote size; the flag is taken in one exchange, so only that one is.
std::string keepPickerHistory(attach::AttachSession& s, std::string_view replay);

}  // namespace vantel::app::history
