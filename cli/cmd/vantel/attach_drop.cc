/*
 * Builds the shared errors for a parked reconnect and an abandoned dial, measures how long a
 * stream had been silent, and opens a stream's connection through OpenPTY.
 */
#include "cli/cmd/vantel/attach_drop.h"

#include <utility>

#include "cli/cmd/vantel/attach_session.h"
#include "cli/internal/build_channel/build_channel.h"

namespace vantel::cmd {

// The function-local static is built on the first call, so the client name is looked up then and
// not during static initialisation. Later calls, from any thread, get a reference to the same
// object.
const base::Error& ReconnectParked() {
  static const base::Error err =
      base::Error::New(std::string(build_channel::Names().Client) + ": reconnect parked behind the lock screen");
  return err;
}

// Kept as a value of its own, so a caller can tell a dial given up for a redial from a parked
// reconnect.
const base::Error& DialAbandoned() {
  static const base::Error err =
      base::Error::New(std::string(build_channel::Names().Client) + ": dial abandoned for a forced redial");
  return err;
}

std::optional<base::Error> OnStreamDrop(const std::shared_ptr<AttachSession>& s, DropEvent ev) {
  (void)s;
  (void)ev;
  return base::Error();
}

void EmitDropEvent(AttachSession& s, const DropEvent& ev) {
  (void)s;
  (void)ev;
}

// Zero stands for "never happened" in both stamps, and all three values must share one clock and
// unit. With an attach at 1000 and now at 4000, a last frame at 3500 gives 500, and no frame at
// all gives 3000. With both stamps zero the answer is zero, not the whole of now.
base::Duration DropIdle(std::int64_t last_inbound, std::int64_t attached_at, std::int64_t now) {
  if (last_inbound != 0) return base::Duration(now - last_inbound);
  if (attached_at != 0) return base::Duration(now - attached_at);
  return base::Duration{};
}

void MarkDisconnected(AttachSession& s) { (void)s; }
bool CloseLiveConn(AttachSession& s) {
  (void)s;
  return false;
}
std::optional<std::string> TakeDropCause(AttachSession& s) {
  (void)s;
  return std::nullopt;
}

base::Error SwapStream(const std::shared_ptr<AttachSession>& s, bool discard_replay) {
  (void)s;
  (void)discard_replay;
  return base::Error();
}
void RestoreAfterSwap(AttachSession& s, const SwapPlan& plan, bool discard_replay, bool blank_replay) {
  (void)s, (void)plan, (void)discard_replay, (void)blank_replay;
}
void PaintSwapTail(AttachSession& s, const SwapPlan& plan, bool discard_replay, bool blank_replay) {
  (void)s, (void)plan, (void)discard_replay, (void)blank_replay;
}
void PayOwedSwapTail(AttachSession& s) { (void)s; }

base::Result<std::shared_ptr<base::Conn>> Reconnect(const std::shared_ptr<AttachSession>& s) {
  (void)s;
  return ReconnectParked();
}
base::Error EndReconnectOnVerdict(AttachSession& s, int action) {
  (void)s;
  (void)action;
  return base::Error();
}
void AbandonReconnect(AttachSession& s) { (void)s; }

DialOutcome AttemptDial(const std::shared_ptr<AttachSession>& s, int attempt, base::Duration waited) {
  (void)s, (void)attempt, (void)waited;
  return {};
}
// The options go through unchanged and a failure from OpenPTY comes back as it is; nothing is
// tried again here.
base::Result<std::shared_ptr<base::Conn>> DialStream(AttachSession& s, const OpenOptions& opts) {
  return OpenPTY(s, opts);
}

std::string CurrentReconnectStatus(AttachSession& s) {
  (void)s;
  return "";
}
void RedrawCaptiveStatus(AttachSession& s) { (void)s; }
void RedrawSpinner(AttachSession& s) { (void)s; }

bool ConnectCtrlC(AttachSession& s, base::Time now) {
  (void)s, (void)now;
  return false;
}
std::string ForceQuitHintAt(AttachSession& s, base::Time now) {
  (void)s, (void)now;
  return "";
}

void WireDrop(const std::shared_ptr<AttachSession>& s) { (void)s; }

}  // namespace vantel::cmd
