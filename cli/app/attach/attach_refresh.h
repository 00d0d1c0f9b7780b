// The key loop's ways to bring the local screen back in line with the remote
// one, and the box shown while a stream opens. A refresh (F5) clears the
// local screen and asks the daemon for the screen again, or nudges the
// remote program of a daemon too old to repaint into redrawing itself; a
// reattach (Shift+F5) closes the stream so the reconnect opens a fresh one
// whose replay redraws the screen. The connecting box is the composer box
// held with the status "connecting…" while the first or a replacement
// stream opens; a line typed meanwhile survives it.
//
// The refresh and reattach run on the key loop; the connecting box's show
// and close run on the attach and swap paths. The filter is touched only
// under filterMu, the screen only under stdout_mu.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "base/io.h"

namespace vantel::local_session {
struct Meta;
}
namespace vantel::run_record {
struct RunRecord;
}

namespace vantel::app::attach {

struct AttachSession;

// The status of the connecting box.
inline constexpr std::string_view kConnectingStatus = "connecting…";
// The drop cause a reattach records.
inline constexpr std::string_view kManualRefreshCause = "manual_refresh";

// The replaceable steps of this part, each replaced as a whole.
struct RefreshSteps {
  // The redraw key's step and the settle repaint's: a re-render asking for
  // five screens.
  std::function<void(AttachSession&)> refresh;
  // A re-render without five screens (after a stream swap, a carrier
  // switch, a prompt panel closing).
  std::function<void(AttachSession&)> rerender;
};
RefreshSteps& ActiveRefreshSteps();
RefreshSteps DefaultRefreshSteps();

class ScopedRefreshSteps {
 public:
  explicit ScopedRefreshSteps(RefreshSteps steps);
  ~ScopedRefreshSteps();
  ScopedRefreshSteps(const ScopedRefreshSteps&) = delete;
  ScopedRefreshSteps& operator=(const ScopedRefreshSteps&) = delete;

 private:
  RefreshSteps saved_;
};

// The redraw key (F5): repaints a live view, else re-renders the screen
// asking for five screens.
void RefreshViewFromKey(AttachSession& s);

// handleRefreshPulse and rerenderScreen (attach_keys.h) live here. The settle
// repaint is skipped while anything but the open composer covers the screen,
// and the open composer is drawn again over the new screen. rerenderScreen:
// the local clear, then a repaint request, or for a daemon too old to
// repaint a nudge at the wire size (a jiggle while the remote program is in
// the alternate screen).

// The nudge for a daemon that cannot repaint: a resize frame at cols × rows,
// then Ctrl+L as input; the first error is returned and the input is then
// not written.
base::Error WriteRerenderNudge(base::Writer& w, std::uint16_t cols, std::uint16_t rows);

// The reattach key (Shift+F5): records the drop cause "manual_refresh" and
// closes the live stream, so the reconnect opens a fresh one; without a
// stream a one-line notice.
void ReattachPTY(AttachSession& s);

// Shows the connecting box: the spinner connecting, the filter in composer
// mode held for connecting (a line already typed stays), the box drawn with
// "connecting…". measure: the rows the box reserves are noted first.
void ShowConnectingBox(AttachSession& s, bool measure);
// The first stream is settled: the reconnect box hidden without a repaint,
// the spinner back to a transfer's or idle, the hold released; a half-typed
// line keeps the composer open and redrawn, else the box closes.
void ReconcileConnecting(AttachSession& s);
// A swapped stream is in place: the spinner settled and the box closed.
void CloseConnectingBox(AttachSession& s);
// Resets the filter's composer state and closes the composer box; discard
// drops the output held while the box was up. The filter stays in composer
// mode when docked, and captive while the reconnect box is up.
void CloseComposerBoxDiscard(AttachSession& s, bool discard);
// Puts the filter in composer mode with an empty line unless it already is;
// draws nothing.
void ForceComposer(AttachSession& s);

// The connecting box before an attach exists (the session flow's step):
// the compose box's connecting model at the terminal's size, written to
// standard output.
void PaintConnectingBoxBeforeAttach(const local_session::Meta& meta, const run_record::RunRecord& record);

}  // namespace vantel::app::attach
