// The attach across a relay carrier's changes, reached by the attach's core
// through its feature hooks. Every relay stream the attach opens carries the
// relay session id the relay daemon gave it; the attach watches that id, and
// on the control loop:
//   - "carrier_replaced" moves the attach to a new stream without closing it:
//     input typed meanwhile is held (CarrierHold), the old stream's reader is
//     muted the moment the new stream has logged in, the old stream closed,
//     the new one attached, the held input replayed in order on the key loop
//     and the screen repainted;
//   - "carrier_dead" closes the stream, so that the ordinary drop and
//     reconnect run with the cause "carrier_dead".
// A switch that fails or takes over 5 s becomes an ordinary drop with the
// cause "switch_failed". Held input a switch throws away is told once on the
// composer's next opening.
//
// Each reconnect dial over a relay asks the relay daemon for a fresh carrier
// and lets it wait up to the delay that would follow the attempt.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/conn.h"
#include "base/duration.h"
#include "base/error.h"
#include "cli/app/attach/attach_drop.h"
#include "cli/app/attach/attach_stream.h"
#include "cli/app/session/carrier_fields.h"

namespace vantel::app::attach {
struct AttachSession;
}

namespace vantel::app::carrier {

using attach::AttachSession;

// How long a mute waits for the old stream's reader to end.
inline constexpr base::Duration kMuteWait = std::chrono::seconds(1);
// The longest carrier wait a reconnect attempt asks for, and the shortest.
inline constexpr base::Duration kCarrierWaitMax = std::chrono::seconds(10);
inline constexpr base::Duration kCarrierWaitMin = std::chrono::milliseconds(1);

// "carrier switch abandoned"
const base::Error& CarrierSwitchAbandoned();

// Makes the watcher for (relay daemon socket, relay session id); the relay
// daemon's own watch unless replaced.
using CarrierWatcherFactory =
    std::function<std::shared_ptr<session::CarrierWatcher>(const std::string& socket, const std::string& id)>;
CarrierWatcherFactory& ActiveCarrierWatcherFactory();
class ScopedCarrierWatcherFactory {
 public:
  explicit ScopedCarrierWatcherFactory(CarrierWatcherFactory f);
  ~ScopedCarrierWatcherFactory();
  ScopedCarrierWatcherFactory(const ScopedCarrierWatcherFactory&) = delete;
  ScopedCarrierWatcherFactory& operator=(const ScopedCarrierWatcherFactory&) = delete;

 private:
  CarrierWatcherFactory saved_;
};

bool RouteHasRelay(AttachSession& s);

// First step of attaching a stream: the watch of its id armed (none without
// one, or off relays), the previous watch closed.
void RearmCarrierWatch(const std::shared_ptr<AttachSession>& s, const std::shared_ptr<base::Conn>& conn);

// The control loop's handling of one record: none while the attach goes on,
// else the error (possibly none) that ends it.
std::optional<base::Error> OnCarrierEvent(const std::shared_ptr<AttachSession>& s,
                                          const session::CarrierEventRecord& rec);
bool MaySwitchCarrier(AttachSession& s);
void CloseDeadCarrier(AttachSession& s);
std::optional<base::Error> SwitchCarrier(const std::shared_ptr<AttachSession>& s);
struct SwitchedDrop {
  attach::DropEvent ev;
  bool had_stream = false;
};
// Closes the live stream and collects its reader's drop event.
SwitchedDrop CloseSwitchedStream(AttachSession& s);
void AttachSwitchedStream(const std::shared_ptr<AttachSession>& s, std::shared_ptr<base::Conn> conn);

// The hold, all under connMu.
void BeginCarrierHold(AttachSession& s);
bool CarrierSwitching(AttachSession& s);
// Removes the hold; what it held is lost, and told on the composer.
void DropCarrierHold(AttachSession& s);
// The new stream becomes the hold's target and the key loop is pulsed.
void ReleaseCarrierHold(AttachSession& s);
// The key loop's flush: the owed size, then the held frames, on the target.
void FlushCarrierHold(AttachSession& s);
// The composer's notice for n bytes of typed input a switch threw away.
std::string DroppedInputNotice(std::size_t n);

// Silences the stream's reader: later reads fail with attach::StreamMuted, a
// read in progress is woken; waits up to kMuteWait for the reader to end. A
// null stream is ignored.
void Mute(const std::shared_ptr<attach::MutableStream>& ms);

// What one reconnect attempt asks the relay daemon: over relays a fresh
// carrier and a wait of the delay that would follow the attempt (1 ms to
// 10 s); nothing otherwise.
attach::OpenOptions RetryAsk(AttachSession& s, int attempt);
// One dial; with a carrier wait it runs in its own task, and a verdict or a
// forced redial gives it up (the verdict, or DialAbandoned).
attach::DialOutcome DialUnlessLocked(const std::shared_ptr<AttachSession>& s, attach::OpenOptions opts);

}  // namespace vantel::app::carrier
