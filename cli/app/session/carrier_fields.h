// The relay carrier's share of the attach record: the id the stream came
// with, the armed watch of that id and the control loop's queue of its
// events; and the carrier's diagnostics, which the stream's input hold
// writes too. Types and their accessors only, so that the record holds them
// without the carrier's code.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/chan.h"
#include "base/conn.h"
#include "base/duration.h"
#include "base/error.h"
#include "cli/internal/routes/quillane_transport/quillane_transport.h"

namespace vantel::app::session {

// How long a switch's dial may take.
inline constexpr base::Duration kCarrierSwitchLimit = std::chrono::seconds(5);

// The attach's internal carrier diagnostics (records with keys); they go
// nowhere unless a sink is installed.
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

// The stream just dialled and the relay session id it came with.
struct CarrierStream {
  std::shared_ptr<base::Conn> conn;
  std::string id;
};
struct ArmedWatch {
  std::string id;
  std::shared_ptr<CarrierWatcher> w;
};
struct ViewSwap;
// One record of the control loop's carrier queue. A record with a swap is
// no carrier event: the harness view posts its requests on the same queue,
// so that they run on the control loop between drops and switches.
struct CarrierEventRecord {
  std::string armed_for;
  quillane_transport::CarrierEvent event;
  std::shared_ptr<const ViewSwap> swap;
};

struct CarrierFields {
  std::atomic<std::shared_ptr<const CarrierStream>> stream;
  std::atomic<std::shared_ptr<const ArmedWatch>> watch;
  base::Chan<CarrierEventRecord> events{1};
  // Whether the stream goes through relays; null: the selected route's answer.
  std::function<bool()> route_has_relay;
  // The limit of a switch's dial (kCarrierSwitchLimit unless a test sets it).
  base::Duration switch_limit = kCarrierSwitchLimit;
};

// The stream opener's note of the id a stream came with (none: nothing kept).
void StoreCarrierStream(CarrierFields& f, const std::shared_ptr<base::Conn>& conn, std::string id);
// The id stored for exactly this connection, taken once; else empty.
std::string TakeCarrierStream(CarrierFields& f, const std::shared_ptr<base::Conn>& conn);

}  // namespace vantel::app::session
