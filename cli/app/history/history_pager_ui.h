// The plain pager on the full screen inside an attach, and what the history
// screens share: its key map and drawing, the cleaning of raw history bytes,
// the two steps through which they reach the daemon, and the composer's
// `/commands`, which pages the command history.
//
// The screens run on the attach's key loop, which owns the keyboard; while
// one is open the loop takes key bytes itself and the painting paths on
// other threads hold their drawing (pager_open).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "cli/internal/history/history_pager/history_pager.h"
#include "cli/internal/routes/route/control_exchange.h"

namespace vantel::app::attach {
struct AttachSession;
}

namespace vantel::app::history {

// The pager full screen until q, Ctrl+C or the end of the keys; the screen
// is given back as it was.
void pageAltScreen(attach::AttachSession& s, history_pager::Pager p);
// The key loop of pageAltScreen: a resize is noticed when the next key comes.
void pageKeys(attach::AttachSession& s, history_pager::Pager& p);
// One key of the plain pager (kind as the arrow reader reports it):
// whether the view changed and whether to quit.
struct KeyOutcome {
  bool changed = false;
  bool quit = false;
  bool operator==(const KeyOutcome&) const = default;
};
KeyOutcome pagerKey(history_pager::Pager& p, int kind, unsigned char b);
// Writes a frame of a history screen to the terminal in one write.
void writeFrame(attach::AttachSession& s, std::string_view bytes);
// One frame, for one write: the rows in view, each ended by CR LF.
std::string renderPager(const history_pager::Pager& p);
// Raw history bytes fit for paging: replies and their echoes, program-status
// and title sequences taken out.
std::string pagerRawBytes(std::string_view raw);
// The local terminal's columns and its rows less one (80 × 24 unknown).
std::pair<int, int> pagerGeometry(attach::AttachSession& s);

// "(no command history)", or the entries oldest first, one a line, the
// continuation lines of an entry indented by two blanks.
std::string cmdHistoryText(const std::vector<std::string>& entries);
// `/commands`: the commands run in the remote pty paged (the composer's own
// commands left out).
void runCmdHistoryPager(attach::AttachSession& s);

// The session's current credentials, as a history walk takes them.
route::AuthState RouteAuthOf(attach::AttachSession& s);

// The steps through which the history screens reach the daemon.
struct HistorySteps {
  // The session's history walk, over its socket and credentials.
  std::function<base::Result<route::HistoryWalk>(attach::AttachSession& s)> openHistoryWalk;
  // Its whole history in one exchange.
  std::function<base::Result<std::string>(attach::AttachSession& s)> fetchRawHistory;
};
HistorySteps& ActiveHistorySteps();
HistorySteps DefaultHistorySteps();
class ScopedHistorySteps {
 public:
  explicit ScopedHistorySteps(HistorySteps steps) : saved_(ActiveHistorySteps()) {
    ActiveHistorySteps() = std::move(steps);
  }
  ~ScopedHistorySteps() { ActiveHistorySteps() = std::move(saved_); }
  ScopedHistorySteps(const ScopedHistorySteps&) = delete;
  ScopedHistorySteps& operator=(const ScopedHistorySteps&) = delete;

 private:
  HistorySteps saved_;
};

// Puts `/commands` in the composer's process-wide handlers.
void InstallHistoryPager();

}  // namespace vantel::app::history
