// The ssh route: the daemon's unix socket on a remote host, reached through
// an ssh tunnel (one ssh child per stream) with the program's own ssh
// configuration file.
#pragma once

#include <memory>
#include <string>

#include "base/conn.h"
#include "base/context.h"
#include "base/result.h"
#include "cli/internal/routes/route/route.h"

namespace vantel::route {

class SSHRoute final : public Route {
 public:
  // host: an ssh host alias; socket: the daemon's socket path there; user:
  // the ssh login name, may be empty.
  SSHRoute(std::string host, std::string socket, std::string user)
      : host_(std::move(host)), socket_(std::move(socket)), user_(std::move(user)) {}
  bool HasRelay() const override { return false; }
  std::string Name() const override { return host_; }
  // OpenContext with a context that is never cancelled.
  base::Result<std::shared_ptr<base::Conn>> Open() const override;
  Kind kind() const override { return Kind::kSSH; }

  // Opens a tunnel; ctx bounds only the wait for ssh's forward.
  base::Result<std::shared_ptr<base::Conn>> OpenContext(const base::Context& ctx) const;
  const std::string& RemoteSocket() const { return socket_; }
  const std::string& user() const { return user_; }
  // Closes every live ssh tunnel of the process, not only this route's.
  void CloseLive() const override;

 private:
  std::string host_;
  std::string socket_;
  std::string user_;
};

std::shared_ptr<Route> NewSSH(std::string host, std::string socket, std::string user);

}  // namespace vantel::route
