// The live view of an ACP harness shown in place of the attached session.
// Its stream carries transcript lines, not terminal output: the view folds
// the stream's frames into the transcript model, paints the rows above the
// compose box afresh after every change (one paint lock around render and
// write, so an older frame never lands after a newer one), answers the keys
// typed while the composer is closed, and fills the composer's target line.
// While it is up, every write toward the harness stream passes a guard that
// lets only releases and keep-alives through.
//
// The prompts, the permission requests taken from the message feed, the
// turn notices and the tick are in harness_acp_prompt.h.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/conn.h"
#include "base/io.h"
#include "base/select.h"
#include "base/timefmt.h"
#include "cli/app/harness_acp/harness_acp_model.h"
#include "cli/app/harness_acp/harness_acp_render.h"
#include "cli/internal/screen_text/compose_box/compose_box.h"

namespace vantel::app::attach {
struct AttachSession;
}
namespace vantel::app::session {
struct ShownHarness;
}

namespace vantel::app::harness_acp_view {

using attach::AttachSession;
using session::ShownHarness;

// One shown ACP harness: the model under its lock, the ref it was made
// for, and the stop queue its threads end on.
class View {
 public:
  View(std::string ref, std::string agent) : ref_(std::move(ref)), m_(std::move(agent)) {}

  // Runs fn on the model with the lock held.
  template <class F>
  auto With(F&& fn) {
    std::lock_guard lk(mu_);
    return fn(m_);
  }
  // Closes the stop queue, once however often it is called.
  void Close();
  // The model's offset: the line a new stream starts from.
  std::int64_t Offset();

  const std::string& ref() const { return ref_; }
  const base::Chan<int>& stop() const { return stop_; }
  std::atomic<int>& running() { return running_; }
  // Set at each attach of a stream: the next replay frame leads with the
  // line number it starts at.
  std::atomic<bool>& replay_due() { return replay_due_; }
  // Render and write of one paint happen under it, so paints reach the
  // terminal in the order they rendered.
  std::mutex& paint_mu() { return paint_mu_; }
  // Set when a frame's paint was skipped for the newer frame behind it.
  std::atomic<bool>& paint_owed() { return paint_owed_; }
  // A paint went out now (steady clock): the last one drawn.
  void Painted() { last_paint_ns_.store(SteadyNanos(), std::memory_order_relaxed); }
  // A frame time has passed since the last paint: a stream that keeps the
  // reader busy still shows its progress this often.
  bool PaintDue() const {
    return SteadyNanos() - last_paint_ns_.load(std::memory_order_relaxed) >= kPaintGapNanos;
  }

 private:
  std::string ref_;
  std::mutex mu_;
  harness_acp::Model m_;
  base::Chan<int> stop_{0};
  std::once_flag stop_once_;
  std::atomic<int> running_{0};
  std::atomic<bool> replay_due_{true};
  std::mutex paint_mu_;
  std::atomic<bool> paint_owed_{false};
  static constexpr std::int64_t kPaintGapNanos = 16'000'000;
  static std::int64_t SteadyNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  std::atomic<std::int64_t> last_paint_ns_{0};
};

// The view of the shown harness, or null (none shown, or not ACP).
std::shared_ptr<View> ShownView(AttachSession& s);
// A new view when the status names transport "acp", else null.
std::shared_ptr<View> MakeView(const ShownHarness& h);

// A view starts once its stream is in: the held requests re-offered, the
// notice follower and the tick started, one paint.
void StartACPView(const std::shared_ptr<AttachSession>& s, const std::shared_ptr<View>& view);

// A terminal frame while the shown harness has a view: true when it was
// the view's (16 and 17 fold into the model and paint; 25 and 28 are
// dropped); any other type passes on to the attach. later: a newer frame
// is at hand already, so the paint is owed to it instead (each paint
// draws every row afresh: the skipped one would be drawn over at once).
bool ACPFrame(AttachSession& s, std::uint8_t type, std::string_view payload, bool later = false);
// The paint a frame left owed, made before the stream's reader waits.
// more_at_hand (when given): the stream holds more already, so the reader
// will not wait; the paint stays owed to what comes, unless a frame time
// has passed since the last paint (asked once a read's frames are taken:
// a read of them takes far less).
void PayOwedACPPaint(AttachSession& s, const std::function<bool()>& more_at_hand = {});

// Columns and rows of the view: the remote size, the rows above the compose
// box as it is drawn now (at least 6 reserved), at least 1.
std::pair<int, int> ACPRows(AttachSession& s);

// Renders the model and writes it through the output gate; nothing without
// a view. True when a view painted. whole (a rerender of the screen): with
// the composer closed, the rows under the view are erased too.
bool PaintACP(AttachSession& s, bool whole = false);
// The attach's rerender: a whole paint.
bool RepaintACP(AttachSession& s);

// Save the cursor; each row moved to, erased and written; restore.
std::string ACPFrameBytes(const std::vector<std::string>& lines, int rows);

// The keys of a chunk, in order: a CSI or SS3 sequence whole, an ESC before
// anything else alone, a UTF-8 character, else one byte.
std::vector<std::string_view> SplitACPKeys(std::string_view chunk);

// One key chunk, key by key: a live card's answer, the tool rows' keys, or
// the view-only status (once for the chunk). True: the view took the keys
// (always, with a view).
bool ACPKey(AttachSession& s, std::string_view chunk);

// The composer target line while the shown harness has a view.
compose_box::Model ACPTarget(AttachSession& s, const ShownHarness& h, compose_box::Model m);

// A stream drop: the model shows it reconnects until the next replay.
void MarkReconnecting(AttachSession& s);

// The drawing style of the glyph set in use.
harness_acp::Glyphs StyleNow();

// The guard around the harness stream while the view is up: whole frames
// of type 7 (release) and 21 (keep-alive) go on to the stream, one write
// each; every other frame is dropped; a partial frame waits for its rest.
class GuardWriter final : public base::Writer {
 public:
  explicit GuardWriter(std::shared_ptr<base::Writer> inner) : inner_(std::move(inner)) {}
  base::Error Write(std::string_view data) override;

 private:
  std::shared_ptr<base::Writer> inner_;
  std::mutex mu_;
  std::string pending_;
};

// The writer of a stream attaching now: a guard while the shown harness has
// a view, else null (the stream itself).
std::shared_ptr<base::Writer> ACPGuardWriter(AttachSession& s, const std::shared_ptr<base::Conn>& conn);

}  // namespace vantel::app::harness_acp_view
