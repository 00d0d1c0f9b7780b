// The local link: the unix socket of the daemon on this machine, and the
// choice of which socket that is. Keeps nothing between calls; safe from any
// thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/conn.h"
#include "base/error.h"
#include "base/result.h"

namespace vantel::local_transport {

// "local_transport: no ravudid at the local link" (the channel's daemon name)
extern const base::Error& ErrNoDaemon;
// "local_transport: permission denied on the local link"
extern const base::Error& ErrPermissionDenied;

// How long Open waits for the daemon to accept.
inline constexpr std::chrono::seconds kOpenLimit{2};

// Connects to the daemon's socket. A failure reads "<sentinel> <path>:
// <cause>" and matches both the sentinel and the cause: ErrPermissionDenied
// when the socket refused us for permission, else ErrNoDaemon (missing
// socket, refused connection, time limit).
base::Result<std::shared_ptr<base::Conn>> Open(const std::string& socket);

// Open, then close at once; the error of either step.
base::Error Probe(const std::string& socket);

// The local daemon's socket: the system socket when it exists, else the
// per-user socket when a home folder is known, else the system socket.
std::string DefaultSocket();

// <daemon run folder>/local.sock.
std::string systemSocket();
// $HOME/<UserDir>/<UserDataDir>/local.sock; false without a home folder.
bool userSocket(std::string& path);
// Whether err is a permission error (EACCES or EPERM).
bool forbidden(const base::Error& err);

// The step DefaultSocket takes the system path from; systemSocket in the
// program, replaced in tests.
std::function<std::string()>& SystemSocketStep();
class ScopedSystemSocket {
 public:
  explicit ScopedSystemSocket(std::function<std::string()> f) : saved_(SystemSocketStep()) {
    SystemSocketStep() = std::move(f);
  }
  ~ScopedSystemSocket() { SystemSocketStep() = std::move(saved_); }
  ScopedSystemSocket(const ScopedSystemSocket&) = delete;
  ScopedSystemSocket& operator=(const ScopedSystemSocket&) = delete;

 private:
  std::function<std::string()> saved_;
};

}  // namespace vantel::local_transport
