// `/history`: the session's history on the full screen inside an attach,
// the plain pager with a boxed bar at the bottom that names the session,
// tells the position and lists the keys. A daemon that serves lines by
// their number gets a lazy window that loads more as the reader moves (and
// opens on the newest lines); an older one gets its whole history at once,
// paged from the oldest line.
//
// The view runs on the attach's key loop and owns the terminal while it
// runs: it waits on the keyboard's chunks and the loader's replies in one
// select, so a reply redraws at once while no key is pressed.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/chan.h"
#include "base/result.h"
#include "cli/app/history/history_window.h"
#include "cli/app/history_find/history_find.h"
#include "cli/internal/history/history_pager/history_pager.h"
#include "cli/internal/keys/key_parse/arrow_reader.h"

namespace vantel::app::attach {
struct AttachSession;
}

namespace vantel::app::history_view {

// The daemon version that brought paged history (whole transcripts read a
// page at a time; lines asked for by number came with v0.2.3).
inline constexpr std::string_view kPagedHistorySince = "v0.2.2";

struct KeyAnswer {
  bool redraw = false;
  bool quit = false;
  bool operator==(const KeyAnswer&) const = default;
};

struct HistoryView {
  history_pager::Pager pager = history_pager::Pager::New({}, 80, 1);
  std::unique_ptr<history::LazyHistory> lazy;  // none: the whole history is in the pager
  std::unique_ptr<history_find::HistorySearch> find;  // set when the view runs
  std::string name;
  int cols = 0;
  int rows = 0;  // 0 until the first fit

  // The bar's actions for the view's state.
  std::vector<std::string> items() const;
  std::vector<std::string> ownItems() const;
  // Takes a size; whether anything changed (the pager resized).
  bool fit(int cols, int rows);
  std::vector<std::string> bar();
  // 0 idle, 1 an older chunk awaited, 2 another request awaited.
  int loadState() const;
  void keepBuffered();

  // The parts the search works on.
  history_find::ViewParts parts();
  // One decoded key (kind as the arrow reader reports it) and its byte;
  // lone_esc: an Esc with nothing after it in its chunk.
  KeyAnswer key(int kind, unsigned char b, bool lone_esc = false);
  KeyAnswer viewerKey(int kind, unsigned char b);
  // g, G and the digits of a windowed view.
  std::optional<KeyAnswer> lazyKey(int kind, unsigned char b);
  // A loader reply; whether to redraw.
  bool apply(const history::HistoryReply& reply);
  // A search reply; whether to redraw.
  bool applySearch(const history_find::SearchReply& reply);
  void close();
};

// The session's name as the bar shows it.
std::string historyName(attach::AttachSession& s);
// The view of the session's history for a pager of cols × height.
base::Result<HistoryView> historyViewFor(attach::AttachSession& s, int cols, int height);
// The lazy history of a daemon that serves lines by number; none for an
// older daemon or a session without lines.
base::Result<std::unique_ptr<history::LazyHistory>> lazyHistoryFor(attach::AttachSession& s);
// The whole history at once: the transcript read page after page from a
// daemon that pages, else the raw history.
base::Result<history_pager::Pager> unwindowedHistoryPager(attach::AttachSession& s, int cols, int height);
// The pager's height on a terminal of cols × rows under a bar of these actions.
int historyPagerRows(int cols, int rows, const std::vector<std::string>& actions);

// One frame, for one write: the pager's rows and the bar on the last rows.
std::string renderHistoryView(HistoryView& v);

// The window changed size.
struct Resized {};
// An event of the view: a key byte, a loader or a search reply, a resize,
// or the keyboard's end.
struct HistoryEvent {
  std::variant<std::monostate, unsigned char, history::HistoryReply, history_find::SearchReply, Resized> what;
  bool closed() const { return std::holds_alternative<std::monostate>(what); }
};
// The next event: a byte left over from the last chunk at once, else
// whichever comes first of a chunk, a reply and a resize. Bytes not
// consumed stay in pending for the next reader.
HistoryEvent nextHistoryEvent(std::string& pending, const base::Chan<std::string>& chunks,
                              const base::Chan<history::HistoryReply>& replies,
                              const base::Chan<history_find::SearchReply>& found,
                              const base::Chan<std::monostate>& resized = base::Chan<std::monostate>::Nil());
// The view's search over the session: on the daemon when it searches.
std::unique_ptr<history_find::HistorySearch> historySearchFor(attach::AttachSession& s, HistoryView& v);
// Feeds one event to the view (lone_esc: no byte follows it in the chunk).
KeyAnswer historyEvent(HistoryView& v, key_parse::ArrowReader& arrows, const HistoryEvent& e, bool lone_esc);

// Runs the view full screen until q, Ctrl+C or the keyboard's end, then
// gives the attach its screen back.
void runHistoryView(attach::AttachSession& s, HistoryView& v);
// The composer's `/history`.
void runHistoryPager(attach::AttachSession& s);

// Puts `/history` in the composer's process-wide handlers.
void InstallHistoryView();

}  // namespace vantel::app::history_view
