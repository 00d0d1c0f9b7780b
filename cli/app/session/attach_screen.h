// The kept screen: a screen model of the attach's terminal, fed what the
// cursor tracker follows (the remote output as it is drawn, the scrolls a box
// makes, the clears, the size), so that a box that closes can put back the
// rows it covered at once, without asking the daemon.
//
// The model lives on a thread of its own, which alone touches it. The draw
// thread only queues its frames, so remote output never waits for the
// emulator; the owner takes them once output has paused for kKeptSettle, or
// at once when a close asks for rows (it waits for the owner to catch up).
// While output streams on, only the newest kKeptBacklog bytes are kept: the
// older ones are dropped and the model starts again from the cursor the
// tracker had before the oldest frame kept, so a flood costs the emulator
// at most that much once it ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/duration.h"
#include "core/screen/screen.h"

namespace vantel::app::session {

// The most bytes waiting for the model; older frames are dropped.
inline constexpr std::size_t kKeptBacklog = std::size_t{1} << 20;
// How long output must pause before the model takes it.
inline constexpr base::Duration kKeptSettle = 30 * base::kMillisecond;
// The model's scrollback: nothing reads it but a resize that makes the
// screen taller, which takes rows back from it, so it need hold only more
// rows than a screen has, not the history (2,000 lines of 80 cells were
// 3.7 MB of a long attach's memory).
inline constexpr std::int64_t kKeptScrollback = 256;

class KeptScreen {
 public:
  // backlog: the most bytes waiting before older frames go; settle: the
  // pause in output the owner waits for.
  KeptScreen(int cols, int rows, std::size_t backlog = kKeptBacklog, base::Duration settle = kKeptSettle);
  ~KeptScreen();
  KeptScreen(const KeptScreen&) = delete;
  KeptScreen& operator=(const KeptScreen&) = delete;

  // Remote output as it was drawn, from the cursor at (row, col) (0-based, as
  // the tracker had it before). held: it waits behind a box; the rows asked
  // for while a box holds output are the ones from before it.
  void Feed(std::string_view bytes, bool held, int row = 0, int col = 0);
  // The output held behind a box was written or dropped.
  void Unhold();
  // Rows 1..bottom (1-based) moved up n rows, the cursor with them.
  void Scroll(int bottom, int n);
  // The terminal was cleared: a blank model, trusted again.
  void Reset();
  void Resize(int cols, int rows);
  // What the terminal shows is no longer what the model holds (until Reset).
  void Lose();

  // The bytes that paint `count` rows of the model from row `first`
  // (0-based) onto local rows from `local_first` (1-based): each row
  // positioned and drawn with its colours, blank rows left as they are.
  // Waits (at most `wait`) for the model to take every post made before;
  // nothing when it is not trusted or did not catch up.
  std::optional<std::string> PaintRows(int first, int count, int local_first, base::Duration wait);

 private:
  struct Answer {
    bool done = false;
    std::optional<std::string> bytes;
  };
  struct Op {
    enum Kind { kFeed, kUnhold, kScroll, kReset, kResize, kLose, kAsk, kReseed };
    Kind kind = kFeed;
    std::string bytes;
    bool held = false;
    int a = 0, b = 0, c = 0, d = 0;
    std::shared_ptr<Answer> answer;
  };

  void Post(Op op);
  void Run();
  void Apply(Op& op);
  std::optional<std::string> Paint(int first, int count, int local_first) const;

  const std::size_t backlog_cap_;
  const base::Duration settle_;
  std::mutex mu_;
  std::condition_variable wake_;  // the owner: work, or the end
  std::condition_variable done_;  // the askers: an answer is ready
  std::deque<Op> ops_;            // guarded by mu_
  std::size_t backlog_ = 0;       // guarded by mu_: bytes in ops_
  bool idle_ = false;             // guarded by mu_: the owner waits for work
  int asks_ = 0;                  // guarded by mu_: questions waiting
  std::chrono::steady_clock::time_point last_feed_;  // guarded by mu_
  bool stop_ = false;             // guarded by mu_
  // guarded by mu_: the last change posted was a loss, so the model is blank
  // and untrusted and another loss changes nothing.
  bool lost_ = false;
  int cols_, rows_;               // guarded by mu_: the size last posted
  std::thread owner_;             // started by the first post

  // The owner thread's own.
  std::unique_ptr<screen::Model> model_;
  bool trusted_ = true;
  // The screen as it stood when output began to be held behind a box.
  std::optional<std::vector<screen::Row>> before_hold_;
};

// The kept screen for a terminal of cols × rows.
std::shared_ptr<KeptScreen> NewKeptScreen(int cols, int rows);

}  // namespace vantel::app::session
