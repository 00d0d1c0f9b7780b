// The short texts of the compose box's status and hint rows: the one-shot
// status any part of the attach can show for a few seconds, the role line
// that says whether this device writes or views, the feedback the hint row
// falls back to, and the rotating tips.
//
// The one-shot status is used from many threads (the key loop, the frame
// reader, name-sync threads and its own timer's thread): every access takes
// its mutex, which is never held while painting.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/duration.h"
#include "base/timer.h"

namespace vantel::app::attach {

struct AttachSession;

// How long a one-shot status stays.
inline constexpr base::Duration kStatusOnceFor = 5 * base::kSecond;

// The status shown now, with the generation of its last set and its expiry.
// The expiry runs on the clock's timer service (a FakeClock's Advance in
// tests). Destroying it stops the expiry, waiting for one already running,
// so an expiry never outlives what it repaints.
class StatusOnce {
 public:
  using Expire = std::function<void(std::uint64_t gen)>;

  StatusOnce();
  ~StatusOnce();
  StatusOnce(const StatusOnce&) = delete;
  StatusOnce& operator=(const StatusOnce&) = delete;

  // The clock the expiry is timed on; the attach's default is the system's.
  void SetClock(base::Clock* clock);

  // Shows text and arms its expiry: expire(gen) after kStatusOnceFor, with
  // the generation this set made. A pending expiry is stopped first.
  void set(std::string text, Expire expire);
  std::string now() const;
  // Clears the status: gen 0 whatever is shown, any other only that
  // generation's. False when nothing was cleared.
  bool clear(std::uint64_t gen);
  std::uint64_t gen() const;

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

// The fields of AttachSession this part owns. The record's last member: it
// is destroyed first, so a status expiry still running finds every other
// part of the attach alive.
struct StatusFields {
  StatusOnce once;
  // Write mode was released with /release; cleared once this device writes.
  std::atomic<bool> released_view{false};
  // The mode of the last pane-mode frame ("write", "auto write", "view");
  // null before the first.
  std::atomic<std::shared_ptr<const std::string>> pane_mode;
  // The hop view runs for this attach.
  std::atomic<bool> hop_view{false};
};

// --- the one-shot status -------------------------------------------------------

// Shows a short status for a while: dropped behind the lock screen, a
// full-screen view or a nested client; cleaned for the terminal.
void showStatusOnce(AttachSession& s, std::string_view text);
// Keeps a text the open box is painting as its feedback for the status's
// while, without painting: the box's later repaints (its clock, a name) show
// it through the fallback instead of a tip, until a key or its expiry.
void holdStatusOnce(AttachSession& s, std::string_view text);
// Paints a shown status: on the open composer's hint row, else on a row of
// its own above a prompt panel's rows (the last row without one).
void paintStatusOnce(AttachSession& s, std::string_view text);
// The expiry of one generation: repaints the open composer unless the status
// was cleared or replaced meanwhile. A status on a row of its own stays.
void expireStatusOnce(AttachSession& s, std::uint64_t gen);
// Clears the status early (the key loop on a key).
void clearStatusOnce(AttachSession& s);

// The hint row's text when a paint gives none: the one-shot status, else the
// end line of a shown harness the daemon closed, else the force-quit hint
// ("ctrl+c again to quit"); empty otherwise.
std::string feedbackFallback(AttachSession& s);

// --- the role line -------------------------------------------------------------

// The stream is up and the write gate does not let this device write.
bool readOnlyNow(AttachSession& s);
// The role as the box's status shows it: "◉ view mode" (· released), "⟳ auto
// write", "✎ write mode · /release" or empty.
std::string roleStatus(AttachSession& s);

// --- tips ----------------------------------------------------------------------

// The tips in their order.
const std::vector<std::string>& ComposeTips();
// The tip index at a Unix time for an attach's offset: it moves every 30 s;
// -1 when there are no tips.
int ComposeTipIndex(std::int64_t offset, std::int64_t unix_seconds, int count);
// The tip shown now.
std::string composeTip(AttachSession& s);

}  // namespace vantel::app::attach
