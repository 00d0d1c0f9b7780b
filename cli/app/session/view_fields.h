// View mode's share of the attach record, and the other parts' around the
// screen: view mode's pane, the write role's take state, the hop view's away
// and wake, press and hold, the first-open margin, client painting. Types
// only, so that the record holds them without those parts' code.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "base/chan.h"
#include "base/clock.h"
#include "base/duration.h"
#include "cli/app/view_core/readonly_box.h"
#include "cli/app/view_core/touch_hold.h"
#include "cli/app/view_core/view_draft.h"
#include "cli/app/view_core/view_screen.h"
#include "cli/app/view_core/widen.h"

namespace vantel::screen {
class Model;
}

namespace vantel::app::attach {
struct AttachSession;
}

namespace vantel::app::composer {
class WriteRole;
}

namespace vantel::app::session {

// The fields of AttachSession view mode owns.
struct ViewFields {
  view_core::ViewPane pane;           // under stdout_mu
  std::atomic<bool> is_active{false}; // view mode is on
  std::function<void()> stop_sync;    // under stdout_mu; stops the view sync
  // The session's pty size as the daemon last reported it, packed as
  // cols × 65536 + rows; 0 when not known.
  std::atomic<std::uint32_t> pty_geom{0};
  // A frame was fed but not painted, a newer one being queued.
  std::atomic<bool> paint_owed{false};
  // The record itself, for the sync follower's thread (set by the stream's
  // reader).
  std::atomic<std::weak_ptr<attach::AttachSession>> owner;
};

// The fields of AttachSession the write role owns.
struct TakeFields {
  view_core::readOnlyBoxState ro_box;
  view_core::viewDraft vdraft;
  view_core::widenState widen;
  std::shared_ptr<composer::WriteRole> role;  // made by WireWriteRole, before the first stream
  int held = 0;                      // live frames held while frozen; under stdout_mu
  std::atomic<bool> waiting{false};  // the waiting band shows
  // The session's pty size when the last take started (packed as view.pty_geom), 0 when none.
  std::atomic<std::uint32_t> geom_at_take{0};
  // The stop of the give-up question while one is open.
  std::atomic<std::shared_ptr<base::Chan<std::monostate>>> give_up_stop;
};

// How long the hop view keeps an attach live after the user's last activity.
inline constexpr base::Duration kHopLiveWindow = std::chrono::seconds(300);

// The fields of AttachSession the hop view owns.
struct AwayFields {
  bool enabled = false;  // the hop view applies; fixed before the first stream
  base::Duration live_window = kHopLiveWindow;
  std::weak_ptr<attach::AttachSession> self;

  // Away and wake, under mu.
  std::mutex mu;
  bool armed = false;     // the first stream went through the away set-up
  bool on = false;        // away
  bool used_alt = false;  // going away switched to the alternate screen
  bool wake = false;      // a wake went out; its first output is not drawn yet
  bool flushing = false;  // held input is posted to the key loop and not yet taken
  std::string held;       // input typed while waking, in order
  std::string pend;       // an escape sequence's unfinished tail cut off an away chunk

  // The live window, under hop_mu.
  std::mutex hop_mu;
  base::SteadyTime until{};
  base::SteadyTime sent_at{};
  bool sent_once = false;  // an activity frame went out
  bool last = false;       // the daemon's word: this client is the last active one
  bool mouse = false;      // mouse reporting is on for the hop view
};

// The fields of AttachSession press and hold owns.
struct HoldFields {
  std::unique_ptr<view_core::TouchHold> hold;  // made on the key loop's clock by WireTouchHold
  // Set when a hold asks for write; the take ask that follows swaps it and
  // skips the take box.
  std::atomic<bool> take_on_ask{false};
  std::mutex stop_mu;
  base::Chan<std::monostate> stop = base::Chan<std::monostate>::Nil();  // under stop_mu; the current ticker's
};

// The fields of AttachSession the first-open margin owns. `carry` and `back` belong to
// the draw thread (they are touched under stdout_mu only).
struct FirstOpenFields {
  std::atomic<std::int32_t> rows{0};     // rows the remote screen is still shifted by; 0: none
  std::atomic<bool> cleared{false};      // painted path: a live full clear was seen
  std::string carry;                     // an unfinished CSI held for the next frame
  std::string back;                      // "\x1b[r;cH": the remote cursor, unshifted
  std::atomic<std::int32_t> open_row{0}; // the row the remote screen began on at open
};

// The fields of AttachSession client painting owns.
struct PaintFields {
  std::atomic<bool> on{false};        // client_paint, loaded at the first attach
  std::shared_ptr<screen::Model> vt;  // the paint model, under stdout_mu; made on first use
};

// How one output frame is drawn.
struct FrameRoute {
  bool painted = false;
  int cols = 0, rows = 0;  // the paint size
  bool applies = false;    // a paint at another size than the terminal's is active
  bool differs = false;    // read-only: the paint size differs from the local one
};

}  // namespace vantel::app::session
