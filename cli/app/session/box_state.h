// The reconnect box's and the verdict's share of the attach record: the
// box's state record and what it asks of the other parts, what a drop
// handler decided, the verdict's clock and held end. Types only, so that the
// record holds them without the box's code.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/clock.h"
#include "base/error.h"
#include "base/result.h"

namespace vantel::client_auth {
struct AuthState;
}

namespace vantel::app::attach {
struct AttachSession;
}

namespace vantel::app::session {

// Whether another route of the box can be offered, asked once per showing.
enum class RouteOffer : int { kUnasked = 0, kYes = 1, kNo = 2 };

// The box's state record. Every operation holds its mutex and calls out to
// nothing while it does.
class ReconnectBoxState {
 public:
  // Up, nothing highlighted, the status set, the route answer forgotten.
  void show(std::string status);
  // Whether it was up; now down with nothing highlighted.
  bool take();
  bool isUp() const;
  void setStatus(std::string status);
  // The status and the highlight, held below count.
  std::pair<std::string, int> snapshot(int count) const;
  // With nothing highlighted a positive delta highlights the first choice
  // and any other the last; otherwise the highlight moves by delta, held
  // within [0, count - 1].
  void move(int delta, int count);
  RouteOffer routeOffer() const;
  void noteRouteOffer(bool yes);

 private:
  mutable std::mutex mu_;
  bool up_ = false;
  int selected_ = -1;
  std::string status_;
  RouteOffer routes_ = RouteOffer::kUnasked;
};

// The re-pair step: runs the pairing screen for the box's gateway with the
// given credentials; true when the device is paired now.
using RepairStep = std::function<base::Result<bool>(const std::string& socket, std::string_view gateway,
                                                    const client_auth::AuthState& auth)>;

// What the box asks of the other parts of the attach. An unset member falls
// back to the behaviour noted with it.
struct RboxWiring {
  // Another route to the box exists. Unset: no, so `t` is never offered.
  std::function<bool(attach::AttachSession&)> offersTransport;
  // Lists the box's routes and switches to the one picked (the `t` choice).
  std::function<void(attach::AttachSession&)> transportFromBox;
  // The re-pair step. Unset: RepairPairing.
  RepairStep repair;
};

// The fields of AttachSession the reconnect box owns.
struct RboxFields {
  ReconnectBoxState state;
  RboxWiring wire;
};

// What a drop handler decided: whether the attach ends, and with which
// error (which may be none).
struct DropEnd {
  bool ends = false;
  base::Error err;
};

// The fields of AttachSession the verdict owns.
struct VerdictFields {
  base::Clock* clock = &base::DefaultClock();   // the box's stay and the start budget's minute
  std::atomic<std::int64_t> verdict_armed_at{0};  // Unix ns the verdict box was first drawn, 0 unset
  // The end held back until the unlock runs it (the control loop's). The
  // route move's state (0 none, 1 moving, 2 the move owns a close) and a
  // drop parked behind the lock are the drop part's.
  std::function<base::Error()> held_while_locked;
};

}  // namespace vantel::app::session
