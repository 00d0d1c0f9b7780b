// The relay selector: the process's choice of relay for the gateway it works
// with. Every relay dial of the connection chain passes through dialPriority,
// which picks one relay and face, calls the chain's dial function once and
// books the outcome.
//
// This selector holds the relays its maker hands it, in dial order, each
// with the face pick to use. A transport pin (relay and face) wins over the
// order. One mutex guards every field; it is never held across a dial.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/conn.h"
#include "base/error.h"
#include "base/result.h"

namespace vantel::relay_select {

// One relay of the gateway, as the selector's maker lists it.
struct Relay {
  std::string id;
  std::string pick;      // face pick token; empty: the relay's own address
  std::string observed;  // "reachable" once a dial through it succeeded
};

// A relay and face to dial.
struct DialTarget {
  std::string relay;
  std::string pick;
  bool operator==(const DialTarget&) const = default;
};

class Selector {
 public:
  // Dials one relay and face; called once per dialPriority, without the lock.
  using DialFn = std::function<base::Result<std::shared_ptr<base::Conn>>(const std::string& relay,
                                                                         const std::string& pick)>;

  Selector(std::string gateway, std::vector<Relay> relays);
  Selector(const Selector&) = delete;
  Selector& operator=(const Selector&) = delete;

  // The gateway key: the route key the login through a relay names.
  std::string gateway() const;

  // Dials the pinned relay when a pin is set, else the first of the order.
  // With an empty order nothing is dialled: kErrNoRelayListed. A failure
  // matching kErrRelayWalkAborted comes back unchanged and books nothing;
  // any other failure marks the selector exhausted and comes back as a
  // relayOpenError; a success marks the relay reachable.
  base::Result<std::shared_ptr<base::Conn>> dialPriority(const DialFn& dial);

  // Whether the relay daemon last refused for want of a live carrier.
  void noteCarrierWait(bool refused);
  bool carrierWaitRefused() const;

  void setExhausted(bool exhausted);
  bool exhausted() const;
  // Empty while not exhausted; else why nothing works yet.
  std::string exhaustedNote() const;

  void setLastTried(const std::string& relay, const std::string& pick);
  DialTarget lastTried() const;

  // The relay and face a route switch pins for this process; an empty relay
  // clears the pin.
  void setTransportPin(DialTarget pin);
  DialTarget transportPin() const;

  void markReachable(const std::string& relay);
  // A snapshot of the relays in their order.
  std::vector<Relay> relays() const;

 private:
  // The dial order at this moment: the pinned relay first when it is listed.
  std::vector<std::string> effectiveOrderLocked() const;
  std::string pickForLocked(const std::string& relay) const;

  mutable std::mutex mu_;
  std::string gw_key_;
  std::vector<Relay> relays_;
  DialTarget last_tried_;
  bool exhausted_ = false;
  bool carrier_wait_refused_ = false;
  DialTarget transport_pin_;
};

// The process-wide slot: the current selector, or none. Readers load it once
// per operation and must accept none; it is replaced as a whole.
std::shared_ptr<Selector> Current();
void Install(std::shared_ptr<Selector> selector);

// Installs a selector for a scope and puts the previous one back.
class ScopedSelector {
 public:
  explicit ScopedSelector(std::shared_ptr<Selector> selector);
  ~ScopedSelector();
  ScopedSelector(const ScopedSelector&) = delete;
  ScopedSelector& operator=(const ScopedSelector&) = delete;

 private:
  std::shared_ptr<Selector> saved_;
};

}  // namespace vantel::relay_select
