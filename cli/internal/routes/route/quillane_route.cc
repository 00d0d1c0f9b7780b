/*
 * Implements the route whose streams come from the relay daemon: it stores its settings unchecked
 * and turns them into one StreamOptions at each Open. A missing gateway or relay therefore shows
 * up only when a stream is opened, not when the route is built.
 */
#include "cli/internal/routes/route/quillane_route.h"

#include <utility>

#include "cli/internal/routes/quillane_transport/quillane_transport.h"

namespace vantel::route {

QuillaneRoute::QuillaneRoute(std::string socket, std::string gateway, std::string relay, std::string pick,
                             std::string transport_mode, std::string svc_version)
    : socket_(std::move(socket)),
      gateway_(std::move(gateway)),
      relay_(std::move(relay)),
      pick_(std::move(pick)),
      transport_mode_(std::move(transport_mode)),
      svc_version_(std::move(svc_version)) {}

base::Result<std::shared_ptr<base::Conn>> QuillaneRoute::Open() const {
  quillane_transport::StreamOptions opts;
  opts.socket = socket_;
  // The service name is not part of the route; it is looked up from the build channel at each
  // Open.
  opts.name = serviceName();
  opts.gateway = gateway_;
  opts.relay = relay_;
  opts.pick = pick_;
  opts.transport = transport_mode_;
  opts.svc_version = svc_version_;
  opts.timeout = open_limit_;
  return quillane_transport::Open(opts);
}

// The limit is set on the copy alone, so a route already shared between threads is never changed
// under its users.
QuillaneRoute QuillaneRoute::withOpenLimit(std::chrono::nanoseconds limit) const {
  QuillaneRoute copy = *this;
  copy.open_limit_ = limit;
  return copy;
}

std::shared_ptr<Route> NewQuillaneFace(std::string socket, std::string gateway, std::string relay, std::string pick,
                                       std::string transport_mode, std::string svc_version) {
  return std::make_shared<QuillaneRoute>(std::move(socket), std::move(gateway), std::move(relay), std::move(pick),
                                         std::move(transport_mode), std::move(svc_version));
}

std::shared_ptr<Route> NewQuillane(std::string socket, std::string gateway, std::string relay,
                                   std::string transport_mode, std::string svc_version) {
  // All the parameters are strings, so a misplaced argument still compiles; the empty pick has to
  // stay between relay and transport_mode.
  return NewQuillaneFace(std::move(socket), std::move(gateway), std::move(relay), "", std::move(transport_mode),
                         std::move(svc_version));
}

}  // namespace vantel::route
