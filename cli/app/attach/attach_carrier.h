// The attach across a relay carrier's changes. Every relay stream the attach
// opens carries the relay session id the relay daemon gave it; the attach
// watches that id, and on the control loop:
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

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/chan.h"
#include "base/conn.h"
#include "base/duration.h"
#include "base/error.h"
#include "cli/app/attach/attach_drop.h"
#include "cli/app/attach/attach_stream.h"
#include "cli/internal/quillane_transport/quillane_transport.h"

namespace vantel::app::attach {

struct AttachSession;

// How long a switch's dial may take.
inline constexpr base::Duration kCarrierSwitchLimit = std::chrono::seconds(5);
// How long a mute waits for the old stream's reader to end.
inline constexpr base::Duration kMuteWait = std::chrono::seconds(1);
// The longest carrier wait a reconnect attempt asks for, and the shortest.
inline constexpr base::Duration kCarrierWaitMax = std::chrono::seconds(10);
inline constexpr base::Duration kCarrierWaitMin = std::chrono::milliseconds(1);

// The read error of a muted stream.
const base::Error& StreamMuted();
// "carrier switch abandoned"
const base::Error& CarrierSwitchAbandoned();

// The attach's internal diagnostics (records with keys); they go nowhere
// unless a sink is installed.
using CarrierDiagSink = std::function<void(std::string_view msg, const std::vector<std::pair<std::string, std::string>>& kv)>;
CarrierDiagSink& ActiveCarrierDiag();
void CarrierDiag(std::string_view msg, const std::vector<std::pair<std::string, std::string>>& kv);

// One watch of a relay session's carrier events.
class CarrierWatcher {
 public:
  virtual ~CarrierWatcher() = default;
  virtual void Close() = 0;
  // The error that ended the watch, or none.
  virtual base::Error Err() const = 0;
  // Closed when the watch ends.
  virtual base::Chan<quillane_transport::CarrierEvent> Events() const = 0;
};
// Makes the watcher for (relay daemon socket, relay session id); the relay
// daemon's own watch unless replaced.
using CarrierWatcherFactory =
    std::function<std::shared_ptr<CarrierWatcher>(const std::string& socket, const std::string& id)>;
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

// The stream just dialled and the relay session id it came with.
struct CarrierStream {
  std::shared_ptr<base::Conn> conn;
  std::string id;
};
struct ArmedWatch {
  std::string id;
  std::shared_ptr<CarrierWatcher> w;
};
// One record of the control loop's carrier queue.
struct CarrierEventRecord {
  std::string armed_for;
  quillane_transport::CarrierEvent event;
};

// The fields of AttachSession this part owns.
struct CarrierFields {
  std::atomic<std::shared_ptr<const CarrierStream>> stream;
  std::atomic<std::shared_ptr<const ArmedWatch>> watch;
  base::Chan<CarrierEventRecord> events{1};
  // Whether the stream goes through relays; null: the selected route's answer.
  std::function<bool()> route_has_relay;
  // The limit of a switch's dial (kCarrierSwitchLimit unless a test sets it).
  base::Duration switch_limit = kCarrierSwitchLimit;
};

bool RouteHasRelay(AttachSession& s);

// The stream opener's note of the id a stream came with (none: nothing kept).
void StoreCarrierStream(AttachSession& s, const std::shared_ptr<base::Conn>& conn, std::string id);
// The id stored for exactly this connection, taken once; else empty.
std::string TakeCarrierStream(AttachSession& s, const std::shared_ptr<base::Conn>& conn);
// First step of attaching a stream: the watch of its id armed (none without
// one, or off relays), the previous watch closed.
void RearmCarrierWatch(const std::shared_ptr<AttachSession>& s, const std::shared_ptr<base::Conn>& conn);

// The control loop's handling of one record: none while the attach goes on,
// else the error (possibly none) that ends it.
std::optional<base::Error> OnCarrierEvent(const std::shared_ptr<AttachSession>& s, const CarrierEventRecord& rec);
bool MaySwitchCarrier(AttachSession& s);
void CloseDeadCarrier(AttachSession& s);
std::optional<base::Error> SwitchCarrier(const std::shared_ptr<AttachSession>& s);
struct SwitchedDrop {
  DropEvent ev;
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

// Silences the stream's reader: later reads fail with StreamMuted, a read in
// progress is woken; waits up to kMuteWait for the reader to end. A null
// stream is ignored.
void Mute(const std::shared_ptr<MutableStream>& ms);

// What one reconnect attempt asks the relay daemon: over relays a fresh
// carrier and a wait of the delay that would follow the attempt (1 ms to
// 10 s); nothing otherwise.
OpenOptions RetryAsk(AttachSession& s, int attempt);
// One dial; with a carrier wait it runs in its own task, and a verdict or a
// forced redial gives it up (the verdict, or DialAbandoned).
DialOutcome DialUnlessLocked(const std::shared_ptr<AttachSession>& s, OpenOptions opts);

}  // namespace vantel::app::attach
