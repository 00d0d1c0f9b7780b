// The relay route: a stream handed over by this machine's relay daemon,
// reaching a gateway's daemon through one relay (and one of its faces).
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "cli/internal/routes/route/route.h"

namespace vantel::route {

class QuillaneRoute final : public Route {
 public:
  QuillaneRoute(std::string socket, std::string gateway, std::string relay, std::string pick,
                std::string transport_mode, std::string svc_version);
  bool HasRelay() const override { return true; }
  // The gateway key.
  std::string Name() const override { return gateway_; }
  // Asks the relay daemon for one stream (no fresh carrier, no wait). A route
  // without a gateway or relay is refused by the relay client.
  base::Result<std::shared_ptr<base::Conn>> Open() const override;
  Kind kind() const override { return Kind::kRelay; }

  // A copy whose Open gives up on a daemon that does not answer within limit
  // (0: no limit, the default).
  QuillaneRoute withOpenLimit(std::chrono::nanoseconds limit) const;

  const std::string& socket() const { return socket_; }
  const std::string& gateway() const { return gateway_; }
  const std::string& relay() const { return relay_; }
  const std::string& pick() const { return pick_; }
  const std::string& transportMode() const { return transport_mode_; }
  const std::string& svcVersion() const { return svc_version_; }

 private:
  std::string socket_;
  std::string gateway_;
  std::string relay_;
  std::string pick_;
  std::string transport_mode_;
  std::string svc_version_;
  std::chrono::nanoseconds open_limit_{0};
};

std::shared_ptr<Route> NewQuillaneFace(std::string socket, std::string gateway, std::string relay, std::string pick,
                                       std::string transport_mode, std::string svc_version);
// NewQuillaneFace with an empty pick.
std::shared_ptr<Route> NewQuillane(std::string socket, std::string gateway, std::string relay,
                                   std::string transport_mode, std::string svc_version);

}  // namespace vantel::route
