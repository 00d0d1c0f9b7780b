// Routes: the ways of reaching a box's daemon as one full-duplex byte
// stream. A route only delivers raw bytes; the login, the init line and
// everything after them are put on top by its users. Route values hold no
// open resources and may be copied and shared freely between threads.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/conn.h"
#include "base/error.h"
#include "base/result.h"

namespace vantel::route {

// The three kinds of route: this machine's socket (below), an ssh tunnel
// (ssh_route.h) and streams handed over by the relay daemon
// (quillane_route.h).
enum class Kind { kLocal, kSSH, kRelay };

class Route {
 public:
  virtual ~Route() = default;
  // True when streams of this route pass through relays.
  virtual bool HasRelay() const = 0;
  // The route key the stream reaches (the gateway key of the login).
  virtual std::string Name() const = 0;
  // Opens one new stream to the daemon. Never success without a stream.
  virtual base::Result<std::shared_ptr<base::Conn>> Open() const = 0;
  virtual Kind kind() const = 0;
  // Closes every live stream this kind of route keeps open besides the
  // streams it handed out (an ssh route's tunnels); nothing by default.
  virtual void CloseLive() const {}
};

// The daemon's unix socket on this machine.
class LocalRoute final : public Route {
 public:
  explicit LocalRoute(std::string socket) : socket_(std::move(socket)) {}
  bool HasRelay() const override { return false; }
  std::string Name() const override { return "local"; }
  base::Result<std::shared_ptr<base::Conn>> Open() const override;
  Kind kind() const override { return Kind::kLocal; }
  const std::string& socket() const { return socket_; }

 private:
  std::string socket_;
};

std::shared_ptr<Route> NewLocal(std::string socket);

// The service the streams are for: the build channel's Service name.
std::string serviceName();

// What a command run on an ssh host gave: its standard output and standard
// error together, and why it failed (success when it did not).
struct SSHRun {
  std::string output;
  base::Error error;
};
// Runs a command on an ssh host: (host, args) -> output and error.
using RunSSH = std::function<SSHRun(const std::string& host, const std::vector<std::string>& args)>;

}  // namespace vantel::route
