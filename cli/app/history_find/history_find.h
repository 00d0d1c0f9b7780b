// The search inside the history view: f or / opens a query line in the bar,
// Enter runs the query (on the daemon when it searches, else over the lines
// held here), the matches are listed with two lines of context each, and
// Enter shows one marked in the history at its place; n and N step, a lone
// Esc goes back a level, and leaving the search puts the view back where it
// stood. The view's thread owns all of it; the daemon's replies, and those
// of a local search too long to run between two keys, come through
// `found()`.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/timefmt.h"
#include "cli/app/history/history_window.h"
#include "cli/app/history_find/history_search_runner.h"
#include "cli/internal/history/history_pager/history_pager.h"
#include "cli/internal/history/history_search/history_search.h"

namespace vantel::app::history_find {

inline constexpr std::string_view kSearchSince = "v0.4.7";
inline constexpr std::size_t kDraftBytes = 256;
// A local search over more bytes than this (or over the cache) runs on a
// thread of its own, so the view still answers keys; Esc stops it.
inline constexpr std::size_t kInlineSearchBytes = 1u << 20;

enum Mode : int { kIdle = 0, kInput = 1, kList = 2, kMatch = 3 };

// The parts of the view the search works on.
struct ViewParts {
  history_pager::Pager& pager;
  history::LazyHistory* lazy;  // none: an unwindowed view
  std::string name;
  int cols = 80;
};

struct SearchKey {
  bool changed = false;
  bool quit = false;
  bool pass = false;  // the view's reading keys take it
  bool operator==(const SearchKey&) const = default;
};

class HistorySearch {
 public:
  // remote: the view pages a live window and the daemon searches.
  HistorySearch(bool remote, bool offline, std::string version, std::function<base::Result<SearchStream>()> open,
                std::function<std::vector<history_search::Line>()> cached);
  ~HistorySearch() { close(); }
  HistorySearch(const HistorySearch&) = delete;
  HistorySearch& operator=(const HistorySearch&) = delete;

  int mode() const { return mode_; }
  bool listing() const { return mode_ == kInput || mode_ == kList; }
  const std::string& draft() const { return draft_; }
  const history_search::Results& results() const { return results_; }
  int selected() const { return selected_; }
  const std::string& notice() const { return notice_; }
  base::Chan<SearchReply> found() const { return replies_; }

  // f or / in the view.
  void begin(ViewParts v);
  // A key while the search is on screen (lone_esc: no byte follows it).
  SearchKey key(ViewParts v, int kind, unsigned char b, bool lone_esc);
  // A reply: whether to redraw, and whether a pending step landed (the view
  // then opens the selection when a match is shown).
  std::pair<bool, bool> apply(ViewParts v, const SearchReply& r);
  void openSelected(ViewParts v);

  // The bar while the search is on screen; none when idle.
  std::optional<std::vector<std::string>> bar(ViewParts v, const std::vector<std::string>& view_items,
                                              int load_state) const;
  // The bar's actions while listing; none otherwise.
  std::optional<std::vector<std::string>> items() const;
  // The list's lines for an area of height rows.
  std::vector<std::string> listLines(int cols, int height);
  // "3 of 40+ matches".
  std::string count() const;
  void close();

  std::function<base::Time()> now;

 private:
  void typeByte(unsigned char b);
  void backspace();
  void dropInFlight();
  bool submit(ViewParts v);
  void startQuery();
  void runLocal(ViewParts v);
  void startLocal(std::vector<history_search::Line> lines, bool with_cache);
  void localNotice();
  void send(protocol::SessionSearchRequest r);
  void more();
  void fail(const base::Error& err);
  bool landBatch(const protocol::SessionSearchResponse& resp);
  bool move(int delta);
  void pageList(int dir, int cols, int height);
  void showMatch(ViewParts v, std::int64_t line, const std::vector<history_search::Span>& spans);
  void unmark(ViewParts v);
  void restoreTop(ViewParts v, std::int64_t line);
  void end(ViewParts v);
  std::vector<history_search::Line> localLines(ViewParts v) const;

  int mode_ = kIdle;
  std::string draft_;
  std::string query_;
  history_search::Results results_;
  int selected_ = 0;
  int list_top_ = 0;
  std::uint64_t seq_ = 0;
  bool in_flight_ = false;
  bool step_pending_ = false;
  std::unique_ptr<SearchRunner> runner_;
  bool local_runner_ = false;  // runner_ searches lines held here
  base::Chan<SearchReply> replies_{1};
  std::function<base::Result<SearchStream>()> open_;
  bool remote_ = false;
  bool offline_ = false;
  std::function<std::vector<history_search::Line>()> cached_;
  std::string version_;
  std::string notice_;
  bool notice_shown_ = false;
  std::optional<std::vector<std::string>> base_;  // an unwindowed view's records while a marked copy is shown
  std::int64_t saved_top_ = 0;
};

// The session line at the top of the view.
std::int64_t viewerTop(ViewParts v);
// The first list row shown so that the selected one stays in view.
int placeList(int selected_row, int list_top, int height, int rows);

}  // namespace vantel::app::history_find
