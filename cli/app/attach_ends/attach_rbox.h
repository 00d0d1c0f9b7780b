// The session side of the reconnect box: while the attach has lost its
// stream, the bottom rows show the reconnect status, a spinner and the
// choices the user has meanwhile (another route, detach, quit, pair this
// device again). This part keeps the box's small state record, builds its
// choices and the model the renderer draws, shows, paints, hides and retires
// the box, and acts on the keys the captive key filter turns into reconnect
// events.
//
// Lock order: boxPaintMu, then filterMu, then the record's own mutex, which
// is always innermost (nothing is taken while it is held). stdout_mu is
// taken alone: nothing here takes another lock while holding it.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/app/session/box_state.h"
#include "base/result.h"
#include "cli/internal/routes/client_auth/role.h"
#include "cli/internal/keys/key_filter/key_filter.h"
#include "cli/internal/screen_text/reconnect_box/reconnect_box.h"

namespace vantel::app::attach {
struct AttachSession;
}

namespace vantel::app::attach_ends {

// The default re-pair step: the user's paired mark for the gateway cleared
// in the configuration, then the pairing gate (its replaceable step) run
// afresh. A box-return
// error from the gate passes through; any other failure is "not paired".
base::Result<bool> RepairPairing(const std::string& socket, std::string_view gateway,
                                 const client_auth::AuthState& auth);

// Fills the drop part's hooks that reach the box (show, hide, retire,
// paint, route status), through which the drop, verdict and refresh parts
// drive it.
void WireReconnectBox(attach::AttachSession& s);

// The eight status prefixes that belong in the reconnect box's title.
inline constexpr std::string_view kRouteStatusPrefixes[8] = {
    "reconnecting…", "connecting…",  "switching carrier…",  "starting…",
    "quitting…",     "detaching…",   "switching session…",  "finding a working carrier…"};

// A status bound for the compose box: while the reconnect box is up and
// the text is a route status, it becomes the box's title and nothing is
// left over (nullopt); otherwise the text comes back unchanged.
std::optional<std::string> routeStatus(attach::AttachSession& s, std::string_view text);

// The choices offered right now: t (another route), d, q, and p while the
// last login refusal is "waiting for approval" or "not paired".
std::vector<reconnect_box::Option> reconnectOptions(attach::AttachSession& s);

// The model of the box for a screen of width × height: the refusal moved
// from the status into the detail, the spinner while the attach is busy,
// the drafting hint while the composer is open. Takes filterMu.
reconnect_box::Model reconnectBoxModel(attach::AttachSession& s, int width, int height);

// A box of the same shape for a question (a take-over's y and n, a
// "starting…" box): status, options and an optional hint pair.
reconnect_box::Model questionBoxModel(std::string status, std::vector<reconnect_box::Option> options, int width,
                                      int height, std::string hint = {}, std::string short_hint = {});

// Shows the box with the session's reconnect status (or the given one):
// spinner reconnecting, the key filter captive with its connecting lock
// released, then painted now or owed to the full-screen view on top.
void showReconnectBox(attach::AttachSession& s);
void showReconnectBoxWith(attach::AttachSession& s, std::string status);

// Paints the bottom strip with the box unless it is down, covered or held
// behind the lock screen. Takes boxPaintMu.
void paintReconnectStrip(attach::AttachSession& s);
// The same, false when it painted nothing.
bool paintReconnectOnly(attach::AttachSession& s);
// Pays a paint owed since a full-screen view covered the box: paints when
// the keys are still captive and the stream is still down. Takes
// boxPaintMu.
void payReconnectBox(attach::AttachSession& s);

// A full-screen view closed: when the paint it owes is the reconnect box's,
// takes it and pays it (payReconnectBox); false when none was owed. Swap
// tails are left to the drop part.
bool payOwedReconnectBox(attach::AttachSession& s);

// The spinner stops and the key filter stops being captive.
void endReconnectKeys(attach::AttachSession& s);
// A new stream is in (or the reconnect parks behind the lock screen): the
// box comes down, its reserved rows are released and the keys end.
void retireReconnectBox(attach::AttachSession& s);
// Takes the box down when it is up: the dock's reconnect rows released, or
// the compose box area closed with the held output replayed (kept) or
// dropped (discard). The caller ends the key capture.
void hideReconnectBox(attach::AttachSession& s, bool discard);

// A key event while the filter is captive: kinds 17 to 20 (typing, 20,
// is taken and dropped until the box has a composer of its own); false for
// any other event (the caller handles it).
bool applyReconnectEvent(attach::AttachSession& s, const key_filter::Event& e);
// Runs the choice with that key when it is offered right now.
void runReconnectOption(attach::AttachSession& s, char32_t key);

// Before a full-screen box: the view is marked open, the alternate screen
// entered and the cursor hidden.
void enterBoxModal(attach::AttachSession& s);
// The `p` choice: the re-pair step on a full-screen box; when the device
// is paired afterwards the reconnect loop dials at once.
void repairFromBox(attach::AttachSession& s);

}  // namespace vantel::app::attach_ends
