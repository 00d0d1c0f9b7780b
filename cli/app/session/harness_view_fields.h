// The harness view's share of the attach record: the harness shown in place
// of the session (none while the session itself is shown), the harness shown
// last, and the hooks the other parts of the attach reach it through. Types
// only, so that the record holds them without the harness view's code.
//
// The pointers are atomics: the key loop (composer model, commands, send
// path), the control loop (swaps, drops), the frame reader and the pickers
// read them without a common lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cli/internal/sessions/write_gate/write_gate.h"
#include "core/protocol/harness.h"

namespace vantel::harness_client {
class Client;
}

namespace vantel::app::attach {
struct AttachSession;
}

namespace vantel::app::harness_acp_view {
class View;
class HeldRequests;
}  // namespace vantel::app::harness_acp_view

namespace vantel::app::session {

// The harness on screen. One is made for every show or switch, never reused
// for another ref; what it saved of the session is handed on unchanged from
// harness to harness, so the way back restores the session as it was before
// the first show.
struct ShownHarness {
  std::string ref;  // "<project>/<name>", as asked for
  std::atomic<bool> view{false};  // shown view-only
  std::shared_ptr<const harness_client::Client> client;  // the attach's harness client
  // The session's consumed output, write state and writer at the first swap.
  std::int64_t sess_offset = 0;
  write_gate::State sess_state = write_gate::State::kWriting;
  write_gate::Writer sess_writer;
  // The latest harness.status answer; null until one arrived.
  std::atomic<std::shared_ptr<const protocol::HarnessInfo>> info;
  // The line telling that the daemon closed this harness's stream: set once,
  // never cleared; a harness with it counts as gone.
  std::atomic<std::shared_ptr<const std::string>> ended;
  // A draft handed over for typing into the harness when write was granted;
  // taken once.
  std::atomic<std::shared_ptr<const std::string>> staged;
  // The live view of an ACP harness (its status said transport "acp"), made
  // before the record is shown and never replaced; null for any other.
  std::shared_ptr<harness_acp_view::View> acp;
};

// One request to change what the attach shows: back to the session, the
// release of the shown harness's write, or (neither) a show of ref.
struct ViewSwap {
  std::string ref;
  bool view = false;
  bool back = false;
  bool release = false;
  bool operator==(const ViewSwap&) const = default;
};

// What other parts of the attach ask of the harness view, filled when the
// attach is wired (a test of the wiring holds every one filled).
struct HarnessViewHooks {
  // Bare /harness: the harness picker, whose outcome posts the swap; the
  // feedback it leaves.
  std::function<std::string(attach::AttachSession& s)> run_picker;
  // The writer to name when the pane turns to viewing while a harness is
  // shown (its status asked afresh).
  std::function<write_gate::Writer(attach::AttachSession& s)> pane_writer;
};

struct HarnessViewFields {
  std::atomic<std::shared_ptr<ShownHarness>> shown;
  // The ref shown last; kept after the way back (next and prev step from it).
  std::atomic<std::shared_ptr<const std::string>> last_shown;
  // The permission requests the attach holds for ACP harnesses; made on
  // first use.
  std::atomic<std::shared_ptr<harness_acp_view::HeldRequests>> acp_held;
  HarnessViewHooks hooks;
};

}  // namespace vantel::app::session
