/*
 * Connects the local route to the daemon's unix socket and supplies the service name that the
 * relay route asks for, read from the build channel at each call.
 */
#include "cli/internal/routes/route/route.h"

#include <string>

#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/routes/local_transport/local_transport.h"

namespace vantel::route {

base::Result<std::shared_ptr<base::Conn>> LocalRoute::Open() const { return local_transport::Open(socket_); }

std::shared_ptr<Route> NewLocal(std::string socket) { return std::make_shared<LocalRoute>(std::move(socket)); }

std::string serviceName() { return std::string(build_channel::Names().Service); }

}  // namespace vantel::route
